// HashedName: a text with its 32-bit CRC hash, computed once. Two names are
// equal exactly when their hashes are equal (texts are not compared). Names
// that are looked up ignore case by hashing the lower-cased text.
#pragma once

#include <cstdint>
#include <functional>

#include "core/zuv_string.h"

namespace zuv {

class HashedName {
 public:
  HashedName() : hash_(Hash(TextPiece(), false)) {}
  // The text is kept as given; ignoreCase hashes its lower-cased copy.
  HashedName(const ZUVString& text, bool ignoreCase) : text_(text), hash_(Hash(text, ignoreCase)) {}

  const ZUVString& GetText() const { return text_; }
  uint32_t GetHash() const { return hash_; }
  bool operator==(const HashedName& other) const { return hash_ == other.hash_; }
  bool operator!=(const HashedName& other) const { return hash_ != other.hash_; }

  // Reflected CRC-32 (0xEDB88320), register starting at 0, complemented:
  // "" -> 0xFFFFFFFF, "abc" -> 0x359A672F.
  static uint32_t Hash(TextPiece bytes, bool ignoreCase);

 private:
  ZUVString text_;
  uint32_t hash_;
};

}  // namespace zuv

template <>
struct std::hash<zuv::HashedName> {
  size_t operator()(const zuv::HashedName& n) const noexcept { return n.GetHash(); }
};
