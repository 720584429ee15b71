/*
 * Sends response bytes without blocking where it can and queues the rest in the connection's
 * buffer. sent_ marks how much of that buffer has gone out, so older bytes always leave before new
 * ones. The first failure sticks.
 */
#include "host/client_writer.h"

#include "host/socket_io.h"

namespace zuv {

ClientWriter::ClientWriter(int fd, int stall_ms, size_t max_pending,
                           std::string* pending)
    : fd_(fd), stall_ms_(stall_ms), max_pending_(max_pending),
      pending_(pending) {}

bool ClientWriter::SendPending(bool wait) {
  while (sent_ < pending_->size()) {
    ssize_t sent =
        SendSome(fd_, pending_->data() + sent_, pending_->size() - sent_);
    if (sent < 0) {
      failed_ = true;
      return false;
    }
    if (sent == 0) {
      // A full socket is no failure here: the bytes stay queued.
      if (!wait) return true;
      if (!WaitWritable(fd_, stall_ms_)) {
        failed_ = true;
        return false;
      }
      continue;
    }
    sent_ += static_cast<size_t>(sent);
  }
  pending_->clear();
  sent_ = 0;
  return true;
}

bool ClientWriter::Write(const char* data, size_t size) {
  return Write(std::string_view(data, size), std::string_view());
}

bool ClientWriter::Write(std::string_view first, std::string_view second) {
  if (failed_) return false;
  if (!SendPending(false)) return false;
  if (!has_pending()) {
    ssize_t sent = SendSome(fd_, first, second);
    if (sent < 0) {
      failed_ = true;
      return false;
    }
    size_t taken = static_cast<size_t>(sent);
    // With 100 bytes in first, 500 in second and 130 taken, first loses 100 and second 30; the
    // other 470 are queued.
    size_t from_first = taken < first.size() ? taken : first.size();
    first.remove_prefix(from_first);
    second.remove_prefix(taken - from_first);
    if (first.empty() && second.empty()) return true;
  }
  pending_->append(first);
  pending_->append(second);
  // Only unsent bytes count towards the bound.
  if (pending_->size() - sent_ > max_pending_) return SendPending(true);
  return true;
}

bool ClientWriter::Flush() { return !failed_ && SendPending(true); }

void ClientWriter::Compact() {
  pending_->erase(0, sent_);
  sent_ = 0;
}

}  // namespace zuv
