/*
 * Runs SplitText over a table of texts and separators and compares the pieces with the expected
 * list, covering empty pieces, ignored case and separators of several characters.
 */
#include "core/split_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

struct SplitCase {
  const char* text;
  const char* separator;
  bool ignoreCase;
  std::vector<std::string> pieces;
};

TEST(SplitTextTest, Pieces) {
  // A match uses up its characters: aaa at aa gives an empty piece and then a.
  const SplitCase cases[] = {
      {"user:pa:ss", ":", false, {"user", "pa", "ss"}},
      {",a,,", ",", false, {"", "a", "", ""}},
      {"abc", ",", false, {"abc"}},
      {"", ",", false, {}},
      {"abc", "", false, {}},
      {"aXbxc", "x", false, {"aXb", "c"}},
      {"aXbxc", "x", true, {"a", "b", "c"}},
      {"a--b----c", "--", false, {"a", "b", "", "c"}},
      {"aaa", "aa", false, {"", "a"}},
      {"--", "--", false, {"", ""}},
  };
  for (const SplitCase& c : cases) {
    const SplitText split(c.text, c.separator, c.ignoreCase);
    // Must stop here on a mismatch, since the loop below uses the same index on both lists.
    ASSERT_EQ(split.GetCount(), c.pieces.size()) << c.text << " at " << c.separator;
    for (uint32_t i = 0; i < split.GetCount(); ++i) {
      EXPECT_EQ(split.GetPiece(i).View(), c.pieces[i]) << c.text << " piece " << i;
    }
    EXPECT_TRUE(split.GetPiece(split.GetCount()).IsEmpty());
  }
}

}  // namespace
}  // namespace zuv
