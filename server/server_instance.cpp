/*
 * Holds the process's server in an atomic pointer. Creation and shutdown run one at a time under
 * gLifecycleLock; the pointer is set once Start has returned, so GetServer, which takes no lock,
 * does not give out a half-started server. A failed creation leaves its reason in gStartFailure.
 */
#include "server/server_instance.h"

#include <atomic>
#include <mutex>

namespace zuv {

namespace {

std::mutex gLifecycleLock;  // serialises creation and shutdown
std::atomic<ZUVServer*> gServer{nullptr};
ZUVString gStartFailure;  // guarded by gLifecycleLock

// gLifecycleLock must be held. Until release() the unique_ptr owns the server, so each failing
// return deletes it.
bool CreateServerLocked(const ServerFactory& factory, const ServerLocation& location) {
  std::unique_ptr<ZUVServer> server;
  try {
    server = factory(location);
    if (!server) {
      gStartFailure = "no server object was made";
      return false;
    }
    server->Start();
  } catch (const ZUVObject::MemoryAllocationFailure&) {
    gStartFailure = "the memory ran out";
    return false;
  } catch (const ZUVException& failure) {
    // Nothing half-built stays behind: the next entry call starts afresh.
    gStartFailure = failure.GetDescription();
    if (gStartFailure.IsEmpty()) gStartFailure = "a file or folder of the server could not be used";
    return false;
  }
  gStartFailure.Clear();
  // The release store pairs with the acquire load in GetServer: a thread that sees the pointer
  // also sees the started object.
  gServer.store(server.release(), std::memory_order_release);
  return true;
}

}  // namespace

bool CreateServer(const ServerFactory& factory) {
  if (IsServerStarted()) return true;
  std::lock_guard<std::mutex> lock(gLifecycleLock);
  // Asked again under the lock: another thread may have finished a creation while this one waited.
  if (IsServerStarted()) return true;
  ServerLocation location;
  ZUVString failure;
  if (!LocateServerFolders(&location, &failure)) {
    gStartFailure = failure;
    return false;
  }
  return CreateServerLocked(factory, location);
}

bool CreateServer(const ServerFactory& factory, const ServerLocation& location) {
  if (IsServerStarted()) return true;
  std::lock_guard<std::mutex> lock(gLifecycleLock);
  if (IsServerStarted()) return true;
  return CreateServerLocked(factory, location);
}

ZUVString GetServerStartFailure() {
  std::lock_guard<std::mutex> lock(gLifecycleLock);
  return gStartFailure;
}

ZUVServer* GetServer() { return gServer.load(std::memory_order_acquire); }

bool IsServerStarted() { return GetServer() != nullptr; }

void ShutDownServer() {
  std::lock_guard<std::mutex> lock(gLifecycleLock);
  ZUVServer* server = gServer.load(std::memory_order_acquire);
  if (server == nullptr) return;
  try {
    server->Stop();
  } catch (const ZUVException&) {
  }
  // Cleared after Stop, so GetServer still answers the server while Stop runs, and before delete,
  // so later calls get null.
  gServer.store(nullptr, std::memory_order_release);
  delete server;  // destructors do not throw: module calls are guarded
}

}  // namespace zuv
