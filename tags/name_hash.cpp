#include "tags/name_hash.h"

#include <cstring>
#include <memory>

#include "core/hashed_name.h"

namespace zuv {

namespace {

// Names up to this long are remembered, in a few slots chosen by length
// and first and last byte; a slot holds the last name that fell into it.
constexpr uint32_t kMaxRemembered = 31;
constexpr uint32_t kSlots = 64;

struct Slot {
  uint8_t length = 0xFF;  // none
  char bytes[kMaxRemembered];
  uint32_t hash = 0;
};

}  // namespace

uint32_t NameHash(TextPiece name) {
  const uint32_t length = name.size();
  if (length == 0 || length > kMaxRemembered) return HashedName::Hash(name, true);
  // On the heap: the static thread-local storage of a library that is
  // loaded at run time is small.
  thread_local std::unique_ptr<Slot[]> owned;
  if (owned == nullptr) owned = std::make_unique<Slot[]>(kSlots);
  Slot* slots = owned.get();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(name.data());
  Slot& slot = slots[(length * 7u + bytes[0] * 3u + bytes[length - 1]) % kSlots];
  if (slot.length == length && std::memcmp(slot.bytes, bytes, length) == 0) return slot.hash;
  const uint32_t hash = HashedName::Hash(name, true);
  std::memcpy(slot.bytes, bytes, length);
  slot.length = uint8_t(length);
  slot.hash = hash;
  return hash;
}

}  // namespace zuv
