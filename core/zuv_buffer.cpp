/*
 * Owns a heap block whose capacity, allocated_, may exceed the size in use. Resize replaces the
 * block only to grow beyond that capacity; moves hand it over and leave the source empty.
 */
#include "core/zuv_buffer.h"

#include <cstring>
#include <utility>

#include "core/exceptions.h"

namespace zuv {

ZUVBuffer::ZUVBuffer(uint32_t size, uint32_t options) { Resize(size, options); }

ZUVBuffer::ZUVBuffer(const ZUVBuffer& other) {
  if (other.size_ > 0) {
    // Takes the size in use, not the capacity, so a copy carries no slack.
    data_ = static_cast<uint8_t*>(Allocate(other.size_));
    allocated_ = other.size_;
    size_ = other.size_;
    std::memcpy(data_, other.data_, size_);
  }
}

ZUVBuffer::ZUVBuffer(ZUVBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      allocated_(std::exchange(other.allocated_, 0)) {}

ZUVBuffer& ZUVBuffer::operator=(const ZUVBuffer& other) {
  if (this != &other) {
    // Copying first means that a failed allocation leaves this buffer unchanged.
    ZUVBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ZUVBuffer& ZUVBuffer::operator=(ZUVBuffer&& other) noexcept {
  if (this != &other) {
    Release(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
  }
  return *this;
}

ZUVBuffer::~ZUVBuffer() { Release(data_); }

void ZUVBuffer::Resize(uint32_t size, uint32_t options) {
  if (size > allocated_) {
    // Allocated before the old block is released, since its bytes may still be copied and Allocate
    // may throw.
    uint8_t* block = static_cast<uint8_t*>(Allocate(size));
    uint32_t kept = 0;
    if ((options & kKeepContents) != 0 && data_ != nullptr) {
      kept = size_ < size ? size_ : size;
      std::memcpy(block, data_, kept);
    }
    if ((options & kZeroFill) != 0) std::memset(block + kept, 0, size - kept);
    Release(data_);
    data_ = block;
    allocated_ = size;
  } else if (size > size_ && (options & kZeroFill) != 0) {
    // The block is large enough already; it must read as a fresh block would.
    uint32_t kept = (options & kKeepContents) != 0 ? size_ : 0;
    // Shrunk from 100 bytes to 10 and grown to 50, the buffer still holds old bytes: 10 to 49 are
    // cleared, or 0 to 49 without kKeepContents.
    std::memset(data_ + kept, 0, size - kept);
  }
  size_ = size;
}

}  // namespace zuv
