/*
 * Draws 32-bit words from a ring of 250, rewriting each word as it is handed out. Both
 * constructors go through Seed, which fills the whole ring before the first draw. Next and Seed
 * hold the same mutex while they touch the ring and its index.
 */
#include "support/random_generator.h"

#include "core/hashed_name.h"
#include "support/date_time.h"

namespace zuv {

namespace {

constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 16807;
constexpr int64_t kQuotient = kModulus / kMultiplier;   // 127773
constexpr int64_t kRemainder = kModulus % kMultiplier;  // 2836

}  // namespace

RandomGenerator::RandomGenerator() { Seed(ClockSeed()); }

RandomGenerator::RandomGenerator(uint32_t seed) { Seed(seed); }

RandomGenerator& RandomGenerator::Shared() {
  static RandomGenerator shared;  // initialised once, thread-safely
  return shared;
}

uint32_t RandomGenerator::Next() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t tap = index_ + kTapDistance;
  if (tap >= kWordCount) tap -= kWordCount;
  words_[index_] ^= words_[tap];
  uint32_t result = words_[index_];
  if (++index_ == kWordCount) index_ = 0;
  return result;
}

uint32_t RandomGenerator::ClockSeed() {
  return HashedName::Hash(DateTime().GetStamp(), false);
}

uint32_t RandomGenerator::MinimalStandardStep(uint32_t value) {
  int64_t v = value;
  int64_t next = kMultiplier * (v % kQuotient) - kRemainder * (v / kQuotient);
  if (next <= 0) next += kModulus;
  return uint32_t(next);
}

void RandomGenerator::Seed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t value = seed;
  for (uint32_t& word : words_) {
    value = MinimalStandardStep(value);
    word = value;
  }
  // A step yields at most 31 bits, so the top bit of each word is still clear and is drawn here
  // from further steps.
  for (uint32_t& word : words_) {
    value = MinimalStandardStep(value);
    if (value > 0x40000000u) word |= 0x80000000u;
  }
  // Word 3 gets bit 31 set, word 10 loses bit 31 and gets bit 30, and so on to word 220, which
  // becomes 1. Their distinct leading bits make these 32 words independent.
  for (uint32_t k = 0; k < 32; ++k) {
    uint32_t bit = 0x80000000u >> k;
    uint32_t& word = words_[7 * k + 3];
    word = (word & (bit | (bit - 1))) | bit;
  }
  index_ = 0;
}

}  // namespace zuv
