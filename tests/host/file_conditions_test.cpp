/*
 * Checks the small decisions behind serving a file: which bytes a Range header selects, whether an
 * entity tag matches the client's list, and which content type a file name gets. The functions are
 * called directly, without a running zuvd; only the type test needs a file on disk.
 */
#include "host/file_conditions.h"

#include <gtest/gtest.h>

#include "host/mime_types.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

TEST(ParseByteRangeTest, OneRangeOfAFile) {
  struct Case {
    const char* header;
    uint64_t size;
    RangeOutcome outcome;
    uint64_t first;
    uint64_t last;
  };
  // A suffix range counts from the end: -3 of 10 bytes is 10 - 3 = 7 to 9, and -30 is cut to the
  // whole file. An end past the file is cut to the last byte, so 8-100 gives 8 to 9. A range that
  // selects no byte is unsatisfiable, as is any range of an empty file. Malformed headers, several
  // ranges and other units fall back to the whole file.
  const Case cases[] = {
      {"bytes=0-4", 10, RangeOutcome::kPartial, 0, 4},
      {"bytes=5-", 10, RangeOutcome::kPartial, 5, 9},
      {"bytes=-3", 10, RangeOutcome::kPartial, 7, 9},
      {"bytes=-30", 10, RangeOutcome::kPartial, 0, 9},
      {"bytes=8-100", 10, RangeOutcome::kPartial, 8, 9},
      {"bytes=9-9", 10, RangeOutcome::kPartial, 9, 9},
      {"bytes = 1-2", 10, RangeOutcome::kWhole, 0, 0},
      {"bytes=10-", 10, RangeOutcome::kUnsatisfiable, 0, 0},
      {"bytes=10-20", 10, RangeOutcome::kUnsatisfiable, 0, 0},
      {"bytes=-0", 10, RangeOutcome::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeOutcome::kUnsatisfiable, 0, 0},
      {"bytes=5-4", 10, RangeOutcome::kWhole, 0, 0},
      {"bytes=0-1,3-4", 10, RangeOutcome::kWhole, 0, 0},
      {"bytes=a-b", 10, RangeOutcome::kWhole, 0, 0},
      {"bytes=+1-2", 10, RangeOutcome::kWhole, 0, 0},
      {"items=0-1", 10, RangeOutcome::kWhole, 0, 0},
      {"bytes=", 10, RangeOutcome::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange range;
    RangeOutcome outcome = ParseByteRange(c.header, c.size, &range);
    EXPECT_EQ(outcome, c.outcome) << c.header;
    // The zeros in the other cases are only fillers, so the range is compared for a partial
    // outcome alone.
    if (outcome == RangeOutcome::kPartial) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
}

TEST(EntityTagTest, ChangesWithTheFileAndMatchesLists) {
  std::string tag = FileEntityTag(10, 1000, 5);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // Each of the three values is changed by one in turn, and each change alone must give another
  // tag.
  EXPECT_NE(tag, FileEntityTag(11, 1000, 5));
  EXPECT_NE(tag, FileEntityTag(10, 1001, 5));
  EXPECT_NE(tag, FileEntityTag(10, 1000, 6));
  EXPECT_TRUE(NoneMatchHits(tag, tag));
  EXPECT_TRUE(NoneMatchHits("*", tag));
  // The W/ prefix is ignored when comparing, and a match may stand anywhere in the list.
  EXPECT_TRUE(NoneMatchHits("\"other\", W/" + tag, tag));
  EXPECT_FALSE(NoneMatchHits("\"other\"", tag));
  EXPECT_FALSE(NoneMatchHits("", tag));
}

TEST(MimeTypesTest, SystemFileFirstThenBuiltInTable) {
  testing::TemporaryFolder folder;
  testing::WriteFile(folder.path() + "/mime.types",
                     "# comment\ntext/x-mine  mine MINE2\n"
                     "text/html html\nbroken\n");
  MimeTypes types;
  EXPECT_EQ(types.TypeOf("/a/b.CSS"), "text/css");
  EXPECT_EQ(types.TypeOf("/a/b.mine"), "application/octet-stream");
  ASSERT_TRUE(types.Load(folder.path() + "/mime.types"));
  // A failed load must keep what was loaded before, as the next lookups show.
  EXPECT_FALSE(types.Load(folder.path() + "/missing"));
  EXPECT_EQ(types.TypeOf("/a/b.mine"), "text/x-mine");
  EXPECT_EQ(types.TypeOf("/a/b.mine2"), "text/x-mine");
  // The dot belongs to the folder name, so the file has no extension.
  EXPECT_EQ(types.TypeOf("/a.b/c"), "application/octet-stream");
  // The loaded file does not list png, so the built-in table still answers.
  EXPECT_EQ(types.TypeOf("/a/b.png"), "image/png");
}

}  // namespace
}  // namespace zuv
