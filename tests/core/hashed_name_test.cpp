/*
 * Compares HashedName::Hash with a separate table-driven CRC written here, over fixed values,
 * growing texts and mixed-case input. It also checks that names made to ignore case hash and
 * compare alike while keeping their given spelling, which is what lets them serve as keys.
 */
#include "core/hashed_name.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace zuv {
namespace {

// The hash as defined: reflected CRC-32, register from 0, complemented.
uint32_t ReferenceHash(const std::string& bytes) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // Because the register begins at 0, the empty text ends as ~0, that is 0xFFFFFFFF, the value
  // KnownValues expects.
  uint32_t reg = 0;
  for (unsigned char byte : bytes) reg = table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
  return ~reg;
}

TEST(HashedNameTest, KnownValues) {
  EXPECT_EQ(HashedName::Hash("", false), 0xFFFFFFFFu);
  EXPECT_EQ(HashedName::Hash("abc", false), 0x359A672Fu);
  EXPECT_EQ(HashedName().GetHash(), 0xFFFFFFFFu);
}

TEST(HashedNameTest, MatchesTheDefinitionOnManyTexts) {
  std::string text;
  for (int i = 0; i < 600; ++i) {
    EXPECT_EQ(HashedName::Hash(text, false), ReferenceHash(text)) << i;
    // Since 37 is odd, 256 successive steps give each byte value once, zero and values above 127
    // included.
    text += char(i * 37 + 11);
  }
}

TEST(HashedNameTest, IgnoringCaseHashesTheLowerCasedText) {
  const HashedName post("POST", true);
  const HashedName lower("post", true);
  EXPECT_EQ(post, lower);
  EXPECT_EQ(post.GetText(), "POST");  // kept as given
  EXPECT_EQ(post.GetHash(), ReferenceHash("post"));
  EXPECT_NE(HashedName("POST", false), HashedName("post", false));
  EXPECT_NE(HashedName("POST", true), HashedName("GET", true));
  // Longer than one lowering chunk.
  std::string longName(1000, 'Q');
  // The N ends the hex escape, and the byte 0xC9 stays as it is because lowering touches ASCII
  // letters alone.
  longName += "\xC9Name";
  std::string lowered(1000, 'q');
  lowered += "\xC9name";
  EXPECT_EQ(HashedName::Hash(longName, true), ReferenceHash(lowered));
}

TEST(HashedNameTest, UsableAsAKey) {
  std::unordered_set<HashedName> names;
  names.insert(HashedName("Content-Type", true));
  EXPECT_EQ(names.count(HashedName("content-type", true)), 1u);
  EXPECT_EQ(names.count(HashedName("content-length", true)), 0u);
}

}  // namespace
}  // namespace zuv
