/*
 * Checks how a raw URL path is turned into a path below the web root. NormaliseUrlPath works on
 * the text alone, while WebRoot::Map is tried against real folders and symbolic links, since a
 * path with ordinary text may still lead outside through a link. The fixture builds a new tree in
 * a temporary folder for each of its tests, so a test can add links of its own.
 */
#include "host/web_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

// Dots are judged in decoded form, so "/%2e/x" gives "/x". A final "." leaves its slash behind,
// and "+" stays a plus because it means a space only in form data.
TEST(NormaliseUrlPathTest, DecodesAndNormalises) {
  struct Case {
    const char* raw;
    const char* expected;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/a/b.zuv", "/a/b.zuv"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a/"},
      {"/a/", "/a/"},
      {"//", "/"},
      {"/a%20b", "/a b"},
      {"/%41%62", "/Ab"},
      {"/%2e/x", "/x"},
      {"/a+b", "/a+b"},
      {"/...", "/..."},
      {"/..a/b..", "/..a/b.."},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_TRUE(NormaliseUrlPath(c.raw, &path)) << c.raw;
    EXPECT_EQ(path, c.expected) << c.raw;
  }
}

// ".." is refused even where it would stay inside the root, as in "/a/../b", and so is an encoded
// slash, which would add a segment after the path was split.
TEST(NormaliseUrlPathTest, RefusesPathsThatCouldLeaveTheRoot) {
  const char* const cases[] = {
      "",          "a/b",        "/..",       "/../x",    "/a/../b",
      "/a/..",     "/%2e%2e/x",  "/%2E%2E",   "/.%2e/x",  "/a%2fb",
      "/a%2F..",   "/x%00y",     "/%",        "/%4",      "/%zz",
      "/%g0",
  };
  for (const char* raw : cases) {
    std::string path;
    EXPECT_FALSE(NormaliseUrlPath(raw, &path)) << raw;
  }
  std::string path;
  // The explicit length of 4 keeps the zero byte and the "b" in the view; as a plain C string it
  // would end at "/a".
  EXPECT_FALSE(NormaliseUrlPath(std::string_view("/a\0b", 4), &path));
}

class WebRootTest : public ::testing::Test {
 protected:
  // "away" leads to an existing folder beside the root, "near" back into the root, and "dangling"
  // to a target outside that does not exist.
  void SetUp() override {
    root_ = folder_.path() + "/root";
    std::filesystem::create_directories(root_ + "/in");
    std::filesystem::create_directories(folder_.path() + "/out");
    std::ofstream(root_ + "/in/file.txt") << "x";
    std::filesystem::create_symlink(folder_.path() + "/out", root_ + "/away");
    std::filesystem::create_symlink(root_ + "/in", root_ + "/near");
    std::filesystem::create_symlink(folder_.path() + "/gone", root_ + "/dangling");
  }
  testing::TemporaryFolder folder_;
  std::string root_;
};

TEST_F(WebRootTest, MapsInsideAndRefusesLinksOut) {
  WebRoot root(root_ + "/./");
  ASSERT_TRUE(root.Valid());
  EXPECT_EQ(root.Folder(), std::filesystem::canonical(root_).string());
  struct Case {
    const char* raw;
    WebRoot::Outcome outcome;
  };
  // A missing file or folder still maps, but a link out is refused whether or not its target
  // exists.
  const Case cases[] = {
      {"/in/file.txt", WebRoot::Outcome::kMapped},
      {"/in/missing.zuv", WebRoot::Outcome::kMapped},
      {"/missing/deeper/x.zuv", WebRoot::Outcome::kMapped},
      {"/near/file.txt", WebRoot::Outcome::kMapped},
      {"/away", WebRoot::Outcome::kOutsideRoot},
      {"/away/", WebRoot::Outcome::kOutsideRoot},
      {"/away/new.zuv", WebRoot::Outcome::kOutsideRoot},
      {"/dangling", WebRoot::Outcome::kOutsideRoot},
      {"/dangling/x", WebRoot::Outcome::kOutsideRoot},
      {"/../root/in", WebRoot::Outcome::kMalformed},
  };
  for (const Case& c : cases) {
    std::string path, physical;
    EXPECT_EQ(root.Map(c.raw, &path, &physical), c.outcome) << c.raw;
  }
  std::string path, physical;
  ASSERT_EQ(root.Map("/in/file.txt", &path, &physical),
            WebRoot::Outcome::kMapped);
  EXPECT_EQ(physical, root.Folder() + "/in/file.txt");
  ASSERT_EQ(root.Map("/", &path, &physical), WebRoot::Outcome::kMapped);
  EXPECT_EQ(physical, root.Folder() + "/");
}

// What the mapping reports of the physical path, links followed: the same as
// a stat of it would tell.
TEST_F(WebRootTest, MappingTellsWhatThePathNames) {
  std::filesystem::create_symlink(root_ + "/in/file.txt", root_ + "/alias.txt");
  WebRoot root(root_);
  ASSERT_TRUE(root.Valid());
  struct Case {
    const char* raw;
    bool exists;
    bool folder;
  };
  const Case cases[] = {
      {"/", true, true},
      {"/in", true, true},
      {"/in/", true, true},
      {"/in/file.txt", true, false},
      {"/in/file.txt/", false, false},
      {"/in/file.txt/x", false, false},
      {"/in/missing.zuv", false, false},
      {"/missing/deeper/x.zuv", false, false},
      {"/near", true, true},
      {"/near/", true, true},
      {"/near/file.txt", true, false},
      {"/alias.txt", true, false},
  };
  for (const Case& c : cases) {
    std::string path, physical;
    WebRoot::Found found;
    // Both fields start as the opposite of what is expected, so a Map that leaves one unwritten
    // fails the case.
    found.exists = !c.exists;
    found.folder = !c.folder;
    ASSERT_EQ(root.Map(c.raw, &path, &physical, &found),
              WebRoot::Outcome::kMapped)
        << c.raw;
    EXPECT_EQ(found.exists, c.exists) << c.raw;
    EXPECT_EQ(found.folder, c.folder) << c.raw;
  }
}

TEST_F(WebRootTest, MissingFolderIsNotValid) {
  EXPECT_FALSE(WebRoot(root_ + "/nothing").Valid());
  EXPECT_FALSE(WebRoot(root_ + "/in/file.txt").Valid());
}

}  // namespace
}  // namespace zuv
