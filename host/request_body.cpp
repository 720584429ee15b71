/*
 * Reads one request body from the connection's buffered input and its socket, through the
 * connection's parser, which strips any chunk framing. Decode refills decoded_, and Read and Spool
 * drain it. After a successful Spool, Read takes its bytes from memory_ and then from file_
 * instead. Input that the parser did not use stays in connection_->input, where a pipelined
 * request may begin.
 */
#include "host/request_body.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zuv {

namespace {

constexpr size_t kReceiveChunk = 64 * 1024;
constexpr size_t kSpoolMemory = 48 * 1024;

// An unnamed temporary file, gone when it is closed.
int OpenTemporaryFile() {
  const char* folder = getenv("TMPDIR");
  std::string path = folder != nullptr && *folder ? folder : "/tmp";
  int fd = open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Not every file system supports O_TMPFILE, so the fallback makes a named file and unlinks it at
  // once; the open descriptor keeps the data.
  std::string pattern = path + "/zuvd-body-XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

bool WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

RequestBody::RequestBody(Connection* connection, int stall_ms)
    : connection_(connection), stall_ms_(stall_ms) {}

RequestBody::~RequestBody() {
  if (file_ >= 0) close(file_);
}

// After Spool this is true even while Read still has spooled bytes to hand out.
bool RequestBody::Complete() const {
  return connection_->parser.BodyComplete() && decoded_at_ >= decoded_.size();
}

// Makes decoded_ hold more bytes: parses what the connection has, receiving
// more first when it has nothing.
bool RequestBody::Decode(size_t want, SocketClock::time_point deadline) {
  decoded_.clear();
  decoded_at_ = 0;
  std::string& input = connection_->input;
  // Parsing can use up input without yielding body bytes, for example on a chunk size line, so
  // this repeats until there is data or the body ends.
  while (decoded_.empty() && !connection_->parser.BodyComplete()) {
    if (input.empty()) {
      char buffer[kReceiveChunk];
      ssize_t got = ReceiveBefore(connection_->fd, buffer, sizeof buffer,
                                  deadline);
      if (got <= 0) return false;
      input.append(buffer, static_cast<size_t>(got));
    }
    // At least 512 input bytes are offered even for a small want, so decoded_ may get more than
    // the caller needs; the surplus waits for the next Read.
    size_t used = connection_->parser.ParseBody(
        input.data(), std::min(input.size(), std::max(want, size_t{512})),
        &decoded_);
    if (used == std::string::npos) return false;
    input.erase(0, used);
  }
  return true;
}

bool RequestBody::Read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (spooled_) return ReadSpooled(buffer, size, got);
  // One deadline covers the whole call, so data that trickles in does not extend it.
  auto deadline = SocketClock::now() + std::chrono::milliseconds(stall_ms_);
  while (*got < size) {
    if (decoded_at_ < decoded_.size()) {
      size_t take = std::min(size - *got, decoded_.size() - decoded_at_);
      std::copy_n(decoded_.data() + decoded_at_, take, buffer + *got);
      decoded_at_ += take;
      *got += take;
      continue;
    }
    if (connection_->parser.BodyComplete()) break;
    if (!Decode(size - *got, deadline)) return false;
  }
  return true;
}

bool RequestBody::ReadSpooled(char* buffer, size_t size, size_t* got) {
  size_t take = std::min(size, memory_.size() - memory_at_);
  std::copy_n(memory_.data() + memory_at_, take, buffer);
  memory_at_ += take;
  *got = take;
  while (*got < size && file_at_ < file_size_) {
    // pread takes its own offset, so it does not matter that the writes left the file position at
    // the end.
    ssize_t n = pread(file_, buffer + *got,
                      std::min<uint64_t>(size - *got, file_size_ - file_at_),
                      static_cast<off_t>(file_at_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    file_at_ += static_cast<uint64_t>(n);
    *got += static_cast<size_t>(n);
  }
  return true;
}

RequestBody::Spooled RequestBody::Spool(uint64_t max_bytes, uint64_t* length) {
  uint64_t total = 0;
  uint64_t next_renewal = kReceiveChunk;
  auto deadline = SocketClock::now() + std::chrono::milliseconds(stall_ms_);
  while (!connection_->parser.BodyComplete() ||
         decoded_at_ < decoded_.size()) {
    if (decoded_at_ >= decoded_.size() &&
        !Decode(kReceiveChunk, deadline)) {
      return Spooled::kFailed;
    }
    std::string_view piece(decoded_.data() + decoded_at_,
                           decoded_.size() - decoded_at_);
    decoded_at_ = decoded_.size();
    total += piece.size();
    if (total > max_bytes) return Spooled::kTooLarge;
    // The inner min keeps the subtraction from wrapping. With 40 KiB in memory_ and a 20 KiB
    // piece, 8 KiB go to memory and 12 KiB to the file. The file gets bytes only once memory_ is
    // full, which keeps the body in order.
    size_t to_memory =
        std::min(piece.size(), kSpoolMemory - std::min(kSpoolMemory,
                                                       memory_.size()));
    memory_.append(piece.data(), to_memory);
    piece.remove_prefix(to_memory);
    if (!piece.empty()) {
      if (file_ < 0 && (file_ = OpenTemporaryFile()) < 0) {
        return Spooled::kFailed;
      }
      if (!WriteWhole(file_, piece.data(), piece.size())) {
        return Spooled::kFailed;
      }
      file_size_ += piece.size();
    }
    if (total >= next_renewal) {  // each further 64 KiB gets its own time
      next_renewal = total + kReceiveChunk;
      deadline = SocketClock::now() + std::chrono::milliseconds(stall_ms_);
    }
  }
  spooled_ = true;
  *length = total;
  return Spooled::kDone;
}

bool RequestBody::Skip(uint64_t limit) {
  if (spooled_) return true;
  char buffer[8192];
  uint64_t skipped = 0;
  // With a limit of 10000, a body of 12000 bytes is read as 8192 and then 3808 bytes, and the
  // answer is false.
  while (!Complete()) {
    size_t got = 0;
    if (!Read(buffer, sizeof buffer, &got)) return false;
    skipped += got;
    if (skipped > limit) return false;
  }
  return true;
}

}  // namespace zuv
