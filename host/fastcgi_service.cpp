/*
 * Runs the FastCGI front on the calling thread, from start to exit status. Once the host has
 * started, the thread sleeps in sigwait: SIGHUP reopens the access log, and any other signal in
 * the set begins the drain. The host is stopped only when no request is left; otherwise the
 * process ends on the spot.
 */
#include "host/fastcgi_service.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/console.h"
#include "host/fastcgi_host.h"
#include "host/plain_response.h"

namespace zuv {

namespace {

// How long running requests may take to finish after a stop signal; a
// second signal stops at once.
constexpr auto kDrainLimit = std::chrono::seconds(30);

}  // namespace

int RunFastCgiService(const HostOptions& options, const WebRoot& root,
                      ExtensionLibrary* extension, AccessLog* access_log,
                      FastCgiListener* listener,
                      const std::string& extension_banner,
                      const sigset_t& signals) {
  // The host gets no log when no path was given, but access_log itself stays usable for the SIGHUP
  // branch.
  FastCgiHost host(options, &root, extension,
                   options.access_log.empty() ? nullptr : access_log);
  std::string error;
  if (!host.Start(listener, &error)) {
    Console::Error("zuvd: " + error);
    return 1;
  }
  Console::Show(std::string(kHostSoftware) + " answering FastCGI on " +
                host.Address());
  Console::Show("  web root:  " + root.Folder());
  Console::Show("  extension: " + extension_banner);
  Console::Show("  threads:   " + std::to_string(options.threads));
  if (options.call_trace) Console::Show("  call trace: on");

  int signal_number = 0;
  for (;;) {
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number != SIGHUP) break;
    if (!access_log->Reopen(&error)) Console::Warn("zuvd: " + error);
  }
  Console::Show(std::string("zuvd: ") + strsignal(signal_number) +
                ", finishing " + std::to_string(host.ActiveRequests()) +
                " running request(s)");
  host.BeginDrain();
  auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  timespec pause = {0, 20 * 1000 * 1000};
  while (host.ActiveRequests() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    // Doubles as a 20 ms pause between checks and as the watch for a second stop signal; a SIGHUP
    // here only shortens the pause.
    int got = sigtimedwait(&signals, nullptr, &pause);
    if (got == SIGTERM || got == SIGINT) break;
  }
  if (host.ActiveRequests() > 0) {
    // A request that never ends keeps the extension in use: it cannot be
    // terminated safely, nor its worker joined.
    Console::Error("zuvd: requests were still running after the stop "
                   "limit; exiting without terminating the extension");
    fflush(nullptr);
    // _exit skips destructors and exit handlers, which could wait for the busy worker. It does not
    // flush stdio either, hence the fflush before it.
    _exit(1);
  }
  host.Stop();
  return 0;
}

}  // namespace zuv
