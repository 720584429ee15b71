// Scanning speed of the tag scanner on 1 MiB pages, each beside a plain
// memchr pass for "<" over the same bytes (the floor any scanner pays).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "support/character_source.h"
#include "tags/tag_scanner.h"

namespace {

constexpr size_t kPageSize = 1 << 20;

// Ordinary markup: paragraphs, links, lists, attributes; no zuv tags.
std::string PlainPage() {
  static const char* kBlock =
      "<div class=\"item\">\n  <h2 id=\"t\">A heading for this part</h2>\n"
      "  <p>Some ordinary text with a <a href=\"/path/to/page.html\" title=\"Go\">link</a>, "
      "a <b>bold</b> word and an <em>emphasis</em>; then more words to read, and a few more.</p>\n"
      "  <ul><li>one</li><li>two</li><li>three</li></ul>\n</div>\n";
  std::string page;
  while (page.size() < kPageSize) page += kBlock;
  page.resize(kPageSize);
  return page;
}

// Plain text with a zuv tag every 100 bytes, some of them in pairs.
std::string ZuvPage() {
  static const char* kBlock =
      "<p>Text around the tags, nothing else in it, just words and more words.</p>"
      "<zuvGet name=\"user\">"
      "<p>Another paragraph of ordinary text here, before the next tag comes up.</p>"
      "<zuvIf a=\"1\">"
      "<p>Inside a conditional block: plain words, then the closing tag of it.</p>"
      "</zuvIf>";
  std::string page;
  while (page.size() < kPageSize) page += kBlock;
  page.resize(kPageSize);
  return page;
}

void Scan(benchmark::State& state, const std::string& page) {
  zuv::ZUVString text(page.data(), uint32_t(page.size()));
  size_t tokens = 0;
  for (auto _ : state) {
    zuv::TagScanner scanner;
    zuv::StringCharacterSource source(text);
    scanner.ScanSource(&source);
    benchmark::DoNotOptimize(scanner.GetLastToken());
    tokens = 0;
    for (zuv::Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) ++tokens;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
  state.counters["tokens"] = double(tokens);
}

void Memchr(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    size_t count = 0;
    const char* p = page.data();
    const char* end = p + page.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
      ++count;
      ++p;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

void BM_ScanPlainHtml(benchmark::State& state) { Scan(state, PlainPage()); }
void BM_MemchrPlainHtml(benchmark::State& state) { Memchr(state, PlainPage()); }
void BM_ScanZuvEvery100Bytes(benchmark::State& state) { Scan(state, ZuvPage()); }
void BM_MemchrZuvEvery100Bytes(benchmark::State& state) { Memchr(state, ZuvPage()); }

// A page without any tag: plain text runs only.
void BM_ScanTagFree(benchmark::State& state) { Scan(state, std::string(kPageSize, 'x')); }
void BM_MemchrTagFree(benchmark::State& state) { Memchr(state, std::string(kPageSize, 'x')); }

BENCHMARK(BM_ScanPlainHtml);
BENCHMARK(BM_MemchrPlainHtml);
BENCHMARK(BM_ScanZuvEvery100Bytes);
BENCHMARK(BM_MemchrZuvEvery100Bytes);
BENCHMARK(BM_ScanTagFree);
BENCHMARK(BM_MemchrTagFree);

}  // namespace
