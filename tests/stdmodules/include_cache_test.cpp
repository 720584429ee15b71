// Tests of the values module's cache of included files' texts: a text is
// found only for the same path and a file whose identity is unchanged, only
// when it was read well after the file's last change, and the cache stays
// within its bounds.

#include "stdmodules/values/include_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zuvstd {
namespace {

struct timespec At(time_t seconds, long nanoseconds = 0) {
  struct timespec time = {};
  time.tv_sec = seconds;
  time.tv_nsec = nanoseconds;
  return time;
}

constexpr time_t kNow = 1700000000;

// The fstat of a settled file, changed an hour before kNow.
struct stat Facts(off_t size = 5, ino_t inode = 7) {
  struct stat facts = {};
  facts.st_dev = 3;
  facts.st_ino = inode;
  facts.st_size = size;
  facts.st_mode = S_IFREG | 0644;
  facts.st_mtim = At(kNow - 3600, 250);
  facts.st_ctim = At(kNow - 3600, 500);
  return facts;
}

TEST(IncludeCache, FindsATextForTheSamePathAndFileOnly) {
  IncludeCache cache;
  cache.Store("/site/a.txt", Facts(), At(kNow), "alpha");
  const std::string* found = cache.Find("/site/a.txt", Facts());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, "alpha");
  EXPECT_EQ(cache.Find("/site/b.txt", Facts()), nullptr);
  EXPECT_EQ(cache.Find("/site/a.tx", Facts()), nullptr);

  struct Change {
    const char* what;
    std::function<void(struct stat*)> apply;
  };
  for (const Change& change : std::vector<Change>{
           {"device", [](struct stat* f) { f->st_dev += 1; }},
           {"inode", [](struct stat* f) { f->st_ino += 1; }},
           {"size", [](struct stat* f) { f->st_size += 1; }},
           {"modification seconds", [](struct stat* f) { f->st_mtim.tv_sec += 1; }},
           {"modification nanoseconds", [](struct stat* f) { f->st_mtim.tv_nsec += 1; }},
           {"change seconds", [](struct stat* f) { f->st_ctim.tv_sec += 1; }},
           {"change nanoseconds", [](struct stat* f) { f->st_ctim.tv_nsec += 1; }},
       }) {
    IncludeCache changed;
    changed.Store("/site/a.txt", Facts(), At(kNow), "alpha");
    struct stat now = Facts();
    change.apply(&now);
    EXPECT_EQ(changed.Find("/site/a.txt", now), nullptr) << change.what;
    // What did not match is gone, also for the old identity.
    EXPECT_EQ(changed.Find("/site/a.txt", Facts()), nullptr) << change.what;
  }
}

TEST(IncludeCache, KeepsNoTextOfAFileChangedShortlyBeforeItWasRead) {
  const time_t settle = IncludeCache::kSettleSeconds;
  struct Case {
    struct timespec changed;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{
           {At(kNow), false},
           {At(kNow - 1), false},
           {At(kNow - settle, 1), false},
           {At(kNow - settle), false},
           {At(kNow - settle - 1, 999999999), true},
           {At(kNow - 3600), true},
           {At(kNow + 60), false},  // a change time ahead of the clock
       }) {
    IncludeCache cache;
    struct stat facts = Facts();
    facts.st_ctim = c.changed;
    cache.Store("/site/a.txt", facts, At(kNow), "alpha");
    EXPECT_EQ(cache.Find("/site/a.txt", facts) != nullptr, c.kept)
        << "changed at " << c.changed.tv_sec - kNow << " s " << c.changed.tv_nsec << " ns from the read";
  }
  // The nanoseconds of the read count as well.
  IncludeCache cache;
  struct stat facts = Facts();
  facts.st_ctim = At(kNow - settle, 400);
  cache.Store("/site/a.txt", facts, At(kNow, 500), "alpha");
  EXPECT_NE(cache.Find("/site/a.txt", facts), nullptr);
}

TEST(IncludeCache, StoringAgainReplacesTheText) {
  IncludeCache cache;
  cache.Store("/site/a.txt", Facts(5), At(kNow), "alpha");
  cache.Store("/site/a.txt", Facts(4), At(kNow), "beta");
  ASSERT_NE(cache.Find("/site/a.txt", Facts(4)), nullptr);
  EXPECT_EQ(*cache.Find("/site/a.txt", Facts(4)), "beta");
  EXPECT_EQ(cache.Find("/site/a.txt", Facts(5)), nullptr);
}

TEST(IncludeCache, StaysWithinItsBoundsDroppingTheLeastRecentlyUsed) {
  IncludeCache cache;
  auto path = [](size_t i) { return "/site/" + std::to_string(i) + ".txt"; };
  for (size_t i = 0; i < IncludeCache::kMaxEntries; ++i) cache.Store(path(i), Facts(1, i), At(kNow), "x");
  ASSERT_NE(cache.Find(path(0), Facts(1, 0)), nullptr);  // now the most recently used
  cache.Store(path(99), Facts(1, 99), At(kNow), "x");
  EXPECT_NE(cache.Find(path(0), Facts(1, 0)), nullptr);
  EXPECT_EQ(cache.Find(path(1), Facts(1, 1)), nullptr);
  for (size_t i = 2; i < IncludeCache::kMaxEntries; ++i) EXPECT_NE(cache.Find(path(i), Facts(1, i)), nullptr) << i;
  EXPECT_NE(cache.Find(path(99), Facts(1, 99)), nullptr);

  // A text above the largest is not kept; the bytes of all are bounded.
  IncludeCache large;
  const std::string tooLarge(IncludeCache::kMaxText + 1, 'l');
  large.Store("/site/large.txt", Facts(off_t(tooLarge.size())), At(kNow), tooLarge);
  EXPECT_EQ(large.Find("/site/large.txt", Facts(off_t(tooLarge.size()))), nullptr);
  const std::string biggest(IncludeCache::kMaxText, 'b');
  const size_t fit = IncludeCache::kMaxBytes / biggest.size();
  for (size_t i = 0; i <= fit; ++i) large.Store(path(i), Facts(off_t(biggest.size()), i), At(kNow), biggest);
  EXPECT_EQ(large.Find(path(0), Facts(off_t(biggest.size()), 0)), nullptr);
  for (size_t i = 1; i <= fit; ++i) EXPECT_NE(large.Find(path(i), Facts(off_t(biggest.size()), i)), nullptr) << i;
}

TEST(IncludeCache, EachThreadHasItsOwn) {
  IncludeCache* mine = IncludeCache::ForThisThread();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(IncludeCache::ForThisThread(), mine);
  IncludeCache* other = nullptr;
  std::thread([&] { other = IncludeCache::ForThisThread(); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, mine);
}

}  // namespace
}  // namespace zuvstd
