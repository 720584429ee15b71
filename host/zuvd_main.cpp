// zuvd: the embedded web host. Loads the extension, serves the web root
// until SIGTERM or SIGINT, then shuts down cleanly and exits 0.

#include <signal.h>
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
#include "host/fastcgi_service.h"
#include "host/host_options.h"
#include "host/web_host.h"
#include "host/web_root.h"

namespace zuv {
namespace {

// How long running requests may take to finish after a stop signal; a
// second signal stops at once.
constexpr auto kDrainLimit = std::chrono::seconds(30);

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
  Console::Show("zuvd: " + message);
  return 1;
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
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  WebRoot root(options.root);
  if (!root.Valid()) return Fail("the web root " + options.root +
                                 " is not a folder");
  if (!options.home.empty()) {
    std::error_code home_error;
    std::filesystem::path home =
        std::filesystem::absolute(options.home, home_error);
    if (!home_error) std::filesystem::create_directories(home, home_error);
    if (home_error) {
      return Fail("cannot use " + options.home + " as the home folder: " +
                  home_error.message());
    }
    setenv("ZUV_HOME", home.c_str(), 1);
  }
  AccessLog access_log;
  if (!options.access_log.empty() &&
      !access_log.Open(options.access_log, &error)) {
    return Fail(error);
  }
  std::string extension_path =
      options.extension.empty() ? DefaultExtensionPath() : options.extension;

  ExtensionLibrary extension;
  if (!extension.Load(extension_path, &error)) return Fail(error);
  zuv_extension_version version;
  memset(&version, 0, sizeof version);
  version.size = sizeof version;
  version.host_flags = options.call_trace ? ZUV_HOST_FLAG_CALL_TRACE : 0u;
  version.host_name = kHostSoftware;
  version.host_context = nullptr;
  version.show_message = &Console::ShowForExtension;
  if (!extension.Start(&version)) {
    extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
    return Fail("the extension " + extension_path + " refused to start");
  }
  version.description[ZUV_EXTENSION_DESCRIPTION_SIZE - 1] = '\0';

  if (!options.fastcgi.empty()) {
    int status = RunFastCgiService(
        options, root, &extension,
        options.access_log.empty() ? nullptr : &access_log,
        extension_path + " (" + version.description + ")", stop_signals);
    extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
    if (status == 0) Console::Show("zuvd: stopped");
    return status;
  }

  WebHost host(options, &root, &extension,
               options.access_log.empty() ? nullptr : &access_log);
  if (!host.Start(&error)) {
    extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
    return Fail(error);
  }
  Console::Show(std::string(kHostSoftware) + " listening on http://" +
                options.listen_host + ":" + std::to_string(host.Port()) +
                "/");
  Console::Show("  web root:  " + root.Folder());
  Console::Show("  extension: " + extension_path + " (" +
                version.description + ")");
  Console::Show("  threads:   " + std::to_string(options.threads));
  if (options.call_trace) Console::Show("  call trace: on");

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Console::Show(std::string("zuvd: ") + strsignal(signal_number) +
                ", finishing " + std::to_string(host.ActiveRequests()) +
                " running request(s)");
  host.BeginDrain();
  auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  timespec pause = {0, 20 * 1000 * 1000};
  while (host.ActiveRequests() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    if (sigtimedwait(&stop_signals, nullptr, &pause) > 0) break;
  }
  host.Stop();
  extension.Terminate(ZUV_TERMINATE_MUST_UNLOAD);
  Console::Show("zuvd: stopped");
  return 0;
}

}  // namespace
}  // namespace zuv

int main(int argc, char** argv) { return zuv::Run(argc, argv); }
