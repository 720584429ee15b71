// HostOptions: zuvd's command line. Parsed once on the main thread.

#ifndef ZUV_HOST_HOST_OPTIONS_H_
#define ZUV_HOST_HOST_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

// The spare threads when --threads is not given: 64, or 4 per CPU where
// that is more (at most 1024). A request that takes long (a module waiting
// on a database, a slow client) holds one thread, so the event loops and
// these together are how many such requests run at once. Under --fastcgi,
// the threads that serve requests.
int DefaultWorkerThreads();

// The event loops when --event-loops is not given: one per CPU the process
// may run on, at most 64. Loops serve the requests too, so a loop a CPU
// lets every CPU serve without a thread switch per request.
int DefaultEventLoops();

struct HostOptions {
  std::string root = ".";             // --root: the web root
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;             // --listen HOST:PORT; port 0 picks one
  std::string home;                   // --home: sets ZUV_HOME when not empty
  int threads = DefaultWorkerThreads();  // --threads: spare threads (HTTP),
                                         // serving threads (FastCGI)
  std::string extension;              // --extension: empty means zuv.so
                                      // beside zuvd
  std::string access_log;             // --access-log: empty means none
  uint64_t max_body = 32u * 1024 * 1024;  // --max-body: larger bodies get 413
  int max_connections = 10000;        // --max-connections: open at once
  uint64_t max_header_bytes = 16 * 1024;  // --max-header-bytes: else 431
  int header_timeout = 10;            // --header-timeout: seconds from the
                                      // first byte to the end of the head
  int idle_timeout = 5;               // --idle-timeout: seconds between
                                      // requests
  int body_timeout = 30;              // --body-timeout: seconds one body
                                      // read may wait
  int send_timeout = 30;              // --send-timeout: seconds a write may
                                      // stall
  int event_loops = DefaultEventLoops();  // --event-loops
  int spin_us = 50;                   // --spin-us: a loop looks this long
                                      // for the next request before sleeping
  std::string fastcgi;                // --fastcgi: answer FastCGI on this
                                      // socket path or HOST:PORT instead of
                                      // HTTP
  bool call_trace = false;            // --call-trace: the extension shows a
                                      // line before and after every module
                                      // call
};

enum class ParseOutcome { kRun, kHelp, kError };

// Parses argv[1..]; both "--name value" and "--name=value" are accepted
// (switches such as --call-trace take no value).
// On kError, *error says what is wrong.
ParseOutcome ParseHostOptions(const std::vector<std::string>& arguments,
                              HostOptions* options, std::string* error);

// The text that --help prints.
std::string HostUsage();

}  // namespace zuv

#endif  // ZUV_HOST_HOST_OPTIONS_H_
