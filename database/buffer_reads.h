// Reading the value buffers that cross the module boundary: 32-bit integers
// and doubles at any alignment, and texts counted or NUL-terminated. Used by
// the database and its back ends; REQUIRES: the buffer holds a value of the
// type read.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/zuv_string.h"
#include "database/field_types.h"

namespace zuv {

inline uint32_t ReadUnsigned(const void* buffer) {
  uint32_t value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

inline int32_t ReadSigned(const void* buffer) {
  int32_t value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

inline double ReadDouble(const void* buffer) {
  double value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// A text buffer: size bytes for a counted text, else up to its NUL.
inline ZUVString TextFromBuffer(const void* buffer, uint32_t size, uint32_t bufferType) {
  const char* bytes = static_cast<const char*>(buffer);
  if (bufferType == kBufferCountedText) return ZUVString(bytes, size);
  return ZUVString(bytes);
}

}  // namespace zuv
