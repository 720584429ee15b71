// ZUVFile: an open file with positioned reads and writes and CR LF line
// access. Opening never creates a file. Every mode except kFileModeReadOnly
// opens the file exclusively: the open takes an advisory flock lock, so a
// second open through this class (in this process or another) fails while
// the first is held. kFileModeReadOnly takes a shared lock: read-only opens
// coexist, but fail while an exclusive open holds the file, and an exclusive
// open fails while any read-only open holds it. Processes that do not use
// this class are not held off. One thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>

#include "core/exceptions.h"
#include "core/result_code.h"
#include "core/zuv_string.h"
#include "support/zuv_file_spec.h"

namespace zuv {

// Access modes (memory-order four-character codes).
constexpr FourCharCode kFileModeMaximum = MemoryOrderCode("----");    // read and write if allowed, else read; exclusive
constexpr FourCharCode kFileModeReadWrite = MemoryOrderCode("XR/W");  // read and write; exclusive
constexpr FourCharCode kFileModeReadOnly = MemoryOrderCode("RdOn");   // read; shared with other readers
constexpr FourCharCode kFileModeWriteOnly = MemoryOrderCode("WrOn");  // write; exclusive
// Any other value opens for attributes only (reads and writes answer 0),
// exclusively.

class ZUVFile : public ZUVObject {
 public:
  // Opens an existing regular file in the given mode. Null if the file does
  // not exist, is not a regular file, may not be opened in that mode, or is
  // held by another open that conflicts (see above).
  static std::unique_ptr<ZUVFile> Open(const ZUVFileSpecification& spec, FourCharCode mode);
  // The same; the flag is ignored.
  static std::unique_ptr<ZUVFile> Open(const ZUVFileSpecification& spec, FourCharCode mode, bool flag);

  ZUVFile(const ZUVFile&) = delete;
  ZUVFile& operator=(const ZUVFile&) = delete;
  // Closes the file (and so releases its lock).
  virtual ~ZUVFile();

  // Positions and lengths are 64-bit: files may exceed 4 GiB.
  // Sets the position to offset, reads up to count bytes into buffer and
  // advances the position by the count read, which it answers (0 on failure).
  uint32_t ReadAt(uint64_t offset, uint32_t count, void* buffer);
  uint32_t Read(uint32_t count, void* buffer) { return ReadAt(position_, count, buffer); }
  // The same for writing; answers the count written.
  uint32_t WriteAt(uint64_t offset, uint32_t count, const void* buffer);
  uint32_t Write(uint32_t count, const void* buffer) { return WriteAt(position_, count, buffer); }

  // The file's size; 0 if it cannot be read.
  uint64_t GetLength() const;
  // The size the open found, under the file's lock (no system call). While a
  // read-only open is held, no writer of this class can change it.
  uint64_t GetLengthWhenOpened() const { return lengthWhenOpened_; }
  // Truncates or extends the file to length; the position does not change.
  bool SetLength(uint64_t length);
  // SetLength(GetPosition()).
  bool Truncate() { return SetLength(position_); }
  uint64_t GetPosition() const { return position_; }
  void SetPosition(uint64_t position) { position_ = position; }

  // Writes text as one line ending in exactly one CR LF at the position: a
  // text not ending in CR LF loses every CR and LF at both ends and gets
  // CR LF; with stripAlways, a text ending in CR LF is treated the same way.
  // Answers whether the whole line was written.
  bool WriteLine(const ZUVString& text, bool stripAlways = false);
  // Reads one line from the position and moves past its end (CR, LF or
  // CR LF); the line end is not part of the result. At the end of the file
  // answers the empty text.
  ZUVString ReadLine();

  const ZUVFileSpecification& GetSpecification() const { return spec_; }

 private:
  explicit ZUVFile(const ZUVFileSpecification& spec) : spec_(spec) {}
  bool OpenHandle(FourCharCode mode);

  ZUVFileSpecification spec_;
  uint64_t position_ = 0;
  uint64_t lengthWhenOpened_ = 0;
  int handle_ = -1;
  bool canRead_ = false;
  bool canWrite_ = false;
};

}  // namespace zuv
