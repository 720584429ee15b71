#include "server/server_instance.h"

#include <atomic>
#include <mutex>

namespace zuv {

namespace {

std::mutex gLifecycleLock;  // serialises creation and shutdown
std::atomic<ZUVServer*> gServer{nullptr};

bool CreateServerLocked(const ServerFactory& factory, const ServerLocation& location) {
  std::unique_ptr<ZUVServer> server;
  try {
    server = factory(location);
    if (!server) return false;
    server->Start();
  } catch (const ZUVException&) {
    // Nothing half-built stays behind: the next entry call starts afresh.
    return false;
  }
  gServer.store(server.release(), std::memory_order_release);
  return true;
}

}  // namespace

bool CreateServer(const ServerFactory& factory) {
  if (IsServerStarted()) return true;
  std::lock_guard<std::mutex> lock(gLifecycleLock);
  if (IsServerStarted()) return true;
  ServerLocation location;
  if (!LocateServerFolders(&location)) return false;
  return CreateServerLocked(factory, location);
}

bool CreateServer(const ServerFactory& factory, const ServerLocation& location) {
  if (IsServerStarted()) return true;
  std::lock_guard<std::mutex> lock(gLifecycleLock);
  if (IsServerStarted()) return true;
  return CreateServerLocked(factory, location);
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
  gServer.store(nullptr, std::memory_order_release);
  delete server;  // destructors do not throw: module calls are guarded
}

}  // namespace zuv
