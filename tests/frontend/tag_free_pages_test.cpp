// TagFreePages: which bytes count as holding a tag, and what Send writes for
// files with and without one, including an opening that straddles two blocks.
#include "frontend/tag_free_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::TemporaryFolder;
using testing::WriteFile;

TEST(TagFreePagesTest, TagOpeningsAreZuvAfterAnAngleBracketOrABrace) {
  struct Row {
    const char* bytes;
    bool holds;
  } rows[] = {
      {"plain <p>text</p>", false},  {"<zuvEcho>", true},         {"x<ZUVecho>", true},
      {"<a href={zuvProbe}>", true}, {"{ZuV}", true},             {"</zuvX>", false},
      {"zuv <zu v> {zu", false},     {"if (a) { b(); }", false},  {"<zuv", true},
      {"<zu", false},                {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(TagFreePages::HoldsTagOpening(row.bytes), row.holds) << row.bytes;
}

class TagFreePagesSendTest : public ::testing::Test {
 protected:
  // Sends the file; *written gets everything written, head first.
  bool Send(const std::string& content, std::string* written, uint64_t minimum = 1) {
    const std::string path = folder_.path() + "/page.zuv";
    WriteFile(path, content);
    written->clear();
    return pages_.Send(
        ZUVString(path.c_str()), minimum,
        [](uint64_t size) { return ZUVString(("HEAD " + std::to_string(size) + "\n").c_str()); },
        [written](const ZUVString& bytes) {
          written->append(bytes.GetCString(), bytes.GetLength());
          return true;
        });
  }

  TemporaryFolder folder_;
  TagFreePages pages_;
};

TEST_F(TagFreePagesSendTest, SendsATagFreeFileAsItIsAfterTheHead) {
  // Over three blocks, with a NUL byte and braces that open no tag.
  std::string content(3 * TagFreePages::kBlockSize + 77, 'a');
  content[10] = '\0';
  content[5000] = '{';
  content[TagFreePages::kBlockSize - 1] = '<';
  std::string written;
  ASSERT_TRUE(Send(content, &written));
  EXPECT_EQ(written, "HEAD " + std::to_string(content.size()) + "\n" + content);
  // Again, now from what is known about the file.
  ASSERT_TRUE(Send(content, &written));
  EXPECT_EQ(written.size(), content.size() + written.find('\n') + 1);
}

TEST_F(TagFreePagesSendTest, RefusesFilesWithATagAnywhereAndSmallFiles) {
  const uint32_t block = TagFreePages::kBlockSize;
  std::vector<std::pair<std::string, size_t>> openings = {
      {"<zuvEcho>", 0}, {"{zuvX}", 2 * size_t(block) + 5},
      {"<ZUV", block - 2},  // across the seam of the first two blocks
      {"<zuv", block - 1}, {"<zuv", block - 3}};
  for (const auto& [opening, at] : openings) {
    std::string content(2 * size_t(block) + 100, 'b');
    content.replace(at, opening.size(), opening);
    std::string written;
    EXPECT_FALSE(Send(content, &written)) << opening << " at " << at;
    EXPECT_TRUE(written.empty());
  }
  std::string written;
  EXPECT_FALSE(Send("short", &written, 100));
  EXPECT_FALSE(Send("", &written, 0));
  EXPECT_TRUE(written.empty());
}

}  // namespace
}  // namespace zuv
