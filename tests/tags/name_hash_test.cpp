// NameHash answers what HashedName::Hash answers for every name, also for
// names that share a slot of its memory and for names too long to be kept.
#include "tags/name_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hashed_name.h"

namespace zuv {
namespace {

TEST(NameHashTest, AnswersTheLetterCaseIgnoringHash) {
  std::vector<std::string> names = {"name", "NAME", "Name", "q", "Q", "zuvEcho", "zuvecho", "ab", "ba",
                                    "abc", "acc", std::string(31, 'x'), std::string(32, 'x'),
                                    std::string(300, 'y'), "", "a\xff" "b"};
  // Names of one length with the same first and last byte share a slot.
  for (char middle = 'a'; middle <= 'z'; ++middle) names.push_back(std::string("n") + middle + "e");
  for (int round = 0; round < 3; ++round) {
    for (const std::string& name : names) {
      EXPECT_EQ(NameHash(TextPiece(name)), HashedName::Hash(TextPiece(name), true)) << name;
    }
  }
}

}  // namespace
}  // namespace zuv
