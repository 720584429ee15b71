// AccessLog: one line per request in the common log format, appended to a
// file. Thread-safe: every worker thread writes through the same object.

#ifndef ZUV_HOST_ACCESS_LOG_H_
#define ZUV_HOST_ACCESS_LOG_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace zuv {

// host - - [10/Oct/2000:13:55:36 +0000] "GET /a.zuv HTTP/1.1" 200 2326
// (the byte count is "-" when no body went out).
std::string FormatCommonLogLine(const std::string& remote_address,
                                time_t time, const std::string& request_line,
                                int status, uint64_t body_bytes);

class AccessLog {
 public:
  AccessLog() = default;
  ~AccessLog();

  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Opens path for appending. Answers false (and sets *error) on failure.
  bool Open(const std::string& path, std::string* error);

  // Opens the same path again (after logrotate moved the file away) and
  // switches to it; on failure the old file stays in use and *error says
  // why.
  bool Reopen(std::string* error);

  // Appends one line (a line end is added). Does nothing when not open.
  void Write(const std::string& line);

 private:
  std::mutex mutex_;
  std::string path_;
  FILE* file_ = nullptr;
};

}  // namespace zuv

#endif  // ZUV_HOST_ACCESS_LOG_H_
