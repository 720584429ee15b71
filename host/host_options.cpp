#include "host/host_options.h"

#include <sched.h>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace zuv {

namespace {

// The bound is inclusive and the number must fill the whole text, so "80x", "+5" and " 5" fail, as
// does a value past 64 bits. A number above max is still written to *value, so callers must not
// use it after false.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                   *value);
  return ec == std::errc() && ptr == text.data() + text.size() &&
         *value <= max;
}

// Options change only once both parts are valid. An empty host, as in ":8080", fails in inet_pton.
bool ParseListen(const std::string& text, HostOptions* options) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  uint64_t port = 0;
  if (!ParseUnsigned(text.substr(colon + 1), 65535, &port)) return false;
  // The one name that is accepted; no lookup takes place, so any other host must be a dotted IPv4
  // address.
  if (host == "localhost") host = "127.0.0.1";
  in_addr address;
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  options->listen_host = host;
  options->listen_port = static_cast<int>(port);
  return true;
}

// The numeric limits: name, range, field.
bool ParseLimit(const std::string& name, const std::string& value,
                HostOptions* options, std::string* error) {
  struct Limit {
    const char* name;
    uint64_t low;
    uint64_t high;
  };
  static const Limit kLimits[] = {
      {"--event-loops", 1, 64},          {"--max-connections", 1, 1000000},
      {"--max-header-bytes", 1024, 1048576}, {"--header-timeout", 1, 3600},
      {"--idle-timeout", 1, 3600},       {"--body-timeout", 1, 3600},
      {"--send-timeout", 1, 3600},       {"--spin-us", 0, 1000},
  };
  for (const Limit& limit : kLimits) {
    if (name != limit.name) continue;
    uint64_t number = 0;
    if (!ParseUnsigned(value, limit.high, &number) || number < limit.low) {
      *error = name + " wants a number from " + std::to_string(limit.low) +
               " to " + std::to_string(limit.high);
      return false;
    }
    if (name == "--event-loops") options->event_loops = int(number);
    if (name == "--spin-us") options->spin_us = int(number);
    if (name == "--max-connections") options->max_connections = int(number);
    if (name == "--max-header-bytes") options->max_header_bytes = number;
    if (name == "--header-timeout") options->header_timeout = int(number);
    if (name == "--idle-timeout") options->idle_timeout = int(number);
    if (name == "--body-timeout") options->body_timeout = int(number);
    if (name == "--send-timeout") options->send_timeout = int(number);
    return true;
  }
  return false;
}

}  // namespace

// 8 CPUs give 32, raised to 64; 32 CPUs give 128; 300 CPUs give 1200, cut to 1024.
// hardware_concurrency may answer 0 when the count is unknown, which also ends at 64. The maximum
// equals the highest value --threads accepts.
int DefaultWorkerThreads() {
  constexpr unsigned kMinimum = 64;
  constexpr unsigned kPerCpu = 4;
  constexpr unsigned kMaximum = 1024;
  unsigned cpus = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(kPerCpu * cpus, kMinimum, kMaximum));
}

int DefaultEventLoops() {
  cpu_set_t set;
  int cpus = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cpus, 1, 64);
}

std::string HostUsage() {
  return "Usage: zuvd [options]\n"
         "Serves a web root over HTTP/1.1 and hands pages to the ZUV "
         "extension.\n"
         "\n"
         "  --root DIR          web root (default: the current folder)\n"
         "  --listen HOST:PORT  IPv4 address and port to listen on\n"
         "                      (default: 127.0.0.1:8080; port 0 picks a "
         "free one)\n"
         "  --home DIR          folder that holds \"ZUV Files\"; sets "
         "ZUV_HOME for the\n"
         "                      extension (default: beside the extension "
         "library)\n"
         "  --threads N         spare threads, 1-1024, for requests that "
         "take long (a\n"
         "                      database, a slow client); with --fastcgi, "
         "the threads\n"
         "                      that serve requests (default: 64, or 4 per "
         "CPU where\n"
         "                      that is more)\n"
         "  --event-loops N     threads that hold the connections and serve "
         "their\n"
         "                      requests, 1-64 (default: one per CPU zuvd "
         "may use)\n"
         "  --spin-us N         microseconds a loop looks for the next "
         "request before\n"
         "                      it sleeps, 0-1000 (default: 50; 0 sleeps "
         "at once)\n"
         "  --max-connections N connections open at once; past it new ones "
         "are closed\n"
         "                      (default: 10000)\n"
         "  --max-header-bytes N  largest request head; larger ones get 431 "
         "(default: 16384)\n"
         "  --header-timeout S  seconds for a whole request head (default: "
         "10; then 408)\n"
         "  --idle-timeout S    seconds a kept-alive connection may idle "
         "(default: 5)\n"
         "  --body-timeout S    seconds one read of the request body may "
         "wait (default: 30)\n"
         "  --send-timeout S    seconds a write to the client may stall "
         "(default: 30)\n"
         "  --extension FILE    extension library to load (default: zuv.so "
         "beside zuvd)\n"
         "  --access-log FILE   append one line per request, common log "
         "format\n"
         "  --max-body BYTES    largest request body accepted; larger ones "
         "get 413\n"
         "                      (default: 33554432)\n"
         "  --fastcgi ADDRESS   answer FastCGI (behind nginx or Apache) on a "
         "unix socket\n"
         "                      path or IPv4 HOST:PORT instead of HTTP on "
         "--listen\n"
         "  --call-trace        show a line on the console before and after "
         "every\n"
         "                      module tag and action call\n"
         "  --help              show this text\n"
         "\n"
         "Requests for *.zuv, *.zuvmodule, the administration pages and "
         "folders go to\n"
         "the extension; other files are served as they are. "
         "ZUV_ADMIN_PASSWORD and\n"
         "ZUV_PREFERENCES_CIPHER_KEY are passed on to the extension "
         "unchanged.\n"
         "SIGTERM or SIGINT stops the server after the running requests; SIGHUP\n"
         "reopens the access log.\n";
}

ParseOutcome ParseHostOptions(const std::vector<std::string>& arguments,
                              HostOptions* options, std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::string value;
    bool has_value = false;
    size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      has_value = true;
    }
    if (name == "--help" || name == "-h") return ParseOutcome::kHelp;
    if (name == "--call-trace") {
      if (has_value) {
        *error = "--call-trace takes no value";
        return ParseOutcome::kError;
      }
      options->call_trace = true;
      continue;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= arguments.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = arguments[++i];
      return true;
    };
    if (name == "--root") {
      if (!take_value()) return ParseOutcome::kError;
      options->root = value;
    } else if (name == "--listen") {
      if (!take_value()) return ParseOutcome::kError;
      if (!ParseListen(value, options)) {
        *error = "--listen wants an IPv4 HOST:PORT, not \"" + value + "\"";
        return ParseOutcome::kError;
      }
    } else if (name == "--home") {
      if (!take_value()) return ParseOutcome::kError;
      options->home = value;
    } else if (name == "--threads") {
      if (!take_value()) return ParseOutcome::kError;
      uint64_t threads = 0;
      if (!ParseUnsigned(value, 1024, &threads) || threads == 0) {
        *error = "--threads wants a number from 1 to 1024";
        return ParseOutcome::kError;
      }
      options->threads = static_cast<int>(threads);
    } else if (name == "--event-loops" || name == "--max-connections" ||
               name == "--max-header-bytes" || name == "--header-timeout" ||
               name == "--idle-timeout" || name == "--body-timeout" ||
               name == "--send-timeout" || name == "--spin-us") {
      if (!take_value()) return ParseOutcome::kError;
      if (!ParseLimit(name, value, options, error)) return ParseOutcome::kError;
    } else if (name == "--extension") {
      if (!take_value()) return ParseOutcome::kError;
      options->extension = value;
    } else if (name == "--access-log") {
      if (!take_value()) return ParseOutcome::kError;
      options->access_log = value;
    } else if (name == "--fastcgi") {
      if (!take_value()) return ParseOutcome::kError;
      if (value.empty()) {
        *error = "--fastcgi wants a socket path or HOST:PORT";
        return ParseOutcome::kError;
      }
      options->fastcgi = value;
    } else if (name == "--max-body") {
      if (!take_value()) return ParseOutcome::kError;
      if (!ParseUnsigned(value, UINT64_MAX, &options->max_body)) {
        *error = "--max-body wants a number of bytes";
        return ParseOutcome::kError;
      }
    } else {
      *error = "unknown option " + arguments[i] + " (see --help)";
      return ParseOutcome::kError;
    }
  }
  return ParseOutcome::kRun;
}

}  // namespace zuv
