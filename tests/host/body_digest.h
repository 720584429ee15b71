// Test helper: a short fingerprint of a body (FNV-1a, 64 bits), so that a
// test can compare large bodies, and the extension's echoes of them, by a
// few hex digits.

#ifndef ZUV_TESTS_HOST_BODY_DIGEST_H_
#define ZUV_TESTS_HOST_BODY_DIGEST_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace zuv::testing {

inline uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// value as 16 lower-case hex digits.
inline std::string Hex(uint64_t value) {
  char text[32];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace zuv::testing

#endif  // ZUV_TESTS_HOST_BODY_DIGEST_H_
