// FileCharacterSource: a CharacterSource over a file, read through a buffer
// of the size the creator gives (pages: 32768, other readers: 4096). The file
// is opened read-only (shared with other readers) for the source's lifetime;
// if it cannot be opened the source is empty. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "core/exceptions.h"
#include "core/zuv_buffer.h"
#include "support/character_source.h"
#include "support/zuv_file.h"
#include "support/zuv_file_spec.h"

namespace zuv {

class FileCharacterSource : public CharacterSource, public ZUVObject {
 public:
  // Opens spec read-only; the source then yields the file length's bytes.
  // A bufferSize of 0 makes an empty source.
  FileCharacterSource(const ZUVFileSpecification& spec, uint32_t bufferSize);
  FileCharacterSource(const FileCharacterSource&) = delete;
  FileCharacterSource& operator=(const FileCharacterSource&) = delete;
  ~FileCharacterSource() override;

  // True and the next byte, or false at the end (or after a failed read).
  bool GetChar(char* c) override;
  // The unread bytes of the buffer, refilling it first when it is empty;
  // length 0 only at the end.
  const char* PeekRun(uint32_t* length) override;
  // REQUIRES: count <= the length PeekRun answered.
  void Consume(uint32_t count) override;

  // True if the file was opened.
  bool IsOpen() const { return file_ != nullptr; }

 private:
  bool Refill();  // false at the end or on a failed read

  ZUVFileSpecification spec_;
  std::unique_ptr<ZUVFile> file_;
  uint64_t fileOffset_ = 0;      // where the next read starts
  uint64_t fileRemaining_ = 0;   // file bytes not yet read
  uint32_t buffered_ = 0;        // bytes left in the buffer
  uint32_t bufferSize_;
  ZUVBuffer buffer_;
  uint32_t cursor_ = 0;          // next byte in the buffer
};

}  // namespace zuv
