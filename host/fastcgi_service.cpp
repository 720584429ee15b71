#include "host/fastcgi_service.h"

#include <cstring>
#include <chrono>
#include <ctime>

#include "host/console.h"
#include "host/fastcgi_host.h"
#include "host/web_host.h"

namespace zuv {

namespace {

// How long running requests may take to finish after a stop signal; a
// second signal stops at once.
constexpr auto kDrainLimit = std::chrono::seconds(30);

}  // namespace

int RunFastCgiService(const HostOptions& options, const WebRoot& root,
                      ExtensionLibrary* extension, AccessLog* access_log,
                      const std::string& extension_banner,
                      const sigset_t& stop_signals) {
  FastCgiHost host(options, &root, extension, access_log);
  std::string error;
  if (!host.Start(&error)) {
    Console::Show("zuvd: " + error);
    return 1;
  }
  Console::Show(std::string(kHostSoftware) + " answering FastCGI on " +
                host.Address());
  Console::Show("  web root:  " + root.Folder());
  Console::Show("  extension: " + extension_banner);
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
  return 0;
}

}  // namespace zuv
