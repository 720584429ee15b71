/*
 * Formats one request as a line of text and appends finished lines to a file. Formatting uses no
 * state of AccessLog, so threads can build their lines in parallel; the mutex covers just the
 * write and the switch to a new stream.
 */
#include "host/access_log.h"

#include <cerrno>
#include <cstring>

namespace zuv {

std::string FormatCommonLogLine(const std::string& remote_address,
                                time_t time, const std::string& request_line,
                                int status, uint64_t body_bytes) {
  struct tm parts;
  localtime_r(&time, &parts);
  char date[64];
  strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S %z", &parts);
  std::string line;
  line.reserve(remote_address.size() + request_line.size() + 64);
  line.append(remote_address.empty() ? "-" : remote_address);
  line.append(" - - [");
  line.append(date);
  line.append("] \"");
  // The backslash is escaped too, so an escape made here cannot be confused with the same text
  // sent by a client: a quote becomes \x22, a backslash \x5c, a tab \x09.
  for (char c : request_line) {
    // A quote or a control character in the request would break the line.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x",
               static_cast<unsigned char>(c));
      line.append(escaped);
    } else {
      line.push_back(c);
    }
  }
  line.append("\" ");
  line.append(std::to_string(status));
  line.push_back(' ');
  line.append(body_bytes == 0 ? "-" : std::to_string(body_bytes));
  return line;
}

AccessLog::~AccessLog() {
  if (file_ != nullptr) fclose(file_);
}

bool AccessLog::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_ = fopen(path.c_str(), "a");
  if (file_ == nullptr) {
    *error = "cannot open the access log " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool AccessLog::Reopen(std::string* error) {
  if (path_.empty()) return true;
  // Opened before the lock is taken, so a slow open does not hold up writers and a failure leaves
  // file_ as it was.
  FILE* file = fopen(path_.c_str(), "a");
  if (file == nullptr) {
    *error = "cannot reopen the access log " + path_ + ": " + strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) fclose(file_);
  file_ = file;
  return true;
}

void AccessLog::Write(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  fwrite(line.data(), 1, line.size(), file_);
  fputc('\n', file_);
  fflush(file_);
}

}  // namespace zuv
