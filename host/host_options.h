// HostOptions: zuvd's command line. Parsed once on the main thread.

#ifndef ZUV_HOST_HOST_OPTIONS_H_
#define ZUV_HOST_HOST_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {

struct HostOptions {
  std::string root = ".";             // --root: the web root
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;             // --listen HOST:PORT; port 0 picks one
  std::string home;                   // --home: sets ZUV_HOME when not empty
  int threads = 32;                   // --threads: worker threads
  std::string extension;              // --extension: empty means zuv.so
                                      // beside zuvd
  std::string access_log;             // --access-log: empty means none
  uint64_t max_body = 32u * 1024 * 1024;  // --max-body: larger bodies get 413
};

enum class ParseOutcome { kRun, kHelp, kError };

// Parses argv[1..]; both "--name value" and "--name=value" are accepted.
// On kError, *error says what is wrong.
ParseOutcome ParseHostOptions(const std::vector<std::string>& arguments,
                              HostOptions* options, std::string* error);

// The text that --help prints.
std::string HostUsage();

}  // namespace zuv

#endif  // ZUV_HOST_HOST_OPTIONS_H_
