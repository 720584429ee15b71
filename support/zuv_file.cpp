/*
 * Opens existing regular files under an advisory lock and reads and writes them by position. Open
 * builds the object and OpenHandle sets the handle, access flags and opening size; after a failure
 * the object is destroyed, which closes a handle already taken. ReadAt and WriteAt work at
 * explicit offsets and keep position_ themselves, without the system's own file offset. Read,
 * Write and the line methods build on them and so share that position.
 */
#include "support/zuv_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv {

namespace {

constexpr uint32_t kLineChunk = 1024;
constexpr uint32_t kLineReserve = 128;

}  // namespace

std::unique_ptr<ZUVFile> ZUVFile::Open(const ZUVFileSpecification& spec, FourCharCode mode) {
  std::unique_ptr<ZUVFile> file(new ZUVFile(spec));
  if (!file->OpenHandle(mode)) return nullptr;
  return file;
}

std::unique_ptr<ZUVFile> ZUVFile::Open(const ZUVFileSpecification& spec, FourCharCode mode,
                                       bool /*flag*/) {
  return Open(spec, mode);
}

bool ZUVFile::OpenHandle(FourCharCode mode) {
  if (spec_.GetStoredPath().IsEmpty()) return false;
  const char* path = spec_.GetStoredPath().GetCString();
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below,
  // before anything but the non-blocking lock is done with the handle.
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int handle = -1;
  switch (mode) {
    case kFileModeReadOnly:
      handle = open(path, O_RDONLY | common);
      canRead_ = true;
      break;
    case kFileModeWriteOnly:
      handle = open(path, O_WRONLY | common);
      canWrite_ = true;
      break;
    case kFileModeReadWrite:
      handle = open(path, O_RDWR | common);
      canRead_ = canWrite_ = true;
      break;
    case kFileModeMaximum:
      handle = open(path, O_RDWR | common);
      canRead_ = true;
      // Must be set before the retry below: a handle gained by falling back to read-only does not
      // allow writing.
      canWrite_ = handle >= 0;
      if (handle < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        handle = open(path, O_RDONLY | common);
      }
      break;
    default:  // attributes only
      handle = open(path, O_RDONLY | common);
      break;
  }
  if (handle < 0) return false;
  handle_ = handle;  // the destructor closes it from here on
  // The lock follows the requested mode, not the access gained, so kFileModeMaximum stays
  // exclusive even after falling back to read-only.
  const int lock = mode == kFileModeReadOnly ? LOCK_SH : LOCK_EX;
  int locked;
  do {
    // LOCK_NB makes a conflicting holder fail the open at once instead of blocking the thread.
    locked = flock(handle_, lock | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return false;
  // Under the lock, so the size seen here is the one the holder works on.
  struct stat st;
  // Checks the opened handle, not the path, so the answer holds even if the path is meanwhile
  // replaced.
  if (fstat(handle_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  lengthWhenOpened_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  // O_NONBLOCK stays set: reads and writes of a regular file ignore it.
  return true;
}

ZUVFile::~ZUVFile() {
  if (handle_ >= 0) close(handle_);
}

uint32_t ZUVFile::ReadAt(uint64_t offset, uint32_t count, void* buffer) {
  // The position moves to offset even when the read is then refused or fails.
  position_ = offset;
  if (!canRead_ || count == 0) return 0;
  char* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  // pread may deliver less than asked, so the loop goes on until count is reached, the file ends
  // (0) or an error occurs; bytes read before an error still count.
  while (done < count) {
    ssize_t n = pread(handle_, bytes + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += uint32_t(n);
  }
  position_ += done;
  return done;
}

uint32_t ZUVFile::WriteAt(uint64_t offset, uint32_t count, const void* buffer) {
  // As in ReadAt, the position moves first and then advances by what was written, so after a short
  // write it stands behind the last byte stored.
  position_ = offset;
  if (!canWrite_ || count == 0) return 0;
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(handle_, bytes + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += uint32_t(n);
  }
  position_ += done;
  return done;
}

uint64_t ZUVFile::GetLength() const {
  struct stat st;
  if (fstat(handle_, &st) != 0 || st.st_size < 0) return 0;
  return uint64_t(st.st_size);
}

bool ZUVFile::SetLength(uint64_t length) {
  if (!canWrite_) return false;
  int result;
  do {
    result = ftruncate(handle_, off_t(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool ZUVFile::WriteLine(const ZUVString& text, bool stripAlways) {
  ZUVString line = text;
  // "a\n" becomes "a\r\n" and an empty text becomes a bare CR LF. Without stripAlways, a text
  // already ending in CR LF is written unchanged.
  if (stripAlways || !line.EndsWith("\r\n")) {
    line.Trim("\r\n");
    line.Append("\r\n");
  }
  return Write(line.GetLength(), line.GetCString()) == line.GetLength();
}

ZUVString ZUVFile::ReadLine() {
  // ReadAt moves position_ past the whole chunk, so the start is kept here and the true end is set
  // after the loop. With "ab\r\ncd" at 0, consumed goes 2, 3, 4: the result is "ab" and the
  // position 4.
  const uint64_t start = position_;
  uint64_t consumed = 0;
  ZUVString line;
  line.Reserve(kLineReserve);
  char chunk[kLineChunk];
  bool ended = false;
  while (!ended) {
    uint32_t count = ReadAt(start + consumed, kLineChunk, chunk);
    // End of file or a failed read: a last line without a line end is still returned. An empty
    // result that leaves the position unchanged means no line was read; a blank line moves it.
    if (count == 0) break;
    uint32_t i = 0;
    while (i < count && chunk[i] != '\r' && chunk[i] != '\n') ++i;
    line.Append(TextPiece(chunk, i));
    consumed += i;
    // No line end in this chunk, so the line continues in the next one.
    if (i == count) continue;
    ended = true;
    ++consumed;  // the CR or LF
    if (chunk[i] != '\r') break;
    char next;
    if (i + 1 < count) {
      if (chunk[i + 1] == '\n') ++consumed;
    } else if (ReadAt(start + consumed, 1, &next) == 1 && next == '\n') {
      ++consumed;  // the pair straddles the chunk boundary
    }
  }
  position_ = start + consumed;
  return line;
}

}  // namespace zuv
