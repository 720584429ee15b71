/*
 * Hands out a file's bytes through one refillable buffer. The constructor fixes the byte count at
 * the length seen on opening; GetChar and PeekRun call Refill only once buffered_ is zero, so
 * unread bytes are never overwritten, and Consume moves past what PeekRun showed.
 */
#include "support/file_character_source.h"

#include <algorithm>

namespace zuv {

FileCharacterSource::FileCharacterSource(const ZUVFileSpecification& spec, uint32_t bufferSize)
    : spec_(spec), bufferSize_(bufferSize), buffer_(bufferSize) {
  file_ = ZUVFile::Open(spec_, kFileModeReadOnly);
  if (file_ != nullptr) fileRemaining_ = file_->GetLengthWhenOpened();
}

FileCharacterSource::~FileCharacterSource() = default;

bool FileCharacterSource::Refill() {
  if (fileRemaining_ == 0 || bufferSize_ == 0 || file_ == nullptr) return false;
  // The minimum is taken in 64 bits before narrowing: with 10000 bytes left and a 4096-byte
  // buffer, full reads ask for 4096, 4096 and 1808.
  uint32_t wanted = uint32_t(std::min<uint64_t>(fileRemaining_, bufferSize_));
  char* buffer = reinterpret_cast<char*>(buffer_.GetData());
  uint32_t count = file_->ReadAt(fileOffset_, wanted, buffer);
  if (count == 0) return false;
  fileOffset_ += count;
  fileRemaining_ -= count;
  buffered_ = count;
  cursor_ = 0;
  return true;
}

bool FileCharacterSource::GetChar(char* c) {
  if (buffered_ == 0 && !Refill()) return false;
  *c = char(buffer_.GetData()[cursor_++]);
  --buffered_;
  return true;
}

const char* FileCharacterSource::PeekRun(uint32_t* length) {
  if (buffered_ == 0 && !Refill()) {
    *length = 0;
    return "";
  }
  *length = buffered_;
  return reinterpret_cast<const char*>(buffer_.GetData()) + cursor_;
}

void FileCharacterSource::Consume(uint32_t count) {
  count = std::min(count, buffered_);
  cursor_ += count;
  buffered_ -= count;
}

}  // namespace zuv
