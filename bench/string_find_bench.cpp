// ZUVString::Find against glibc memmem over 1 MiB texts, with needles of 4,
// 16 and 72 bytes (the last shaped like a multipart delimiter). The needle
// sits at the very end, so every run scans the whole text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "core/zuv_string.h"

namespace {

constexpr size_t kTextSize = 1 << 20;

enum class Filler { kBinary, kText };

std::string Needle(size_t length) {
  std::string boundary = "\r\n--";
  boundary += "----WebKitFormBoundary";
  std::mt19937 random(7);
  const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  while (boundary.size() < length) boundary += alnum[random() % 62];
  boundary.resize(length);
  return boundary;
}

// Binary: uniformly random bytes (an uploaded image). Text: words of letters
// and digits with spaces and line ends (an uploaded document).
std::string Haystack(Filler filler, const std::string& needle, size_t size = kTextSize) {
  std::mt19937 random(42);
  std::string text;
  text.reserve(size + needle.size());
  const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  while (text.size() < size) {
    if (filler == Filler::kBinary) {
      text += char(random() & 0xFF);
    } else {
      const uint32_t r = random() % 100;
      text += r < 12 ? ' ' : r < 14 ? '\n' : alnum[random() % 62];
    }
  }
  // Keep every earlier occurrence out, so the match is the one at the end.
  for (const void* hit; (hit = memmem(text.data(), text.size(), needle.data(), needle.size())) != nullptr;) {
    text[static_cast<const char*>(hit) - text.data()] ^= 0x55;
  }
  text += needle;
  return text;
}

void BM_ZUVStringFind(benchmark::State& state, Filler filler) {
  const std::string needle = Needle(size_t(state.range(0)));
  const std::string haystack = Haystack(filler, needle);
  const zuv::ZUVString text{zuv::TextPiece(haystack)};
  const zuv::ZUVString pattern{zuv::TextPiece(needle)};
  uint32_t position = 0;
  for (auto _ : state) {
    const bool found = text.Find(pattern, 0, zuv::kToEnd, 0, &position);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(position);
  }
  if (position != kTextSize) state.SkipWithError("wrong position");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack.size()));
}

void BM_Memmem(benchmark::State& state, Filler filler) {
  const std::string needle = Needle(size_t(state.range(0)));
  const std::string haystack = Haystack(filler, needle);
  const void* hit = nullptr;
  for (auto _ : state) {
    hit = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    benchmark::DoNotOptimize(hit);
  }
  if (static_cast<const char*>(hit) != haystack.data() + kTextSize) state.SkipWithError("wrong position");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack.size()));
}

void BM_ZUVStringFindBackwards(benchmark::State& state, Filler filler) {
  const std::string needle = Needle(size_t(state.range(0)));
  std::string haystack = Haystack(filler, needle);
  haystack = needle + haystack.substr(0, kTextSize);  // the match at the very start
  const zuv::ZUVString text{zuv::TextPiece(haystack)};
  uint32_t position = 1;
  for (auto _ : state) {
    const bool found = text.Find(needle, zuv::kToEnd, zuv::kToEnd, zuv::kBackwards, &position);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(position);
  }
  if (position != 0) state.SkipWithError("wrong position");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack.size()));
}

// Short texts (a small form field, a header block) pay for setting up the
// search on every call: text size in bytes, needle of 72 bytes.
void BM_ZUVStringFindShort(benchmark::State& state) {
  const std::string needle = Needle(72);
  const size_t size = size_t(state.range(0));
  const std::string haystack = Haystack(Filler::kText, needle, size);
  const zuv::ZUVString text{zuv::TextPiece(haystack)};
  const zuv::ZUVString pattern{zuv::TextPiece(needle)};
  uint32_t position = 0;
  for (auto _ : state) {
    const bool found = text.Find(pattern, 0, zuv::kToEnd, 0, &position);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(position);
  }
  if (position != size) state.SkipWithError("wrong position");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack.size()));
}

void BM_MemmemShort(benchmark::State& state) {
  const std::string needle = Needle(72);
  const size_t size = size_t(state.range(0));
  const std::string haystack = Haystack(Filler::kText, needle, size);
  const void* hit = nullptr;
  for (auto _ : state) {
    hit = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    benchmark::DoNotOptimize(hit);
  }
  if (static_cast<const char*>(hit) != haystack.data() + size) state.SkipWithError("wrong position");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack.size()));
}

BENCHMARK_CAPTURE(BM_ZUVStringFind, binary, Filler::kBinary)->Arg(4)->Arg(16)->Arg(72);
BENCHMARK_CAPTURE(BM_Memmem, binary, Filler::kBinary)->Arg(4)->Arg(16)->Arg(72);
BENCHMARK_CAPTURE(BM_ZUVStringFind, text, Filler::kText)->Arg(4)->Arg(16)->Arg(72);
BENCHMARK_CAPTURE(BM_Memmem, text, Filler::kText)->Arg(4)->Arg(16)->Arg(72);
BENCHMARK_CAPTURE(BM_ZUVStringFindBackwards, text, Filler::kText)->Arg(72);
BENCHMARK(BM_ZUVStringFindShort)->Arg(2 * 1024)->Arg(16 * 1024 - 73)->Arg(16 * 1024)->Arg(64 * 1024);
BENCHMARK(BM_MemmemShort)->Arg(2 * 1024)->Arg(16 * 1024 - 73)->Arg(16 * 1024)->Arg(64 * 1024);

}  // namespace
