#include "core/zuv_string.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <type_traits>

#include "core/exceptions.h"

namespace zuv {

const uint8_t kUpperCaseMap[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

const uint8_t kLowerCaseMap[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

using Rep = ZUVString::Rep;

// Capacity for a content of length n: the next multiple of 32 above n.
uint32_t GrowthCapacity(uint64_t n) {
  uint64_t capacity = (n + 32) & ~uint64_t(31);
  if (capacity > 0xFFFFFFFFu) throw ZUVObject::MemoryAllocationFailure();
  return uint32_t(capacity);
}

char* DataOf(Rep* rep) { return rep->data; }

bool HasInlineStorage(Rep* rep) { return rep->data == reinterpret_cast<char*>(rep + 1); }

Rep* NewRep(uint32_t capacity) {
  void* block = Allocate(sizeof(Rep) + capacity);
  Rep* rep = new (block) Rep;
  rep->data = reinterpret_cast<char*>(rep + 1);
  rep->capacity = capacity;
  rep->data[0] = 0;
  return rep;
}

// Storage of its own for the representation (a block from Allocate of
// capacity bytes), in place of what it had.
void ReplaceStorage(Rep* rep, char* block, uint32_t capacity) {
  if (!HasInlineStorage(rep)) Release(rep->data);
  rep->data = block;
  rep->capacity = capacity;
}

void DeleteRep(Rep* rep) {
  if (!HasInlineStorage(rep)) Release(rep->data);
  rep->~Rep();
  Release(rep);
}

// The representation shared by every empty text: constant-initialized (so
// texts made during any static initialization find it), never counted and
// never destroyed. Its bytes are a zero-terminated empty content.
char emptyBytes[32] = {};
union EmptyRepHolder {
  constexpr EmptyRepHolder() : rep{emptyBytes, sizeof emptyBytes} {}
  ~EmptyRepHolder() {}
  Rep rep;
};
constinit EmptyRepHolder emptyRepHolder;

Rep* EmptyRep() { return ZUVString::kEmptyRep; }

void AddRef(Rep* rep) {
  if (rep != EmptyRep()) rep->references.fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference to a representation other than the empty one.
void DropShared(Rep* rep) {
  // A count of 1 means no other text can reach the representation.
  if (rep->references.load(std::memory_order_acquire) == 1 ||
      rep->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    DeleteRep(rep);
  }
}

void Unref(Rep* rep) {
  if (rep != EmptyRep()) DropShared(rep);
}

bool IsUnique(Rep* rep) {
  return rep != EmptyRep() && rep->references.load(std::memory_order_acquire) == 1;
}

Rep* RepFrom(const char* bytes, uint32_t length) {
  if (length == 0) return EmptyRep();
  Rep* rep = NewRep(GrowthCapacity(length));
  char* data = DataOf(rep);
  std::memcpy(data, bytes, length);
  data[length] = 0;
  rep->length = length;
  return rep;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Maps a byte for comparison: as it is, or through the upper-case map.
struct Exact {
  uint8_t operator()(uint8_t c) const { return c; }
};
struct Folded {
  uint8_t operator()(uint8_t c) const { return kUpperCaseMap[c]; }
};

// Whether n bytes agree under the map (memcmp when the map is exact).
template <typename Map>
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n, Map map) {
  if constexpr (std::is_same_v<Map, Exact>) {
    return std::memcmp(a, b, n) == 0;
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      if (map(a[i]) != map(b[i])) return false;
    }
    return true;
  }
}

// Horspool, forward: the lowest p in [0, w - n] where the needle matches
// text[p, p + n). The window is aligned on its last byte; runs of bytes that
// do not occur in the needle are crossed in whole needle lengths by an inner
// loop whose next address does not wait for the loaded byte.
// REQUIRES: 2 <= n <= w.
template <typename Map>
int64_t HorspoolForward(const uint8_t* text, uint32_t w, const uint8_t* needle, uint32_t n, Map map) {
  uint32_t skip[256];
  std::fill(skip, skip + 256, n);
  const uint32_t last = n - 1;
  for (uint32_t i = 0; i < last; ++i) skip[map(needle[i])] = last - i;
  // The needle's last byte stops the inner loop: a window may end here.
  const uint8_t lastByte = map(needle[last]);
  const uint32_t afterCheck = skip[lastByte];
  skip[lastByte] = 0;
  const uint64_t end = w;  // one past the last byte a window may end on
  uint64_t q = last;       // the window's last byte
  while (q < end) {
    uint32_t s;
    while ((s = skip[map(text[q])]) == n) {
      q += n;
      if (q >= end) return -1;
    }
    if (s != 0) {
      q += s;
      continue;
    }
    const uint64_t p = q - last;
    if (SameBytes(text + p, needle, last, map)) return int64_t(p);
    q += afterCheck;
  }
  return -1;
}

// Horspool, backwards: the highest p in [0, w - n] where the needle matches.
// The window is aligned on its first byte. REQUIRES: 2 <= n <= w.
template <typename Map>
int64_t HorspoolBackwards(const uint8_t* text, uint32_t w, const uint8_t* needle, uint32_t n, Map map) {
  uint32_t skip[256];
  std::fill(skip, skip + 256, n);
  for (uint32_t i = n - 1; i >= 1; --i) skip[map(needle[i])] = i;
  const uint8_t firstByte = map(needle[0]);
  const uint32_t afterCheck = skip[firstByte];
  skip[firstByte] = 0;
  int64_t p = int64_t(w) - n;
  while (p >= 0) {
    uint32_t s;
    while ((s = skip[map(text[p])]) == n) {
      p -= n;
      if (p < 0) return -1;
    }
    if (s != 0) {
      p -= s;
      continue;
    }
    if (SameBytes(text + p + 1, needle + 1, n - 1, map)) return p;
    p -= afterCheck;
  }
  return -1;
}

// Longer needles: Horspool on pairs of bytes. The shift table is indexed by a
// hash of the two bytes at the window's end (forward) or start (backwards),
// which in text over a small alphabet gives far longer shifts than single
// bytes do. Collisions only shorten shifts. Entry 0: the pair does not occur.
inline uint8_t PairHash(uint8_t a, uint8_t b) { return uint8_t((a << 3) ^ b); }
// The hash of bytes[0] and bytes[1]; exact pairs take one 16-bit load.
template <typename Map>
inline uint8_t PairAt(const uint8_t* bytes, Map map) {
  if constexpr (std::is_same_v<Map, Exact>) {
    uint16_t v;
    std::memcpy(&v, bytes, 2);  // little-endian: bytes[0] is the low byte
    return uint8_t((v << 3) ^ (v >> 8));
  } else {
    return PairHash(map(bytes[0]), map(bytes[1]));
  }
}
// Longer distances are cut to what a byte holds; a shorter shift is safe.
inline uint8_t PairEntry(uint32_t distance) { return uint8_t(distance < 254 ? distance + 1 : 255); }

template <typename Map>
int64_t PairHorspoolForward(const uint8_t* text, uint32_t w, const uint8_t* needle, uint32_t n, Map map) {
  // shift[h] = 1 + distance from the pair's second byte to the needle's end.
  uint8_t shift[256] = {};
  const uint32_t last = n - 1;
  for (uint32_t i = 1; i < last; ++i) shift[PairHash(map(needle[i - 1]), map(needle[i]))] = PairEntry(last - i);
  const uint8_t endHash = PairHash(map(needle[last - 1]), map(needle[last]));
  const uint32_t afterMatch = shift[endHash] != 0 ? shift[endHash] - 1 : last;
  shift[endHash] = 1;
  const uint64_t end = w;
  uint64_t q = last;
  while (q < end) {
    uint32_t s;
    while ((s = shift[PairAt(text + q - 1, map)]) == 0) {
      q += last;
      if (q >= end) return -1;
    }
    if (s > 1) {
      q += s - 1;
      continue;
    }
    const uint64_t p = q - last;
    if (SameBytes(text + p, needle, n, map)) return int64_t(p);
    q += afterMatch;
  }
  return -1;
}

template <typename Map>
int64_t PairHorspoolBackwards(const uint8_t* text, uint32_t w, const uint8_t* needle, uint32_t n, Map map) {
  // shift[h] = 1 + distance from the pair's first byte to the needle's start.
  uint8_t shift[256] = {};
  const uint32_t last = n - 1;
  for (uint32_t i = last - 1; i >= 1; --i) shift[PairHash(map(needle[i]), map(needle[i + 1]))] = PairEntry(i);
  const uint8_t startHash = PairHash(map(needle[0]), map(needle[1]));
  const uint32_t afterMatch = shift[startHash] != 0 ? shift[startHash] - 1 : last;
  shift[startHash] = 1;
  int64_t p = int64_t(w) - n;
  while (p >= 0) {
    uint32_t s;
    while ((s = shift[PairAt(text + p, map)]) == 0) {
      p -= last;
      if (p < 0) return -1;
    }
    if (s > 1) {
      p -= s - 1;
      continue;
    }
    if (SameBytes(text + p, needle, n, map)) return p;
    p -= afterMatch;
  }
  return -1;
}

// Long windows: before the hashed table, a set of every exact pair of bytes
// in the needle (65536 bits, in the first-level cache) says whether the
// pair at the window's end occurs in the needle at all. In binary data and
// in text almost no pair does, so nearly every probe moves by the whole
// needle length less one; only pairs that are present pay for the hashed
// shift. Ignoring case, the set holds every spelling of each pair, so the
// probe reads the text's bytes as they are. Building the set costs about as
// much as scanning a few kilobytes, hence the lower bound on the window.
constexpr uint32_t kPairSetWindow = 16 * 1024;

class PairSet {
 public:
  PairSet() { std::memset(words_, 0, sizeof words_); }
  PairSet(const PairSet&) = delete;
  PairSet& operator=(const PairSet&) = delete;

  // Adds the pair (a, b), the first byte at the lower address; with Folded,
  // both bytes are already upper case and every spelling is added.
  template <typename Map>
  void Add(uint8_t a, uint8_t b, Map) {
    if constexpr (std::is_same_v<Map, Exact>) {
      Set(a, b);
    } else {
      const uint8_t la = kLowerCaseMap[a];
      const uint8_t lb = kLowerCaseMap[b];
      Set(a, b);
      Set(la, b);
      Set(a, lb);
      Set(la, lb);
    }
  }
  // Whether the two bytes at the address form a pair that was added.
  bool Has(const uint8_t* bytes) const {
    uint16_t v;
    std::memcpy(&v, bytes, 2);  // little-endian: bytes[0] is the low byte
    return (words_[v >> 6] >> (v & 63)) & 1;
  }

 private:
  void Set(uint8_t a, uint8_t b) {
    const uint32_t v = uint32_t(a) | uint32_t(b) << 8;
    words_[v >> 6] |= uint64_t(1) << (v & 63);
  }
  uint64_t words_[65536 / 64];
};

template <typename Map>
int64_t PairSetForward(const uint8_t* text, uint32_t w, const uint8_t* needle, uint32_t n, Map map) {
  uint8_t shift[256] = {};
  PairSet present;
  const uint32_t last = n - 1;
  for (uint32_t i = 1; i <= last; ++i) {
    const uint8_t a = map(needle[i - 1]);
    const uint8_t b = map(needle[i]);
    present.Add(a, b, map);
    if (i < last) shift[PairHash(a, b)] = PairEntry(last - i);
  }
  const uint8_t endHash = PairHash(map(needle[last - 1]), map(needle[last]));
  const uint32_t afterMatch = shift[endHash] != 0 ? shift[endHash] - 1 : last;
  shift[endHash] = 1;
  const uint64_t end = w;
  uint64_t q = last;
  while (q < end) {
    // Two probes a round; a pair present in the needle ends the skipping.
    while (!present.Has(text + q - 1)) {
      q += last;
      if (q >= end) return -1;
      if (present.Has(text + q - 1)) break;
      q += last;
      if (q >= end) return -1;
    }
    const uint32_t s = shift[PairAt(text + q - 1, map)];
    if (s > 1) {
      q += s - 1;
      continue;
    }
    const uint64_t p = q - last;
    if (SameBytes(text + p, needle, n, map)) return int64_t(p);
    q += afterMatch;
  }
  return -1;
}

template <typename Map>
int64_t PairSetBackwards(const uint8_t* text, uint32_t w, const uint8_t* needle, uint32_t n, Map map) {
  uint8_t shift[256] = {};
  PairSet present;
  const uint32_t last = n - 1;
  for (uint32_t i = last - 1;; --i) {
    const uint8_t a = map(needle[i]);
    const uint8_t b = map(needle[i + 1]);
    present.Add(a, b, map);
    if (i == 0) break;
    shift[PairHash(a, b)] = PairEntry(i);
  }
  const uint8_t startHash = PairHash(map(needle[0]), map(needle[1]));
  const uint32_t afterMatch = shift[startHash] != 0 ? shift[startHash] - 1 : last;
  shift[startHash] = 1;
  int64_t p = int64_t(w) - n;
  while (p >= 0) {
    while (!present.Has(text + p)) {
      p -= last;
      if (p < 0) return -1;
      if (present.Has(text + p)) break;
      p -= last;
      if (p < 0) return -1;
    }
    const uint32_t s = shift[PairAt(text + p, map)];
    if (s > 1) {
      p -= s - 1;
      continue;
    }
    if (SameBytes(text + p, needle, n, map)) return p;
    p -= afterMatch;
  }
  return -1;
}

// Needles from this length on are searched by pairs.
constexpr uint32_t kPairSearchLength = 4;

// One-byte needles.
template <typename Map>
int64_t ByteForward(const uint8_t* text, uint32_t w, uint8_t c, Map map) {
  if constexpr (std::is_same_v<Map, Exact>) {
    const void* hit = std::memchr(text, c, w);
    return hit ? static_cast<const uint8_t*>(hit) - text : -1;
  } else {
    const uint8_t wanted = map(c);
    for (uint32_t i = 0; i < w; ++i) {
      if (map(text[i]) == wanted) return i;
    }
    return -1;
  }
}

template <typename Map>
int64_t ByteBackwards(const uint8_t* text, uint32_t w, uint8_t c, Map map) {
  if constexpr (std::is_same_v<Map, Exact>) {
    const void* hit = memrchr(text, c, w);
    return hit ? static_cast<const uint8_t*>(hit) - text : -1;
  } else {
    const uint8_t wanted = map(c);
    for (uint32_t i = w; i > 0; --i) {
      if (map(text[i - 1]) == wanted) return i - 1;
    }
    return -1;
  }
}

template <typename Map>
int64_t Search(const uint8_t* window, uint32_t w, const uint8_t* needle, uint32_t n, bool backwards, Map map) {
  if (n == 1) return backwards ? ByteBackwards(window, w, needle[0], map) : ByteForward(window, w, needle[0], map);
  if (n < kPairSearchLength) {
    return backwards ? HorspoolBackwards(window, w, needle, n, map) : HorspoolForward(window, w, needle, n, map);
  }
  if (w >= kPairSetWindow) {
    return backwards ? PairSetBackwards(window, w, needle, n, map) : PairSetForward(window, w, needle, n, map);
  }
  return backwards ? PairHorspoolBackwards(window, w, needle, n, map) : PairHorspoolForward(window, w, needle, n, map);
}

template <typename Map>
bool EqualsMapped(const char* a, uint32_t aLength, TextPiece b, Map map) {
  if (aLength != b.size()) return false;
  if constexpr (std::is_same_v<Map, Exact>) {
    return std::memcmp(a, b.data(), aLength) == 0;
  } else {
    return SameBytes(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b.data()), aLength, map);
  }
}

// Which bytes of a zero-terminated set.
struct ByteSet {
  explicit ByteSet(const char* set) {
    if (set == nullptr) return;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(set); *p != 0; ++p) member[*p] = true;
  }
  bool member[256] = {};
};

constexpr const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

// ---- construction ---------------------------------------------------------

constinit ZUVString::Rep* const ZUVString::kEmptyRep = &emptyRepHolder.rep;

void ZUVString::UnrefShared(Rep* rep) { DropShared(rep); }

ZUVString::ZUVString(const char* text)
    : rep_(text == nullptr ? EmptyRep() : RepFrom(text, uint32_t(std::strlen(text)))) {}

ZUVString::ZUVString(const char* bytes, uint32_t length)
    : rep_(bytes == nullptr ? EmptyRep() : RepFrom(bytes, length)) {}

ZUVString::ZUVString(char c) : rep_(RepFrom(&c, 1)) {}

ZUVString::ZUVString(bool value) : rep_(value ? RepFrom("yes", 3) : RepFrom("no", 2)) {}

ZUVString::ZUVString(TextPiece piece) : rep_(RepFrom(piece.data(), piece.size())) {}

ZUVString::ZUVString(const ZUVString& other) : rep_(other.rep_) { AddRef(rep_); }

ZUVString::ZUVString(ZUVString&& other) noexcept : rep_(other.rep_) { other.rep_ = EmptyRep(); }

ZUVString& ZUVString::operator=(const ZUVString& other) {
  AddRef(other.rep_);
  Unref(rep_);
  rep_ = other.rep_;
  return *this;
}

ZUVString& ZUVString::operator=(ZUVString&& other) noexcept {
  std::swap(rep_, other.rep_);
  return *this;
}

// ---- representation -------------------------------------------------------

char* ZUVString::Prepare(uint32_t length, uint32_t keep) {
  Rep* rep = rep_;
  if (IsUnique(rep)) {
    if (length >= rep->capacity) {
      const uint32_t capacity = GrowthCapacity(length);
      char* grown = static_cast<char*>(Allocate(capacity));
      std::memcpy(grown, rep->data, Min(rep->length, keep));
      ReplaceStorage(rep, grown, capacity);
    }
    return DataOf(rep);
  }
  Rep* fresh = NewRep(GrowthCapacity(length));
  const uint32_t kept = Min(Min(rep->length, keep), length);
  std::memcpy(DataOf(fresh), DataOf(rep), kept);
  fresh->length = kept;
  rep_ = fresh;
  Unref(rep);
  return DataOf(fresh);
}

void ZUVString::MakeUnique(uint32_t capacity) {
  const uint32_t length = rep_->length;
  Prepare(std::max(capacity == 0 ? 0 : capacity - 1, length), length);
}

bool ZUVString::Aliases(TextPiece piece) const {
  const char* begin = DataOf(rep_);
  const char* end = begin + rep_->capacity;
  return piece.size() > 0 && std::less_equal<const char*>()(begin, piece.data()) &&
         std::less<const char*>()(piece.data(), end);
}

// ---- content --------------------------------------------------------------

void ZUVString::Assign(TextPiece content) {
  if (Aliases(content)) {
    ZUVString copy(content);
    *this = std::move(copy);
    return;
  }
  const uint32_t n = content.size();
  if (n == 0) {
    Clear();
    return;
  }
  char* data = Prepare(n, 0);
  std::memcpy(data, content.data(), n);
  data[n] = 0;
  rep_->length = n;
}

bool ZUVString::IsUnshared() const { return IsUnique(rep_); }

void ZUVString::Clear() {
  Unref(rep_);
  rep_ = EmptyRep();
}


void ZUVString::SetChar(uint32_t index, char c) {
  const uint32_t length = rep_->length;
  if (index >= length) return;
  Prepare(length, length)[index] = c;
}

void ZUVString::SetLength(uint32_t length) {
  char* data = Prepare(length, length);
  data[length] = 0;
  rep_->length = length;
}

void ZUVString::Reserve(uint32_t capacity) {
  const uint32_t length = rep_->length;
  Prepare(std::max(capacity, length), length);
}

char* ZUVString::BeginDirectWrite(uint32_t size) {
  if (rep_->directWrite) return nullptr;
  SetLength(size);
  rep_->directWrite = true;
  return DataOf(rep_);
}

void ZUVString::EndDirectWrite(int32_t length) {
  Rep* rep = rep_;
  if (!rep->directWrite) return;
  rep->directWrite = false;
  const uint32_t limit = rep->capacity - 1;
  const uint32_t n = length < 0 ? uint32_t(strnlen(DataOf(rep), limit)) : Min(uint32_t(length), limit);
  if (IsUnique(rep)) {
    DataOf(rep)[n] = 0;
    rep->length = n;
  } else {
    ZUVString written(DataOf(rep), n);
    *this = std::move(written);
  }
}

uint32_t ZUVString::CopyTo(char* buffer, uint32_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  const uint32_t n = Min(rep_->length, size - 1);
  std::memcpy(buffer, DataOf(rep_), n);
  buffer[n] = 0;
  return n;
}

void ZUVString::Append(TextPiece content) {
  const uint32_t n = content.size();
  if (n == 0) return;
  if (Aliases(content)) {
    ZUVString copy(content);
    Append(copy);
    return;
  }
  const uint32_t length = rep_->length;
  const uint64_t total = uint64_t(length) + n;
  if (total >= 0xFFFFFFFFu) throw ZUVObject::MemoryAllocationFailure();
  char* data = Prepare(uint32_t(total), length);
  std::memcpy(data + length, content.data(), n);
  data[total] = 0;
  rep_->length = uint32_t(total);
}

void ZUVString::Insert(TextPiece content, uint32_t position) {
  if (position >= rep_->length) {
    Append(content);
  } else {
    ReplaceRange(position, 0, content);
  }
}

void ZUVString::Prepend(TextPiece content) { Insert(content, 0); }

int32_t ZUVString::ReplaceRange(uint32_t position, uint32_t length, TextPiece content) {
  Rep* rep = rep_;
  const uint32_t oldLength = rep->length;
  if (position >= oldLength) return 0;
  if (Aliases(content)) {
    ZUVString copy(content);
    return ReplaceRange(position, length, copy);
  }
  const uint32_t cut = Min(length, oldLength - position);
  const uint32_t m = content.size();
  const uint32_t tail = oldLength - position - cut;
  const uint64_t newLength = uint64_t(oldLength) - cut + m;
  if (newLength >= 0xFFFFFFFFu) throw ZUVObject::MemoryAllocationFailure();
  if (IsUnique(rep) && newLength < rep->capacity) {
    char* data = DataOf(rep);
    std::memmove(data + position + m, data + position + cut, tail);
    std::memcpy(data + position, content.data(), m);
    data[newLength] = 0;
    rep->length = uint32_t(newLength);
  } else if (newLength == 0) {
    Clear();
  } else {
    // Assemble the new content in fresh storage.
    const uint32_t capacity = GrowthCapacity(newLength);
    const bool unique = IsUnique(rep);
    Rep* fresh = unique ? nullptr : NewRep(capacity);
    char* data = unique ? static_cast<char*>(Allocate(capacity)) : DataOf(fresh);
    const char* old = DataOf(rep);
    std::memcpy(data, old, position);
    std::memcpy(data + position, content.data(), m);
    std::memcpy(data + position + m, old + position + cut, tail);
    data[newLength] = 0;
    if (unique) {
      ReplaceStorage(rep, data, capacity);
      rep->length = uint32_t(newLength);
    } else {
      fresh->length = uint32_t(newLength);
      rep_ = fresh;
      Unref(rep);
    }
  }
  return int32_t(int64_t(m) - int64_t(cut));
}

void ZUVString::Remove(uint32_t position, uint32_t length) { ReplaceRange(position, length, TextPiece()); }

void ZUVString::Extract(uint32_t position, uint32_t length, ZUVString* out) {
  ZUVString removed = Substring(position, length);
  Remove(position, length);
  if (out != nullptr) *out = std::move(removed);
}

ZUVString ZUVString::Substring(uint32_t position, uint32_t length) const {
  const uint32_t total = rep_->length;
  if (position >= total) return ZUVString();
  const uint32_t n = Min(length, total - position);
  if (position == 0 && n == total) return *this;
  return ZUVString(DataOf(rep_) + position, n);
}

// ---- search and comparison ------------------------------------------------

bool ZUVString::Find(TextPiece needle, uint32_t start, uint32_t range, uint32_t options,
                     uint32_t* position) const {
  const uint32_t n = needle.size();
  const uint32_t length = rep_->length;
  if (n == 0 || length == 0) return false;
  const bool backwards = (options & kBackwards) != 0;
  uint32_t begin;
  uint32_t w;
  if (backwards) {
    if (start > length - 1) start = length - 1;
    if (range > start + 1) range = start + 1;
    begin = start + 1 - range;
    w = range;
  } else {
    if (start >= length) return false;
    begin = start;
    w = Min(range, length - start);
  }
  if (w < n) return false;
  const uint8_t* window = reinterpret_cast<const uint8_t*>(DataOf(rep_)) + begin;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(needle.data());
  const int64_t hit = (options & kIgnoreCase) != 0 ? Search(window, w, bytes, n, backwards, Folded())
                                                   : Search(window, w, bytes, n, backwards, Exact());
  if (hit < 0) return false;
  if (position != nullptr) *position = begin + uint32_t(hit);
  return true;
}

bool ZUVString::StartsWith(TextPiece needle, bool ignoreCase) const {
  const uint32_t n = needle.size();
  if (n == 0 || n > rep_->length) return false;
  return ignoreCase ? EqualsMapped(DataOf(rep_), n, needle, Folded()) : EqualsMapped(DataOf(rep_), n, needle, Exact());
}

bool ZUVString::EndsWith(TextPiece needle, bool ignoreCase) const {
  const uint32_t n = needle.size();
  const uint32_t length = rep_->length;
  if (n == 0 || n > length) return false;
  const char* tail = DataOf(rep_) + length - n;
  return ignoreCase ? EqualsMapped(tail, n, needle, Folded()) : EqualsMapped(tail, n, needle, Exact());
}

FourCharCode ZUVString::Compare(TextPiece other, bool ignoreCase) const {
  const uint32_t length = rep_->length;
  if (other.data() == DataOf(rep_) && other.size() == length) return kEqual;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(DataOf(rep_));
  const uint8_t* b = reinterpret_cast<const uint8_t*>(other.data());
  const uint32_t n = Min(length, other.size());
  for (uint32_t i = 0; i < n; ++i) {
    const int8_t x = int8_t(ignoreCase ? kUpperCaseMap[a[i]] : a[i]);
    const int8_t y = int8_t(ignoreCase ? kUpperCaseMap[b[i]] : b[i]);
    if (x != y) return x < y ? kLess : kGreater;
  }
  if (length == other.size()) return kEqual;
  return length < other.size() ? kLess : kGreater;
}

bool ZUVString::Equals(TextPiece other) const { return EqualsMapped(DataOf(rep_), rep_->length, other, Exact()); }

bool ZUVString::EqualsIgnoreCase(TextPiece other) const {
  return EqualsMapped(DataOf(rep_), rep_->length, other, Folded());
}

bool ZUVString::IsTrue() const {
  for (const char* word : {"true", "t", "yes", "y", "on", "1"}) {
    if (EqualsIgnoreCase(word)) return true;
  }
  return false;
}

uint32_t ZUVString::ReplaceAll(TextPiece needle, TextPiece replacement, uint32_t options) {
  if (needle.empty()) return 0;
  ZUVString needleCopy;
  ZUVString replacementCopy;
  if (Aliases(needle)) {
    needleCopy.Assign(needle);
    needle = needleCopy;
  }
  if (Aliases(replacement)) {
    replacementCopy.Assign(replacement);
    replacement = replacementCopy;
  }
  const uint32_t findOptions = options & (kIgnoreCase | kBackwards);
  // Searching again inside a replacement that itself holds the needle would
  // never end; such a replacement is passed over as without the option.
  uint32_t inside = 0;
  const bool rescan = (options & kRescanReplacement) != 0 &&
                      !ZUVString(replacement).Find(needle, 0, kToEnd, options & kIgnoreCase, &inside);
  const uint32_t n = needle.size();
  const uint32_t m = replacement.size();
  uint32_t count = 0;
  uint32_t found = 0;
  if ((options & kBackwards) == 0) {
    uint32_t start = 0;
    while (Find(needle, start, kToEnd, findOptions, &found)) {
      ReplaceRange(found, n, replacement);
      ++count;
      start = rescan ? found : found + m;
    }
  } else {
    // The search window ends at start; it moves towards the beginning.
    uint32_t start = kToEnd;
    while (Find(needle, start, kToEnd, findOptions, &found)) {
      ReplaceRange(found, n, replacement);
      ++count;
      const uint64_t next = rescan ? uint64_t(found) + m : found;
      if (next == 0) break;
      start = uint32_t(next - 1);
    }
  }
  return count;
}

// ---- trimming -------------------------------------------------------------

uint32_t ZUVString::Trim(const char* set) {
  const uint32_t trailing = TrimTrailing(set);
  return trailing + TrimLeading(set);
}

uint32_t ZUVString::TrimLeading(const char* set) {
  const ByteSet bytes(set);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(DataOf(rep_));
  const uint32_t length = rep_->length;
  uint32_t count = 0;
  while (count < length && bytes.member[data[count]]) ++count;
  RemoveFirst(count);
  return count;
}

uint32_t ZUVString::TrimTrailing(const char* set) {
  const ByteSet bytes(set);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(DataOf(rep_));
  const uint32_t length = rep_->length;
  uint32_t count = 0;
  while (count < length && bytes.member[data[length - 1 - count]]) ++count;
  RemoveLast(count);
  return count;
}

uint32_t ZUVString::TrimLeadingChar(char c, uint32_t maximum) {
  const char* data = DataOf(rep_);
  const uint32_t limit = Min(maximum, rep_->length);
  uint32_t count = 0;
  while (count < limit && data[count] == c) ++count;
  RemoveFirst(count);
  return count;
}

uint32_t ZUVString::TrimTrailingChar(char c, uint32_t maximum) {
  const char* data = DataOf(rep_);
  const uint32_t length = rep_->length;
  const uint32_t limit = Min(maximum, length);
  uint32_t count = 0;
  while (count < limit && data[length - 1 - count] == c) ++count;
  RemoveLast(count);
  return count;
}

void ZUVString::RemoveFirst(uint32_t count) {
  if (count > 0) Remove(0, count);
}

void ZUVString::RemoveLast(uint32_t count) {
  const uint32_t length = rep_->length;
  if (count == 0 || length == 0) return;
  if (count >= length) {
    Clear();
    return;
  }
  SetLength(length - count);
}

// ---- case and order -------------------------------------------------------

namespace {

void MapRange(ZUVString* text, uint32_t position, uint32_t length, const uint8_t (&map)[256]) {
  const uint32_t total = text->GetLength();
  if (position >= total) return;
  const uint32_t end = position + Min(length, total - position);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text->GetCString());
  uint32_t first = position;
  while (first < end && map[data[first]] == data[first]) ++first;
  if (first == end) return;  // nothing changes: stay shared
  text->SetChar(first, char(map[data[first]]));
  // SetChar made the representation unshared; rewrite the rest in place.
  uint8_t* writable = reinterpret_cast<uint8_t*>(const_cast<char*>(text->GetCString()));
  for (uint32_t i = first + 1; i < end; ++i) writable[i] = map[writable[i]];
}

}  // namespace

ZUVString& ZUVString::ToUpper() { return ToUpper(0, kToEnd); }

ZUVString& ZUVString::ToUpper(uint32_t position, uint32_t length) {
  MapRange(this, position, length, kUpperCaseMap);
  return *this;
}

ZUVString& ZUVString::ToLower() { return ToLower(0, kToEnd); }

ZUVString& ZUVString::ToLower(uint32_t position, uint32_t length) {
  MapRange(this, position, length, kLowerCaseMap);
  return *this;
}

void ZUVString::Reverse() {
  const uint32_t length = rep_->length;
  if (length < 2) return;
  char* data = Prepare(length, length);
  std::reverse(data, data + length);
}

// ---- numbers --------------------------------------------------------------

ZUVString ZUVString::FromUnsigned(uint64_t value, uint32_t radix, uint32_t minimumDigits) {
  // Radix 1 has no positional digits; it is refused like 0.
  if (radix < 2 || radix > 36) return ZUVString();
  char digits[64];
  uint32_t count = 0;
  do {
    digits[count++] = kDigits[value % radix];
    value /= radix;
  } while (value != 0);
  const uint32_t width = std::max(count, std::max(minimumDigits, 1u));
  ZUVString text;
  char* data = text.BeginDirectWrite(width);
  const uint32_t padding = width - count;
  std::memset(data, '0', padding);
  for (uint32_t i = 0; i < count; ++i) data[padding + i] = digits[count - 1 - i];
  text.EndDirectWrite(int32_t(width));
  return text;
}

ZUVString ZUVString::FromSigned(int64_t value, uint32_t radix, uint32_t minimumDigits) {
  if (value >= 0) return FromUnsigned(uint64_t(value), radix, minimumDigits);
  ZUVString magnitude = FromUnsigned(0 - uint64_t(value), radix, minimumDigits);
  if (magnitude.IsEmpty()) return magnitude;
  magnitude.Prepend('-');
  return magnitude;
}

ZUVString ZUVString::FromReal(double value, uint32_t decimals) {
  char format[24];
  std::snprintf(format, sizeof format, "%%*.%uf", unsigned(decimals));
  char small[128];
  const int n = std::snprintf(small, sizeof small, format, 4, value);
  if (n < 0) return ZUVString();
  if (size_t(n) < sizeof small) return ZUVString(small, uint32_t(n));
  ZUVString text;
  char* data = text.BeginDirectWrite(uint32_t(n));
  std::snprintf(data, size_t(n) + 1, format, 4, value);
  text.EndDirectWrite(n);
  return text;
}

int32_t ZUVString::ToInteger(uint32_t radix) const {
  if (radix > 36) return 0;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(DataOf(rep_));
  const ByteSet space(kWhitespace);
  uint32_t begin = 0;
  uint32_t end = rep_->length;
  while (begin < end && space.member[data[begin]]) ++begin;
  while (end > begin && space.member[data[end - 1]]) --end;
  if (begin == end) return 0;
  const bool negative = data[begin] == '-';
  if (data[begin] == '-' || data[begin] == '+') ++begin;
  uint32_t result = 0;
  for (uint32_t i = begin; i < end; ++i) {
    const uint8_t c = kUpperCaseMap[data[i]];
    uint32_t digit;
    if (radix == 10 && c == ',') continue;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (radix != 10 && c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= radix) break;
    result = result * radix + digit;
  }
  return int32_t(negative ? 0u - result : result);
}

double ZUVString::ToReal() const { return std::strtod(DataOf(rep_), nullptr); }

// ---- free operators -------------------------------------------------------

bool operator==(const ZUVString& a, const ZUVString& b) {
  return a.SharesRepresentationWith(b) || a.Equals(b);
}

ZUVString operator+(const ZUVString& a, TextPiece b) {
  ZUVString sum;
  sum.Reserve(a.GetLength() + b.size());
  sum.Append(a);
  sum.Append(b);
  return sum;
}

std::ostream& operator<<(std::ostream& out, const ZUVString& text) { return out << text.View(); }

}  // namespace zuv
