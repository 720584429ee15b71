// ZUVBuffer: an owned byte block (data pointer and 32-bit size) allocated
// through the system's allocation function. Copying copies the bytes.
#pragma once

#include <cstdint>

namespace zuv {

class ZUVBuffer {
 public:
  // Options of Resize.
  static constexpr uint32_t kZeroFill = 1;
  static constexpr uint32_t kKeepContents = 2;

  ZUVBuffer() = default;
  // Over bytes the buffer does not own, for a block that is never resized
  // or destroyed (the shared empty text's).
  constexpr ZUVBuffer(uint8_t* bytes, uint32_t size) : data_(bytes), size_(size), allocated_(size) {}
  explicit ZUVBuffer(uint32_t size, uint32_t options = 0);
  ZUVBuffer(const ZUVBuffer& other);
  ZUVBuffer(ZUVBuffer&& other) noexcept;
  ZUVBuffer& operator=(const ZUVBuffer& other);
  ZUVBuffer& operator=(ZUVBuffer&& other) noexcept;
  ~ZUVBuffer();

  // A larger size allocates a new block (kZeroFill clears it, kKeepContents
  // copies the old bytes); a smaller size keeps the block. The size field
  // takes the new value in every case.
  void Resize(uint32_t size, uint32_t options = 0);

  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }
  uint32_t GetSize() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t allocated_ = 0;
};

}  // namespace zuv
