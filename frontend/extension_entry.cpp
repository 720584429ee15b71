// The extension library's entry points: the three functions the web host
// calls (with C linkage, the only symbols the library exports) and the
// library's load and unload notification. They share one process-wide state,
// the server object of server/server_instance.h.

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "database/record_manager_thread_manager.h"
#include "frontend/module_link.h"
#include "frontend/request_dispatch.h"
#include "frontend/zuv_extension_server.h"
#include "sdk/include/zuv_extension.h"
#include "server/server_instance.h"

namespace zuv {

namespace {

constexpr const char* kExtensionDescription = "ZUV";
// The default pages of the root region in the preferences of a fresh home.
constexpr const char* kFreshDefaultWebPageList = "index.zuv index.html";

// The host's console, from the version record; set before the server is
// built so that its start-up messages reach the console.
HostConsole gHostConsole;
// The host's ZUV_HOST_FLAG_* bits, from the version record; read when the
// server is built.
uint32_t gHostFlags = 0;
// The library's own handle (its load address), stored when it is loaded.
const void* gLibraryHandle = nullptr;

std::unique_ptr<ZUVServer> MakeExtensionServer(const ServerLocation& location) {
  ServerSetup setup = ServerSetup::FromEnvironment();
  setup.freshDefaultWebPageList = kFreshDefaultWebPageList;
  setup.standardModulesFolder = FindStandardModulesFolder(location.libraryFile.GetPath());
  setup.moduleManagerFactory = GetExtensionModuleManagerFactory((gHostFlags & ZUV_HOST_FLAG_CALL_TRACE) != 0);
  setup.hostConfinesMappedPaths = (gHostFlags & ZUV_HOST_FLAG_CONFINED_PATHS) != 0;
  setup.recordManagerThreads = std::make_shared<RecordManagerThreadManager>();
  return std::make_unique<ZUVExtensionServer>(location, setup, gHostConsole);
}

// A failed start is reported again by a later entry call only when its
// reason changed or this long has passed, so that a host that serves on
// after a failed GetExtensionVersion does not flood its console.
constexpr auto kStartFailureRepeat = std::chrono::seconds(10);

// Shows why the server could not start on the host's console, flagged as an
// error.
void ReportStartFailure(const ZUVString& reason) {
  static std::mutex lock;
  static std::string lastReason;
  static std::chrono::steady_clock::time_point lastShown;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(lock);
    if (lastReason == reason.ToStdString() && now - lastShown < kStartFailureRepeat) return;
    lastReason = reason.ToStdString();
    lastShown = now;
  }
  if (gHostConsole.showMessage == nullptr) return;
  std::string text = "*** ZUV: The server could not start: " + reason.ToStdString();
  gHostConsole.showMessage(gHostConsole.hostContext, text.c_str(), ZUV_MESSAGE_STATUS | ZUV_MESSAGE_ERROR);
}

// Creates and starts the server unless one runs; a failure is reported on
// the host's console (with its reason) and tried again by the next entry
// call. Answers whether a server runs.
bool EnsureServer() {
  if (IsServerStarted()) return true;
  ZUVString reason;
  try {
    if (CreateServer(&MakeExtensionServer)) return true;
    reason = GetServerStartFailure();
  } catch (...) {
    reason = GetServerStartFailure();
    if (reason.IsEmpty()) reason = "an unexpected failure while the server was built";
  }
  if (reason.IsEmpty()) reason = "the reason is unknown";
  ReportStartFailure(reason);
  return false;
}

// Stops and deletes the server, dropping whatever it throws.
void ShutDown() {
  try {
    ShutDownServer();
  } catch (...) {
  }
}

bool HasHostFields(const zuv_extension_version* version) {
  return version->size >= offsetof(zuv_extension_version, extension_version);
}

__attribute__((constructor)) void OnLibraryLoad() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OnLibraryLoad), &info) != 0) gLibraryHandle = info.dli_fbase;
}

__attribute__((destructor)) void OnLibraryUnload() {
  // A host that unloads the library without TerminateExtension still gets a
  // stopped server: modules are terminated and the logs written.
  if (IsServerStarted()) ShutDown();
}

}  // namespace

}  // namespace zuv

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(zuv_extension_version* version) {
  if (version != nullptr && zuv::HasHostFields(version)) {
    zuv::gHostConsole.showMessage = version->show_message;
    zuv::gHostConsole.hostContext = version->host_context;
    zuv::gHostFlags = version->host_flags;
  }
  // Not started: the reason is on the host's console; the next entry call
  // tries again.
  const bool started = zuv::EnsureServer();
  if (version != nullptr) {
    version->extension_version = ZUV_EXTENSION_INTERFACE_VERSION;
    std::strncpy(version->description, zuv::kExtensionDescription, ZUV_EXTENSION_DESCRIPTION_SIZE - 1);
    version->description[ZUV_EXTENSION_DESCRIPTION_SIZE - 1] = '\0';
  }
  // A host must not serve requests through an extension that did not start.
  return started ? 1 : 0;
}

__attribute__((visibility("default"))) uint32_t HttpExtensionProc(zuv_extension_control_block* controlBlock) {
  if (controlBlock == nullptr) return ZUV_EXTENSION_STATUS_ERROR;
  try {
    if (!zuv::EnsureServer()) return ZUV_EXTENSION_STATUS_ERROR;
    zuv::ZUVServer* server = zuv::GetServer();
    if (server == nullptr) return ZUV_EXTENSION_STATUS_ERROR;
    return zuv::HandleRequest(server, controlBlock) ? ZUV_EXTENSION_STATUS_SUCCESS : ZUV_EXTENSION_STATUS_ERROR;
  } catch (...) {
    return ZUV_EXTENSION_STATUS_ERROR;
  }
}

__attribute__((visibility("default"))) int TerminateExtension(uint32_t flags) {
  (void)flags;
  if (zuv::IsServerStarted()) zuv::ShutDown();
  return 1;
}

}  // extern "C"
