// RandomGenerator: an R250 shift-register generator of 32-bit words (250
// words and an index; each step XORs word[i] with word[(i + 103) mod 250]).
// Not a cryptographic generator: it supplies the random prefix of encrypted
// values. One shared instance per process (Shared); any thread may draw.
#pragma once

#include <cstdint>
#include <mutex>

namespace zuv {

class RandomGenerator {
 public:
  static constexpr uint32_t kWordCount = 250;
  static constexpr uint32_t kTapDistance = 103;

  // Seeded from the checksum of the current local time stamp.
  RandomGenerator();
  // Seeded from seed (see Seed).
  explicit RandomGenerator(uint32_t seed);
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  // The process's instance, created and clock-seeded on first use.
  static RandomGenerator& Shared();

  // The next word. Safe from any thread.
  uint32_t Next();

  // The seed the clock constructor uses: the HashedName hash (letter case
  // kept) of the 14-character stamp of the current local time.
  static uint32_t ClockSeed();
  // One step of the Park-Miller minimal-standard generator:
  // value * 16807 mod (2^31 - 1), by Schrage's method.
  static uint32_t MinimalStandardStep(uint32_t value);

 private:
  // Fills the words from seed and makes 32 of them linearly independent.
  void Seed(uint32_t seed);

  std::mutex mutex_;
  uint32_t words_[kWordCount];  // guarded by mutex_
  uint32_t index_ = 0;          // guarded by mutex_
};

}  // namespace zuv
