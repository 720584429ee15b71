// ScannedBytes: keeps the bytes a TagScanner has read alive for as long as
// its tokens' texts are slices of them: copies of the source's runs, packed
// into chunks, and texts scanned in place. Owned by one scanner; one thread.
// The chunks of a scanner that is done go to its thread's next scanners
// (up to 32 KiB a thread, chunks of up to 16 KiB).
#pragma once

#include <cstdint>
#include <vector>

#include "core/zuv_buffer.h"
#include "core/zuv_string.h"

namespace zuv {

class ScannedBytes {
 public:
  ScannedBytes() = default;
  ~ScannedBytes();
  ScannedBytes(const ScannedBytes&) = delete;
  ScannedBytes& operator=(const ScannedBytes&) = delete;

  // Copies the bytes and answers where the copy stands. A copy lands right
  // after the previous one while the current chunk has room, so a token
  // that runs on across copies stays one slice.
  // Throws ZUVObject::MemoryAllocationFailure when memory is exhausted.
  const char* Copy(const char* bytes, uint32_t length);

  // An output run: bytes appended one piece after another that end up as
  // one slice, kept like copies. One run at a time; Copy and Keep wait
  // until it is taken or dropped.
  void BeginRun();
  // Throws ZUVObject::MemoryAllocationFailure when memory is exhausted.
  void AppendToRun(const char* bytes, uint32_t length);
  // Ends the run and answers its bytes.
  TextPiece TakeRun();
  // Ends the run; its bytes are not used (their room is not reused).
  void DropRun();

  // Keeps text (its representation, shared) alive; answers its bytes.
  const char* Keep(const ZUVString& text);

  // Takes over everything other keeps; other is left empty.
  void TakeFrom(ScannedBytes* other);

  // Lets everything go. REQUIRES: no token still holds a slice of it.
  void Clear();

 private:
  std::vector<ZUVBuffer> chunks_;
  std::vector<ZUVString> texts_;
  uint32_t used_ = 0;  // bytes used in chunks_.back()
  uint32_t runLength_ = 0;  // the run's bytes, which end at used_
};

}  // namespace zuv
