// zuvd: the embedded web host. Binds its address, loads and starts the
// extension, serves the web root until SIGTERM or SIGINT, then shuts down
// cleanly and exits 0. SIGHUP reopens the access log.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/access_log.h"
#include "host/console.h"
#include "host/extension_library.h"
#include "host/fastcgi_listener.h"
#include "host/fastcgi_service.h"
#include "host/host_options.h"
#include "host/listener.h"
#include "host/mime_types.h"
#include "host/web_host.h"
#include "host/web_root.h"

namespace zuv {
namespace {

// How long running requests may take to finish after a stop signal; a
// second signal stops at once.
constexpr auto kDrainLimit = std::chrono::seconds(30);
// How long the workers get after that before zuvd gives up on them.
constexpr int kStopWaitMs = 5000;

std::string DefaultExtensionPath() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "zuv.so";
  std::filesystem::path beside = self.parent_path() / "zuv.so";
  // The installed layout: <root>/usr/sbin/zuvd, <root>/usr/lib/zuv/zuv.so.
  std::filesystem::path installed =
      self.parent_path().parent_path() / "lib" / "zuv" / "zuv.so";
  if (!std::filesystem::exists(beside, error) &&
      std::filesystem::exists(installed, error)) {
    return installed.string();
  }
  return beside.string();
}

int Fail(const std::string& message) {
  Console::Error("zuvd: " + message);
  return 1;
}

// Every connection needs a descriptor: the soft limit goes up to the hard
// one, which bounds --max-connections in practice.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// ZUV_HOME for the extension: the --home folder, created when missing.
bool PrepareHome(const HostOptions& options, std::string* error) {
  if (options.home.empty()) return true;
  std::error_code home_error;
  std::filesystem::path home =
      std::filesystem::absolute(options.home, home_error);
  if (!home_error) std::filesystem::create_directories(home, home_error);
  if (home_error) {
    *error = "cannot use " + options.home + " as the home folder: " +
             home_error.message();
    return false;
  }
  setenv("ZUV_HOME", home.c_str(), 1);
  return true;
}

// Loads the extension and calls GetExtensionVersion. On failure *error
// says why (the extension shows its own reasons through show_message).
bool StartExtension(const HostOptions& options, const std::string& path,
                    ExtensionLibrary* extension,
                    zuv_extension_version* version, std::string* error) {
  if (!extension->Load(path, error)) return false;
  memset(version, 0, sizeof *version);
  version->size = sizeof *version;
  // WebRoot::Map refuses what a link leads out of the root (both for HTTP
  // and for FastCGI requests).
  version->host_flags = ZUV_HOST_FLAG_CONFINED_PATHS |
                        (options.call_trace ? ZUV_HOST_FLAG_CALL_TRACE : 0u);
  version->host_name = kHostSoftware;
  version->host_context = nullptr;
  version->show_message = &Console::ShowForExtension;
  if (!extension->Start(version)) {
    extension->Terminate(ZUV_TERMINATE_MUST_UNLOAD);
    *error = "the extension " + path +
             " could not start (its messages above say why)";
    return false;
  }
  version->description[ZUV_EXTENSION_DESCRIPTION_SIZE - 1] = '\0';
  return true;
}

// Waits for signals: SIGHUP reopens the access log, SIGTERM or SIGINT
// ends the wait and is answered with its number.
int WaitForStop(const sigset_t& signals, AccessLog* access_log) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number != SIGHUP) return signal_number;
    std::string error;
    if (!access_log->Reopen(&error)) Console::Warn("zuvd: " + error);
  }
}

// Finishes the running requests (at most kDrainLimit, or until a second
// stop signal), then stops the host. False when a request never ended.
bool Drain(WebHost* host, const sigset_t& signals) {
  host->BeginDrain();
  auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  timespec pause = {0, 20 * 1000 * 1000};
  while (host->Busy() > 0 && std::chrono::steady_clock::now() < deadline) {
    int got = sigtimedwait(&signals, nullptr, &pause);
    if (got == SIGTERM || got == SIGINT) break;
  }
  return host->Stop(kStopWaitMs);
}

int Run(int argc, char** argv) {
  HostOptions options;
  std::string error;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  switch (ParseHostOptions(arguments, &options, &error)) {
    case ParseOutcome::kHelp:
      Console::Show(HostUsage());
      return 0;
    case ParseOutcome::kError:
      return Fail(error);
    case ParseOutcome::kRun:
      break;
  }

  // Signals are taken by sigwait on this thread only: block them before
  // any other thread exists, so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();

  WebRoot root(options.root);
  if (!root.Valid()) return Fail("the web root " + options.root +
                                 " is not a folder");
  if (!PrepareHome(options, &error)) return Fail(error);
  AccessLog access_log;
  if (!options.access_log.empty() &&
      !access_log.Open(options.access_log, &error)) {
    return Fail(error);
  }
  MimeTypes mime_types;
  mime_types.Load(kSystemMimeTypes);  // the built-in table otherwise

  // The address first: a port in use is reported before the extension
  // creates anything.
  Listener listener;
  FastCgiListener fastcgi_listener;
  if (options.fastcgi.empty()
          ? !listener.Open(options.listen_host, options.listen_port, &error)
          : !fastcgi_listener.Open(options.fastcgi, &error)) {
    return Fail(error);
  }
  std::string extension_path =
      options.extension.empty() ? DefaultExtensionPath() : options.extension;
  ExtensionLibrary extension;
  zuv_extension_version version;
  if (!StartExtension(options, extension_path, &extension, &version,
                      &error)) {
    return Fail(error);
  }

  if (!options.fastcgi.empty()) {
    int status = RunFastCgiService(
        options, root, &extension, &access_log, &fastcgi_listener,
        extension_path + " (" + version.description + ")", signals);
    extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
    if (status == 0) Console::Show("zuvd: stopped");
    return status;
  }

  WebHost host(options, &root, &extension,
               options.access_log.empty() ? nullptr : &access_log,
               &mime_types);
  if (!host.Start(listener.fd(), listener.port(), &error)) {
    host.Stop(kStopWaitMs);
    extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
    return Fail(error);
  }
  Console::Show(std::string(kHostSoftware) + " listening on http://" +
                options.listen_host + ":" + std::to_string(listener.port()) +
                "/");
  Console::Show("  web root:  " + root.Folder());
  Console::Show("  extension: " + extension_path + " (" +
                version.description + ")");
  Console::Show("  loops:     " + std::to_string(options.event_loops) +
                " (they serve requests; spare threads for long ones below)");
  Console::Show("  threads:   " + std::to_string(options.threads));
  if (options.call_trace) Console::Show("  call trace: on");

  int signal_number = WaitForStop(signals, &access_log);
  Console::Show(std::string("zuvd: ") + strsignal(signal_number) +
                ", finishing " + std::to_string(host.ActiveRequests()) +
                " running request(s)");
  if (!Drain(&host, signals)) {
    // A request that never ends keeps the extension in use: it cannot be
    // terminated safely.
    Console::Error("zuvd: requests were still running after the stop "
                   "limit; exiting without terminating the extension");
    fflush(nullptr);
    _exit(1);
  }
  extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
  Console::Show("zuvd: stopped");
  return 0;
}

}  // namespace
}  // namespace zuv

int main(int argc, char** argv) { return zuv::Run(argc, argv); }
