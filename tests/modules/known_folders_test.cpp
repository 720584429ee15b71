/*
 * Checks the folder knowledge kept for one request: whether a path stays inside a root once links
 * are followed, and which folder a region maps to. The fixture builds a small tree of files,
 * folders and links that lead inside, outside or nowhere. The tests then compare the answers with
 * the full resolution, or change the tree or the mapping between calls. The request number ties
 * them together: answers may be reused while it stays the same, and a new number must start
 * afresh.
 */
#include "modules/known_folders.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "modules/module_service.h"
#include "tests/modules/module_test_support.h"
#include "tests/support/scratch_folder.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;

class KnownFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    web_ = scratch_.Path("web");
    fs::create_directories(web_ + "/a/b/c");
    fs::create_directories(scratch_.Path("outside"));
    scratch_.Write("web/a/b/page.zuv", "x");
    scratch_.Write("outside/secret.txt", "x");
    scratch_.Write("web/a/b/c/deep.txt", "x");
    fs::create_symlink(scratch_.Path("outside/secret.txt"), web_ + "/a/b/c/out.txt");
    fs::create_symlink("deep.txt", web_ + "/a/b/c/near.txt");
    // A relative target is resolved from the link's own folder, a/b/c, so this leads to a/out,
    // which is itself a link to the outside folder. Resolving a path through it takes two links in
    // a row.
    fs::create_directory_symlink("../../out", web_ + "/a/b/c/up");
    fs::create_directory_symlink(scratch_.Path("outside"), web_ + "/a/out");
    // This link stays inside a, yet a path through it is really below a/b, so the answer depends
    // on which of the two is the root.
    fs::create_directory_symlink(web_ + "/a/b", web_ + "/a/inner");
    fs::create_symlink(scratch_.Path("outside/secret.txt"), web_ + "/a/b/secret.txt");
    fs::create_symlink(web_ + "/a/b/page.zuv", web_ + "/a/b/alias.zuv");
    // The target is never created, so this covers a link that exists but cannot be followed to a
    // file.
    fs::create_symlink(web_ + "/a/b/gone", web_ + "/a/b/dangling");
  }
  // A fresh request number for every call: what the folders are now.
  bool Check(const std::string& path, const std::string& root) {
    // Without a new number the second check of a test could be answered from what the first one
    // learnt, and the changed link would go unnoticed.
    request_.number = ++number_;
    return KnownFolders::Of(request_).StaysInside(ZUVString(path.c_str()), ZUVString(root.c_str()));
  }

  ScratchFolder scratch_;
  std::string web_;
  testing::FakeRequest request_;
  // Counted up before each use, so the first request has number 101 and none gets 0, which has a
  // meaning of its own.
  uint32_t number_ = 100;
};

// Whatever the request learnt already, the answer is StaysInsideFolder's.
TEST_F(KnownFoldersTest, AnswersAsTheWholeResolution) {
  const std::string a = web_ + "/a";
  // Mixes existing and missing files, links, dot segments, doubled and trailing slashes, and a
  // path that goes on below a plain file, because a shortcut by folder could go wrong at each of
  // these.
  const char* files[] = {"/b/page.zuv", "/b/missing.zuv", "/b/gone/deeper.zuv", "/b/alias.zuv",
                         "/b/secret.txt", "/b/dangling", "/out/secret.txt", "/out/missing",
                         "/inner/page.zuv", "/b", "/b/.", "/b/..", "", "/missing/../x",
                         "/missing.zuv", "/b/c/deep.txt", "/b/c/out.txt", "/b/c/near.txt",
                         "/b/c/up/secret.txt", "/b/c/missing", "/b/c/", "/b//page.zuv",
                         "/b/./page.zuv", "/b/c/deep.txt/x", "/inner/c/deep.txt"};
  const std::string roots[] = {a,           a + "/",           web_ + "/a/b",    web_ + "/a/b/c",
                               web_ + "/a/out", web_ + "/a/inner", web_ + "/missing", "/"};
  for (const std::string& root : roots) {
    // One number serves all files of a root, so later paths are answered with knowledge gathered
    // from earlier ones. The next root starts empty.
    request_.number = ++number_;
    KnownFolders& known = KnownFolders::Of(request_);
    for (const char* file : files) {
      const std::string path = a + file;
      // Twice in one request: the second answer comes from what the first learnt.
      for (int round = 0; round < 2; ++round) {
        // The expected value is computed by StaysInsideFolder and not written out, so the two must
        // agree even where the answer is not obvious.
        EXPECT_EQ(known.StaysInside(ZUVString(path.c_str()), ZUVString(root.c_str())),
                  StaysInsideFolder(ZUVString(path.c_str()), ZUVString(root.c_str())))
            << path << " in " << root << " (round " << round << ")";
      }
    }
  }
}

TEST_F(KnownFoldersTest, ALinkChangedBetweenRequestsIsSeen) {
  const std::string folder = web_ + "/a/swap";
  fs::create_directories(folder);
  // The file does not exist. Its folder does, and that is enough for the path to count as inside.
  EXPECT_TRUE(Check(folder + "/file.txt", web_ + "/a"));
  fs::remove(folder);
  fs::create_directory_symlink(scratch_.Path("outside"), folder);
  EXPECT_FALSE(Check(folder + "/file.txt", web_ + "/a"));
  // The region's folder itself turned into a link to outside.
  fs::remove(folder);
  // The remove above took away only the link and left its target alone, so the name is free for a
  // real folder again.
  fs::create_directories(folder);
  EXPECT_TRUE(Check(folder + "/file.txt", folder));
  fs::remove_all(folder);
  fs::create_directory_symlink(scratch_.Path("outside"), folder);
  EXPECT_TRUE(Check(folder + "/secret.txt", folder));  // inside the link's target
  // The root is resolved too: folder now means the outside folder, so a page that really lies in
  // web/a/b is no longer inside it.
  EXPECT_FALSE(Check(web_ + "/a/b/page.zuv", folder));
}

// A folder or file deeper down, looked at in one request, turned into a link
// to outside before the next one.
TEST_F(KnownFoldersTest, ALinkChangedDeeperDownIsSeen) {
  const std::string folder = web_ + "/a/b/swap";
  fs::create_directories(folder + "/deeper");
  scratch_.Write("web/a/b/swap/deeper/file.txt", "x");
  EXPECT_TRUE(Check(folder + "/deeper/file.txt", web_ + "/a"));
  fs::remove_all(folder + "/deeper");
  fs::create_directory_symlink(scratch_.Path("outside"), folder + "/deeper");
  // The name is one that exists in the outside folder, so the path resolves fully and is refused
  // for where it ends.
  EXPECT_FALSE(Check(folder + "/deeper/secret.txt", web_ + "/a"));
  fs::remove(folder + "/deeper");
  fs::create_directories(folder + "/deeper");
  scratch_.Write("web/a/b/swap/deeper/file.txt", "x");
  EXPECT_TRUE(Check(folder + "/deeper/file.txt", web_ + "/a"));
  fs::remove(folder + "/deeper/file.txt");
  // Here the last part of the path becomes the link while its folders stay as they were, so
  // knowing the folder alone does not settle the answer.
  fs::create_symlink(scratch_.Path("outside/secret.txt"), folder + "/deeper/file.txt");
  EXPECT_FALSE(Check(folder + "/deeper/file.txt", web_ + "/a"));
}

// Both calls carry the number 0 while the folder turns into a link between them. The second answer
// must be false, so nothing may be carried over under that number.
TEST_F(KnownFoldersTest, RequestNumberZeroKeepsNothing) {
  const std::string folder = web_ + "/a/swap";
  fs::create_directories(folder);
  request_.number = 0;
  EXPECT_TRUE(KnownFolders::Of(request_).StaysInside(ZUVString((folder + "/f").c_str()),
                                                      ZUVString((web_ + "/a").c_str())));
  fs::remove(folder);
  fs::create_directory_symlink(scratch_.Path("outside"), folder);
  EXPECT_FALSE(KnownFolders::Of(request_).StaysInside(ZUVString((folder + "/f").c_str()),
                                                       ZUVString((web_ + "/a").c_str())));
}

TEST_F(KnownFoldersTest, RegionFolderIsMappedOncePerRequestAndRegion) {
  request_.webRoot = web_;
  request_.number = ++number_;
  KnownFolders& known = KnownFolders::Of(request_);
  EXPECT_EQ(known.RegionFolder("/a/", &request_), ZUVString((web_ + "/a/").c_str()));
  // The changed web root shows whether the mapping was asked again: a kept answer still begins
  // with web_, a new one with the outside folder.
  request_.webRoot = scratch_.Path("outside");  // a mapping that changed is not asked again...
  EXPECT_EQ(known.RegionFolder("/a/", &request_), ZUVString((web_ + "/a/").c_str()));
  // ...but another region's path is mapped, and so is the next request's.
  EXPECT_EQ(known.RegionFolder("/b/", &request_), ZUVString((scratch_.Path("outside") + "/b/").c_str()));
  request_.number = ++number_;
  EXPECT_EQ(KnownFolders::Of(request_).RegionFolder("/a/", &request_),
            ZUVString((scratch_.Path("outside") + "/a/").c_str()));
}

}  // namespace
}  // namespace zuv
