/*
 * Checks the random generator against an independent model. ReferenceWords builds the 250 seeded
 * words, and the draw test advances them in step with a real generator, so a wrong seed word or
 * tap shows up at a known draw. The clock test swaps in a fixed clock and puts the old one back
 * before it compares.
 */
#include "support/random_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/hashed_name.h"
#include "support/date_time.h"

namespace zuv {
namespace {

// The generator state as described, computed with plain 64-bit arithmetic.
std::vector<uint32_t> ReferenceWords(uint32_t seed) {
  std::vector<uint32_t> words(250);
  uint64_t value = seed;
  auto step = [&value] {
    value = value * 16807 % 2147483647;
    return uint32_t(value);
  };
  for (uint32_t& word : words) word = step();
  // The first pass yields values below 2^31, so bit 31 is still clear here; a second run of 250
  // steps decides it.
  for (uint32_t& word : words) {
    if (step() > (1u << 30)) word |= 0x80000000u;
  }
  for (int k = 0; k < 32; ++k) {
    uint32_t bit = 0x80000000u >> k;
    // Word 7k+3 gets bit 31-k as its highest set bit, so these 32 words are linearly independent.
    // For k = 31 the index is 220, inside the 250 words.
    words[7 * k + 3] = (words[7 * k + 3] & (0xFFFFFFFFu >> k)) | bit;
  }
  return words;
}

TEST(RandomGeneratorTest, MinimalStandardStepMatchesTheKnownSequence) {
  uint32_t value = 1;
  EXPECT_EQ(value = RandomGenerator::MinimalStandardStep(value), 16807u);
  EXPECT_EQ(value = RandomGenerator::MinimalStandardStep(value), 282475249u);
  EXPECT_EQ(value = RandomGenerator::MinimalStandardStep(value), 1622650073u);
  value = 1;
  for (int i = 0; i < 10000; ++i) value = RandomGenerator::MinimalStandardStep(value);
  EXPECT_EQ(value, 1043618065u);  // Park and Miller's published check value
}

TEST(RandomGeneratorTest, DrawsFollowTheShiftRegisterFromTheSeededWords) {
  const uint32_t seeds[] = {1, 20010307, 0x9E3779B9u};
  for (uint32_t seed : seeds) {
    std::vector<uint32_t> words = ReferenceWords(seed);
    RandomGenerator generator(seed);
    size_t index = 0;
    for (int draw = 0; draw < 1000; ++draw) {
      words[index] ^= words[(index + 103) % 250];
      ASSERT_EQ(generator.Next(), words[index]) << "seed " << seed << " draw " << draw;
      index = (index + 1) % 250;
    }
  }
}

TEST(RandomGeneratorTest, ClockSeedIsTheHashOfTheLocalStamp) {
  ManualDateTimeClock clock;
  clock.Set(DateTime::FromCalendar(3, 7, 2001, 14, 5, 9));
  DateTimeClock* previous = SetDateTimeClock(&clock);
  uint32_t seed = RandomGenerator::ClockSeed();
  RandomGenerator fromClock;
  SetDateTimeClock(previous);

  EXPECT_EQ(seed, HashedName::Hash("20010307140509", false));
  RandomGenerator fromSeed(seed);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(fromClock.Next(), fromSeed.Next()) << i;
}

}  // namespace
}  // namespace zuv
