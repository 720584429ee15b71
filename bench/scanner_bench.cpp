// Scanning speed of the tag scanner on 1 MiB pages, each beside a plain
// memchr pass for "<" over the same bytes (the floor any scanner pays), and
// the tag processor over the same pages with a host of two trivial tags, and
// over a 10 KiB page with 100 built-in tags.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "support/character_source.h"
#include "tags/tag_handler.h"
#include "tags/tag_processor.h"
#include "tags/tag_processor_host.h"
#include "tags/tag_scanner.h"
#include "tags/zuv_tag_call.h"

namespace {

// 1,048,576 bytes. Every page except the one from BuiltInTagsPage has exactly this length, so
// their byte rates compare directly.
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
  // The loop stops at the first whole block at or past the page size, and this cuts the excess, so
  // the page may end in the middle of an element.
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
  // The cut can fall inside a tag or between a zuvIf and its closing tag, so the page need not end
  // with balanced tags.
  page.resize(kPageSize);
  return page;
}

// The text is built once, before the timed loop. Scanner and source are new in each iteration,
// because a scan consumes its source and fills its scanner; their set-up and tear-down therefore
// count as scanning time.
void Scan(benchmark::State& state, const std::string& page) {
  zuv::ZUVString text(page.data(), uint32_t(page.size()));
  size_t tokens = 0;
  for (auto _ : state) {
    zuv::TagScanner scanner;
    zuv::StringCharacterSource source(text);
    scanner.ScanSource(&source);
    benchmark::DoNotOptimize(scanner.GetLastToken());
    // tokens is still 0 only until the first scan has been counted, so later iterations skip the
    // walk and its cost is spread over the whole run.
    if (tokens == 0) {  // counted once: the walk is not the scanner's work
      for (zuv::Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) ++tokens;
    }
  }
  // Total bytes over all iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
  state.counters["tokens"] = double(tokens);
}

// Counts the "<" bytes with one memchr call per hit plus a last one that finds nothing. On a page
// without "<" that is a single call over all the bytes.
void Memchr(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    size_t count = 0;
    const char* p = page.data();
    const char* end = p + page.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
      ++count;
      // Steps past the hit, or the next search would find the same byte again. After a hit on the
      // last byte p equals end, and the search over 0 bytes answers null.
      ++p;
    }
    // Makes the count observable, so the compiler cannot drop the loop as dead code.
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}

// zuvGet answers a short value; zuvIf answers its body; nothing else is known.
class BenchTag : public zuv::TagHandler {
 public:
  explicit BenchTag(bool body) : body_(body) {}
  uint32_t GetProcessingOptions() const override { return 0; }
  zuv::ResultCode ProcessTag(zuv::ZUVTagCall& call, zuv::ZUVString* output) override {
    if (body_) {
      *output = call.GetBody();
    } else {
      output->Append("value");
    }
    return zuv::kSuccess;
  }

 private:
  bool body_;
};

// The smallest host the processor can run against: two handlers, fixed answers and empty logging
// methods, so that the time measured is mostly the processor's own.
class BenchHost : public zuv::TagProcessorHost {
 public:
  // Compares hashes only. get_ and if_ hash their lower-cased names, so tagHash must come from a
  // lower-cased name too. Any other tag gets null, including the two on the page of
  // BuiltInTagsPage.
  zuv::TagHandler* FindTagHandler(uint32_t tagHash) override {
    if (tagHash == get_.GetHash()) return &getTag_;
    if (tagHash == if_.GetHash()) return &ifTag_;
    return nullptr;
  }
  bool ShowUnprocessedTags() const override { return false; }
  bool DebugEmbeddedTags() const override { return false; }
  bool UseCustomErrorPage() const override { return false; }
  zuv::ZUVString GetCustomErrorPage() const override { return {}; }
  zuv::ZUVString MapPath(const zuv::ZUVString& url) override { return url; }
  zuv::ZUVString GetVirtualHost() const override { return "localhost"; }
  zuv::ZUVString GetDomainName() const override { return "default"; }
  zuv::ZUVString GetPagePath() const override { return "/page.zuv"; }
  void LogWarning(const zuv::ZUVString&) override {}
  bool IsTagUseLoggingOn() const override { return false; }
  void LogTagUse(zuv::TextPiece, zuv::TextPiece, zuv::TextPiece) override {}
  zuv::ZUVString GetErrorTemplate(bool) const override { return "error"; }

 private:
  // Hashed once when the host is built, which leaves two integer comparisons per lookup.
  zuv::HashedName get_{zuv::ZUVString("zuvGet"), true};
  zuv::HashedName if_{zuv::ZUVString("zuvIf"), true};
  BenchTag getTag_{false};
  BenchTag ifTag_{true};
};

// Text and host are shared by all iterations, while processor and source are made anew for each,
// so no page starts with state left by the one before.
void Process(benchmark::State& state, const std::string& page) {
  zuv::ZUVString text(page.data(), uint32_t(page.size()));
  BenchHost host;
  size_t outputLength = 0;
  for (auto _ : state) {
    zuv::TagProcessor processor(&host);
    zuv::StringCharacterSource source(text);
    zuv::ZUVString output = processor.ProcessPage(&source, zuv::TagProcessor::Mode::kPage);
    outputLength = output.GetLength();
    benchmark::DoNotOptimize(outputLength);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
  // Output length of the last iteration, shown beside the speed; a change in it means that the
  // processor now does different work.
  state.counters["output"] = double(outputLength);
}

// The HTTP benchmark's tagged page: 10,240 bytes with 100 built-in tags, 50
// zuvDoNotProcess pairs with a body and 50 zuvDebug mode="off", spread evenly.
std::string BuiltInTagsPage() {
  constexpr size_t kSize = 10240;
  const std::string line = "<p>The quick brown fox jumps over the lazy dog, again and again.</p>\n";
  const std::string chunk = "<zuvDoNotProcess>fox</zuvDoNotProcess><zuvDebug mode=\"off\">";
  // The chunk is 59 bytes, so 50 of them take 2,950 and leave 7,290 for text: 145 per run,
  // remainder 40. The chunk must stay within 204 bytes, or this unsigned subtraction wraps around.
  const size_t per = (kSize - 50 * chunk.size()) / 50;
  std::string run;
  while (run.size() < per) run += line;
  // Three lines of 69 bytes are cut to 145: two whole lines and the first 7 bytes of the third.
  run.resize(per);
  std::string page;
  for (int i = 0; i < 50; ++i) page += run + chunk;
  // 50 times 145 + 59 gives 10,200 bytes; the 40 lost to the integer division are made up here.
  page.append(kSize - page.size(), 'x');
  return page;
}

// The page is built before Scan enters its timed loop, so generating it is not measured.
void BM_ScanPlainHtml(benchmark::State& state) { Scan(state, PlainPage()); }
void BM_MemchrPlainHtml(benchmark::State& state) { Memchr(state, PlainPage()); }
void BM_ScanZuvEvery100Bytes(benchmark::State& state) { Scan(state, ZuvPage()); }
void BM_MemchrZuvEvery100Bytes(benchmark::State& state) { Memchr(state, ZuvPage()); }

// A page without any tag: plain text runs only.
void BM_ScanTagFree(benchmark::State& state) { Scan(state, std::string(kPageSize, 'x')); }
void BM_MemchrTagFree(benchmark::State& state) { Memchr(state, std::string(kPageSize, 'x')); }

void BM_ProcessPlainHtml(benchmark::State& state) { Process(state, PlainPage()); }
void BM_ProcessZuvEvery100Bytes(benchmark::State& state) { Process(state, ZuvPage()); }
void BM_ProcessTagFree(benchmark::State& state) { Process(state, std::string(kPageSize, 'x')); }
void BM_Process10KiB100BuiltInTags(benchmark::State& state) { Process(state, BuiltInTagsPage()); }

// Each scan is registered next to the memchr pass over the same page, which puts the two side by
// side in the report.
BENCHMARK(BM_ScanPlainHtml);
BENCHMARK(BM_MemchrPlainHtml);
BENCHMARK(BM_ScanZuvEvery100Bytes);
BENCHMARK(BM_MemchrZuvEvery100Bytes);
BENCHMARK(BM_ScanTagFree);
BENCHMARK(BM_MemchrTagFree);
BENCHMARK(BM_ProcessPlainHtml);
BENCHMARK(BM_ProcessZuvEvery100Bytes);
BENCHMARK(BM_ProcessTagFree);
BENCHMARK(BM_Process10KiB100BuiltInTags);

}  // namespace
