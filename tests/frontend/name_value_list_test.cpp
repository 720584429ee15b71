#include "frontend/name_value_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// The occurrence-th entry called name, by the rule that names are equal
// exactly when their letter-case-ignoring hashes are: -1 when absent.
int ExpectedIndex(const NameValueList& list, const std::string& name, uint32_t occurrence) {
  const uint32_t hash = HashedName(ZUVString(name.data(), uint32_t(name.size())), true).GetHash();
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    if (list.GetName(i).GetHash() != hash) continue;
    if (occurrence == 0) return int(i);
    --occurrence;
  }
  return -1;
}

uint32_t ExpectedCount(const NameValueList& list, const std::string& name) {
  uint32_t count = 0;
  while (ExpectedIndex(list, name, count) >= 0) ++count;
  return count;
}

// Every way of looking name up answers as the rule does.
void ExpectLookups(const NameValueList& list, const std::string& name, uint32_t occurrence) {
  SCOPED_TRACE("\"" + name + "\" #" + std::to_string(occurrence));
  const TextPiece bytes(name.data(), uint32_t(name.size()));
  const int index = ExpectedIndex(list, name, occurrence);
  const ZUVString* view = list.FindText(bytes, occurrence);
  ZUVString copy("stale");
  const bool found = list.Find(bytes, occurrence, &copy);
  if (index < 0) {
    EXPECT_EQ(view, nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(copy, "");
  } else {
    EXPECT_EQ(view, &list.GetText(uint32_t(index)));  // the entry itself, not a copy
    EXPECT_TRUE(found);
    EXPECT_EQ(copy, list.GetText(uint32_t(index)));
  }
  EXPECT_EQ(list.Lookup(bytes, occurrence), index < 0 ? ZUVString() : list.GetText(uint32_t(index)));
  EXPECT_EQ(list.CountOf(bytes), ExpectedCount(list, name));
}

const std::string kLong32(32, 'k');  // as long as a name whose hash is kept
const std::string kLong33(33, 'k');  // one byte longer

NameValueList SampleList() {
  NameValueList list;
  list.Append("Color", "red");
  list.Append("size", "2");
  list.Append("COLOR", "blue");
  list.Append("", "no name");
  list.Append("sizf", "same length as size");
  list.Append(ZUVString(kLong32.c_str()), "long");
  list.Append(ZUVString(kLong33.c_str()), "longer");
  list.Append(ZUVString((kLong32 + "K").c_str()), "longer, other case");
  return list;
}

// Names asked for one after another so that a hash kept from the name
// before would answer wrongly: the same length, the same bytes in another
// case, prefixes, the empty name, names too long to be kept, repeats.
TEST(NameValueList, LookupsInAnyOrderAnswerByTheNamesHash) {
  const NameValueList list = SampleList();
  const std::vector<std::pair<std::string, uint32_t>> lookups = {
      {"color", 0}, {"color", 1}, {"color", 2}, {"colou", 0}, {"COLOR", 1}, {"size", 0}, {"sizf", 0},
      {"size", 0},  {"SIZE", 1},  {"siz", 0},   {"", 0},      {"", 1},     {"x", 0},    {kLong32, 0},
      {kLong33, 0}, {kLong33, 1}, {kLong32, 0}, {kLong33, 0}, {"color", 0}, {"Color", 0}};
  for (const auto& [name, occurrence] : lookups) ExpectLookups(list, name, occurrence);
}

TEST(NameValueList, ALookupAnswersTheListAsItIsNow) {
  NameValueList list;
  ExpectLookups(list, "a", 0);
  list.Append("a", "1");
  ExpectLookups(list, "a", 0);
  EXPECT_EQ(list.Lookup("a"), "1");
  list.Append("A", "2");
  ExpectLookups(list, "a", 1);
  EXPECT_EQ(list.Lookup("a", 1), "2");
  list.Clear();
  ExpectLookups(list, "a", 0);
  list.Append("b", "3");
  ExpectLookups(list, "a", 0);
  ExpectLookups(list, "b", 0);
}

TEST(NameValueList, ACopyAnswersLikeTheOriginal) {
  NameValueList original = SampleList();
  ExpectLookups(original, "size", 0);
  NameValueList copy = original;
  ExpectLookups(copy, "size", 0);
  ExpectLookups(copy, "sizf", 0);
  copy.Clear();
  copy.Append("sizf", "new");
  ExpectLookups(copy, "sizf", 0);
  ExpectLookups(original, "sizf", 0);
  EXPECT_EQ(original.Lookup("sizf"), "same length as size");
  EXPECT_EQ(copy.Lookup("sizf"), "new");
}

}  // namespace
}  // namespace zuv
