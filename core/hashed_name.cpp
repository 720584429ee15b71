#include "core/hashed_name.h"

#include <zlib.h>

namespace zuv {

// zlib complements the register before and after; seeding it with all ones
// makes the register start at 0, and the final complement is the one wanted.
uint32_t HashedName::Hash(TextPiece bytes, bool ignoreCase) {
  constexpr uLong kRegisterAtZero = 0xFFFFFFFFul;
  const auto* data = reinterpret_cast<const Bytef*>(bytes.view().data());
  uint32_t length = bytes.size();
  if (!ignoreCase || length == 0) return uint32_t(crc32(kRegisterAtZero, data, length));
  // The lower-cased copy is hashed in chunks; the CRC carries over.
  uLong crc = kRegisterAtZero;
  Bytef lowered[256];
  while (length > 0) {
    const uint32_t chunk = length < sizeof lowered ? length : uint32_t(sizeof lowered);
    for (uint32_t i = 0; i < chunk; ++i) lowered[i] = kLowerCaseMap[data[i]];
    crc = crc32(crc, lowered, chunk);
    data += chunk;
    length -= chunk;
  }
  return uint32_t(crc);
}

}  // namespace zuv
