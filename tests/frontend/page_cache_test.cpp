// The page cache: what it keeps, and that no change of a kept file is missed.
#include "frontend/page_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/zuv_file.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zuv-page-cache-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  static ZUVString Text(const std::string& path) { return ZUVString(path.c_str()); }

  std::string folder_;
};

// Caches made for tests take files at once; between two changes of one file
// the tests wait out the file system's clock tick (a few milliseconds).
void WaitOutClockTick() { usleep(30 * 1000); }

TEST_F(PageCacheTest, TakesAFileOnlyOnceItsLastChangeIsSettled) {
  PageCache cache;
  const std::string page = Write("page.zuv", "content");
  ZUVString text;
  EXPECT_FALSE(cache.Read(Text(page), &text)) << "a file changed just now is not taken";
  EXPECT_EQ(0u, cache.GetHeldBytes());
  usleep((PageCache::kSettleSeconds * 1000 + 100) * 1000);
  ASSERT_TRUE(cache.Read(Text(page), &text));
  EXPECT_STREQ("content", text.GetCString());
  EXPECT_EQ(7u, cache.GetHeldBytes());
}

TEST_F(PageCacheTest, NoticesEveryChangeOfAKeptFile) {
  PageCache cache(1000, 1000, 0);
  const std::string page = Write("page.zuv", std::string("first\0version", 13));
  ZUVString text;
  ASSERT_TRUE(cache.Read(Text(page), &text));
  EXPECT_EQ(std::string("first\0version", 13), std::string(text.GetCString(), text.GetLength()));
  EXPECT_EQ(13u, cache.GetHeldBytes());

  // The same size, the modification time put back: the status-change time
  // still tells.
  struct stat before;
  ASSERT_EQ(0, stat(page.c_str(), &before));
  WaitOutClockTick();
  Write("page.zuv", std::string("other\0version", 13));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, page.c_str(), times, 0));
  ASSERT_TRUE(cache.Read(Text(page), &text));
  EXPECT_EQ(std::string("other\0version", 13), std::string(text.GetCString(), text.GetLength()));
  EXPECT_EQ(13u, cache.GetHeldBytes()) << "the old entry is replaced";

  // Replaced by another file of the same size under the same name.
  const std::string other = Write("other.zuv", std::string("third\0version", 13));
  fs::rename(other, page);
  ASSERT_TRUE(cache.Read(Text(page), &text));
  EXPECT_EQ(std::string("third\0version", 13), std::string(text.GetCString(), text.GetLength()));
  fs::remove(page);
  EXPECT_FALSE(cache.Read(Text(page), &text)) << "a removed file is not served from the cache";
}

// What the caller's own stat found stands in for the cache's: an entry is
// served for the identity given, and a file is read only if it still has it.
TEST_F(PageCacheTest, TakesTheIdentityTheCallerFound) {
  PageCache cache(1000, 1000, 0);
  const std::string page = Write("page.zuv", "kept");
  struct stat info;
  ASSERT_EQ(0, stat(page.c_str(), &info));
  PageCache::Identity known;
  known.device = uint64_t(info.st_dev);
  known.inode = uint64_t(info.st_ino);
  known.size = uint64_t(info.st_size);
  known.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  known.changed = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  ZUVString text;
  ASSERT_TRUE(cache.Read(Text(page), &text, nullptr, &known));
  EXPECT_STREQ("kept", text.GetCString());
  fs::remove(page);
  text.Clear();
  EXPECT_TRUE(cache.Read(Text(page), &text, nullptr, &known)) << "the caller's look stands for the cache's";
  EXPECT_STREQ("kept", text.GetCString());
  EXPECT_FALSE(cache.Read(Text(page), &text, nullptr, nullptr)) << "its own look finds nothing";
  PageCache::Identity other = known;
  other.size += 1;
  EXPECT_FALSE(cache.Read(Text(page), &text, nullptr, &other)) << "another version is read, and is gone";
  Write("page.zuv", "fresh!");
  ASSERT_TRUE(cache.Read(Text(page), &text, nullptr, nullptr));
  EXPECT_STREQ("fresh!", text.GetCString());
}

TEST_F(PageCacheTest, TellsWhetherAKeptPageHoldsATag) {
  PageCache cache(1000, 1000, 0);
  struct Row {
    const char* name;
    const char* content;
    bool tagFree;
  } rows[] = {{"plain.zuv", "<p>text {x}</p>", true},
              {"tag.zuv", "<p><zuvEcho></p>", false},
              {"embedded.zuv", "<a href={ZUVx}>", false},
              {"empty.zuv", "", false}};
  for (const Row& row : rows) {
    const std::string path = Write(row.name, row.content);
    for (int pass = 0; pass < 2; ++pass) {  // read, then kept
      ZUVString text;
      bool tagFree = !row.tagFree;
      ASSERT_TRUE(cache.Read(Text(path), &text, &tagFree)) << row.name;
      EXPECT_EQ(tagFree, row.tagFree) << row.name << " pass " << pass;
      EXPECT_EQ(text, row.content);
    }
  }
}

TEST_F(PageCacheTest, RefusesWhatTheCallerMustReadItself) {
  const std::string big = Write("big.zuv", std::string(101, 'b'));
  const std::string folder = folder_ + "/sub.zuv";
  fs::create_directory(folder);
  const std::string held = Write("held.zuv", "held");
  const std::string empty = Write("empty.zuv", "");
  PageCache cache(100, 1000, 0);
  ZUVString text("unchanged");
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {big, "over the file limit"},
      {folder, "a folder"},
      {folder_ + "/missing.zuv", "missing"},
      {"", "an empty path"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(cache.Read(Text(c.path), &text)) << c.why;
    EXPECT_STREQ("unchanged", text.GetCString()) << c.why;
  }
  {
    // An exclusive open refuses the first read, as it refuses a page open.
    std::unique_ptr<ZUVFile> writer = ZUVFile::Open(ZUVFileSpecification(Text(held)), kFileModeReadWrite);
    ASSERT_NE(nullptr, writer);
    EXPECT_FALSE(cache.Read(Text(held), &text));
  }
  EXPECT_TRUE(cache.Read(Text(held), &text));
  EXPECT_STREQ("held", text.GetCString());
  EXPECT_TRUE(cache.Read(Text(empty), &text));
  EXPECT_EQ(0u, text.GetLength());
  EXPECT_EQ(4u, cache.GetHeldBytes());
}

TEST_F(PageCacheTest, DropsTheEntriesTakenFirstBeyondTheTotalLimit) {
  std::string paths[4];
  for (int i = 0; i < 4; ++i) paths[i] = Write("p" + std::to_string(i) + ".zuv", std::string(40, char('a' + i)));
  PageCache cache(100, 100, 0);
  ZUVString text;
  for (const std::string& path : paths) ASSERT_TRUE(cache.Read(Text(path), &text));
  EXPECT_EQ(80u, cache.GetHeldBytes()) << "two of 40 bytes fit into 100";
  // Each read of a dropped entry takes it again and drops the oldest.
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(cache.Read(Text(paths[round % 4]), &text));
    EXPECT_EQ(std::string(40, char('a' + round % 4)), text.GetCString());
    EXPECT_LE(cache.GetHeldBytes(), 100u);
  }
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// What one thread keeps of a page answers no other cache, and a change is
// seen by the thread that kept the page as by one that did not.
TEST_F(PageCacheTest, APageKeptByAThreadFollowsItsFileAndItsCache) {
  PageCache roomy(1000, 1000, 0);
  PageCache small(10, 1000, 0);
  const std::string page = Write("page.zuv", "a page over ten bytes");
  ZUVString text;
  ASSERT_TRUE(roomy.Read(Text(page), &text));
  EXPECT_FALSE(small.Read(Text(page), &text)) << "over the other cache's file limit";
  EXPECT_EQ(text, "a page over ten bytes");

  std::string seen;
  auto readOnAThread = [&] {
    std::thread reader([&] {
      ZUVString got;
      seen = roomy.Read(Text(page), &got) ? got.ToStdString() : "(refused)";
    });
    reader.join();
  };
  readOnAThread();
  EXPECT_EQ(seen, "a page over ten bytes");
  WaitOutClockTick();
  Write("page.zuv", "changed page text");
  ASSERT_TRUE(roomy.Read(Text(page), &text));  // this thread kept the old text
  EXPECT_EQ(text, "changed page text");
  readOnAThread();
  EXPECT_EQ(seen, "changed page text");
}

TEST_F(PageCacheTest, MorePagesThanAThreadKeepsAreAllServedRight) {
  PageCache cache(1000, 100000, 0);
  std::vector<std::string> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(Write("p" + std::to_string(i) + ".zuv", "page " + std::to_string(i)));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) {
      ZUVString text;
      ASSERT_TRUE(cache.Read(Text(pages[size_t(i)]), &text)) << i;
      EXPECT_EQ(text.ToStdString(), "page " + std::to_string(i)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace zuv
