// Searches: taking a search text apart, and the internal evaluation of
// criteria against the indexes with the record moves that walk the result.
#include <set>
#include <vector>

#include "database/search_text.h"
#include "database_test_support.h"

namespace zuv::testing {
namespace {

// OR splits the text into groups and AND splits a group into conditions, so this text gives two
// groups: a and b in the first, c in the second. Keywords match in any case, as "Or" shows, and
// the AND inside the quoted value stays part of that value.
TEST(SearchTextTest, SplitsGroupsConditionsAndOrderList) {
  ParsedSearch search;
  ZUVString error;
  ASSERT_EQ(ParseSearchText("a = '1' and b <= 'x AND y' Or NOT c >= '3' ORDER BY x desc, y", true, &search, &error),
            kSuccess);
  ASSERT_EQ(search.groups.size(), 2u);
  ASSERT_EQ(search.groups[0].size(), 2u);
  EXPECT_EQ(search.groups[0][0].fieldName, "a");
  EXPECT_EQ(search.groups[0][0].value, "1");
  EXPECT_EQ(search.groups[0][0].flags, kConditionEqual);
  EXPECT_EQ(search.groups[0][1].value, "x AND y");
  EXPECT_EQ(search.groups[0][1].flags, kConditionLess | kConditionEqual);
  EXPECT_EQ(search.groups[1][0].fieldName, "c");
  // The condition was written with >=, which is greater plus equal. Folding the NOT leaves the
  // opposite comparison, less, and keeps the Not bit beside it.
  EXPECT_EQ(search.groups[1][0].flags, kConditionLess | kConditionNot);
  EXPECT_EQ(search.orderList, "x desc, y");
}

// The low bits are equal 0x01, less 0x02 and greater 0x04; 0x08 marks a NOT, 0x10 a leading star
// and 0x20 a trailing one. Folding flips the three comparison bits and keeps the mark: <= is 0x03,
// flips to 0x04, and with 0x08 gives 0x0C. Unfolded, NOT = stays 0x08 + 0x01 = 0x09. Stars are
// taken off the value, so a lone star leaves an empty value with both star bits set.
TEST(SearchTextTest, OperatorsAndNotFolding) {
  struct Case {
    const char* text;
    bool foldNot;
    uint32_t flags;
    const char* value;
  } cases[] = {
      {"f = 'v'", true, 0x01, "v"},          {"f < 'v'", true, 0x02, "v"},
      {"f > 'v'", true, 0x04, "v"},          {"f <= 'v'", true, 0x03, "v"},
      {"f >= 'v'", true, 0x05, "v"},         {"NOT f = 'v'", true, 0x0E, "v"},
      {"not f < 'v'", true, 0x0D, "v"},      {"NOT f > 'v'", true, 0x0B, "v"},
      {"NOT f <= 'v'", true, 0x0C, "v"},     {"NOT f >= 'v'", true, 0x0A, "v"},
      {"NOT f = 'v'", false, 0x09, "v"},     {"f = 'O''Brien'", true, 0x01, "O'Brien"},
      {"f = '*Smith'", true, 0x11, "Smith"}, {"f = 'Sm*'", true, 0x21, "Sm"},
      {"f = '*'", true, 0x31, ""},           {"f = '*mid*'", true, 0x31, "mid"},
      {"f='a=b'", true, 0x01, "a=b"},
  };
  for (const Case& c : cases) {
    ParsedSearch search;
    ZUVString error;
    ASSERT_EQ(ParseSearchText(c.text, c.foldNot, &search, &error), kSuccess) << c.text;
    ASSERT_EQ(search.groups.size(), 1u) << c.text;
    EXPECT_EQ(search.groups[0][0].flags, c.flags) << c.text;
    EXPECT_EQ(search.groups[0][0].value, c.value) << c.text;
    EXPECT_EQ(search.groups[0][0].fieldName, "f") << c.text;
  }
}

TEST(SearchTextTest, InvalidConditionsAndHostileTexts) {
  ParsedSearch search;
  ZUVString error;
  // A value has to be quoted, even a number; the error text then carries the whole failing
  // condition.
  EXPECT_EQ(ParseSearchText("age = 5", true, &search, &error), kMIFt);
  EXPECT_EQ(error, "age = 5");
  EXPECT_EQ(ParseSearchText("age '5'", true, &search, &error), kMIFt);
  EXPECT_EQ(ParseSearchText("name = 'never closed", true, &search, &error), kMIFt);
  // A text without conditions is valid and yields no groups. The same search object serves all
  // these calls, so nothing from an earlier parse may remain in it.
  EXPECT_EQ(ParseSearchText("", true, &search, &error), kSuccess);
  EXPECT_TRUE(search.groups.empty());
  EXPECT_EQ(ParseSearchText("ORDER BY name", true, &search, &error), kSuccess);
  EXPECT_TRUE(search.groups.empty());
  EXPECT_EQ(search.orderList, "name");

  // Each condition here is valid by itself; it is the sheer amount of them that has to be refused.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += (i ? " OR " : "") + std::string("a = '1'");
  EXPECT_EQ(ParseSearchText(many, true, &search, &error), kMIFt);
  // The count is even, so every quote that opens is also closed, unlike the unclosed value above.
  const std::string quotes(1 << 20, '\'');
  EXPECT_EQ(ParseSearchText(quotes, true, &search, &error), kSuccess);
  // Keywords with no condition between them are an error, however many follow each other.
  const std::string keywords = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += " OR";
    return s;
  }();
  EXPECT_EQ(ParseSearchText(keywords, true, &search, &error), kMIFt);
}

TEST(SearchTextTest, MarkersReplaceKeywordsOnlyOutsideQuotes) {
  const ZUVString marked = MarkSearchKeywords("a = 'x OR y' or b = '1'");
  // The stretch after a quoted value gets its own leading space.
  EXPECT_EQ(marked, ZUVString(" a = 'x OR y' ") + kSearchOrMarker + "b = '1'");
}

// Five records whose IDs are 1 to 5 in the order of the rows below; the expected results in the
// tests are lists of these IDs.
class SearchTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // city is the one field without an index. The tests need that: a condition on it must fail,
    // and ordering by it must fall back to ID order.
    db_ = MakeDatabase("people", {{"name", MakeDescriptor(kTypeText, 20, kFieldIndexed)},
                                  {"age", MakeDescriptor(kTypeInteger, 0, kFieldIndexed)},
                                  {"score", MakeDescriptor(kTypeNumber, 4, kFieldIndexed)},
                                  {"active", MakeDescriptor(kTypeBoolean, 0, kFieldIndexed)},
                                  {"ratio", MakeDescriptor(kTypeFloat, 0, kFieldIndexed)},
                                  {"notes", MakeDescriptor(kTypeLongText, 0, kFieldIndexed)},
                                  {"city", MakeDescriptor(kTypeText, 20)}});
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use db_
    // without checking it.
    ASSERT_NE(db_, nullptr);
    // The values sit on the edges the criteria probe: Smith and smith differ only in case, 1.5 and
    // 1.5001 must stay distinct, one notes field is empty, and another has its match only after
    // 600 other characters.
    struct Row {
      const char* name;
      const char* age;
      const char* score;
      const char* active;
      const char* ratio;
      std::string notes;
      const char* city;
    } rows[] = {
        {"Smith", "17", "1.5", "T", "0.5", "likes tea", "Paris"},
        {"O'Brien", "18", "2.25", "F", "-1", "LIKES coffee and tea", "Rome"},
        {"Goldsmith", "40", "-3", "T", "2", "", "Paris"},
        {"Jones", "65", "100", "F", "1e3", "a AND b", "Oslo"},
        {"smith", "70", "1.5001", "T", "0.5", std::string(600, 'x') + "needle", "Rome"},
    };
    for (const Row& row : rows) {
      db_->ClearRecord();
      SetText(db_, "name", row.name);
      SetText(db_, "age", row.age);
      SetText(db_, "score", row.score);
      SetText(db_, "active", row.active);
      SetText(db_, "ratio", row.ratio);
      SetText(db_, "notes", row.notes);
      SetText(db_, "city", row.city);
      ASSERT_EQ(db_->AddNewRecord(), kSuccess) << db_->GetErrorText();
    }
  }

  // The IDs the moves visit, first to last.
  std::vector<uint32_t> Walk() {
    std::vector<uint32_t> ids;
    for (ResultCode r = db_->MoveFirstRecord(); r == kSuccess; r = db_->MoveNextRecord()) {
      ids.push_back(CurrentID(db_));
      // Stops a walk that never reaches the end, so that a faulty move fails the comparison
      // instead of hanging the test.
      if (ids.size() > 100) break;
    }
    return ids;
  }

  Database* db_ = nullptr;
};

// AND binds tighter than OR: ages between 10 and 50 give 1, 2 and 3, and "OR name = 'jones'" adds
// 4. Text compares without regard to case, and a record matched by two groups counts once. Record
// 3 has empty notes: NOT notes = '*tea*' leaves it out, yet notes = '*' includes it.
TEST_F(SearchTest, CriteriaSelectTheMatchingRecords) {
  struct Case {
    const char* criteria;
    std::set<uint32_t> ids;
  } cases[] = {
      {"name = 'Smith'", {1, 5}},
      {"name = 'O''Brien'", {2}},
      {"name = 'a AND b'", {}},
      {"name = '*smith'", {1, 3, 5}},
      {"name = 'Gold*'", {3}},
      {"name = '*O*'", {2, 3, 4}},
      {"NOT name = '*smith'", {2, 4}},
      {"age >= '18' AND age < '65'", {2, 3}},
      {"NOT age = '40'", {1, 2, 4, 5}},
      {"age > '60'", {4, 5}},
      {"age <= '18'", {1, 2}},
      {"age = '17' OR name = 'Smith'", {1, 5}},
      {"age = '17' OR age = '17'", {1}},
      {"age > '10' AND age < '50' OR name = 'jones'", {1, 2, 3, 4}},
      {"age > '10' AND age < '50' AND name = '*smith'", {1, 3}},
      {"score = '1.5'", {1}},
      {"score < '0'", {3}},
      {"score >= '1.5' AND score <= '2.25'", {1, 2, 5}},
      {"active = 'T'", {1, 3, 5}},
      {"active = 'no'", {2, 4}},
      {"ratio = '0.5'", {1, 5}},
      {"ratio < '0'", {2}},
      {"notes = '*tea*'", {1, 2}},
      {"notes = '*NEEDLE'", {5}},
      {"notes = 'a and b'", {4}},
      {"NOT notes = '*tea*'", {4, 5}},
      {"notes = '*'", {1, 2, 3, 4, 5}},
      {"ZUVIDFIELD > '3'", {4, 5}},
      {"", {1, 2, 3, 4, 5}},
      {"ORDER BY name", {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db_->ExecuteSearch(c.criteria), kSuccess) << c.criteria << ": " << db_->GetErrorText();
    const std::vector<uint32_t> walked = Walk();
    EXPECT_EQ(std::set<uint32_t>(walked.begin(), walked.end()), c.ids) << c.criteria;
    // The set above hides repeats; comparing the sizes catches a record visited twice.
    EXPECT_EQ(walked.size(), c.ids.size()) << c.criteria;
    EXPECT_EQ(db_->GetResultCount(), c.ids.size()) << c.criteria;
  }
}

// A missing index and an unknown field report the field name, a malformed condition its whole
// text. ClearSearch afterwards makes all five records the result again.
TEST_F(SearchTest, FailuresNameTheConditionOrField) {
  EXPECT_EQ(db_->ExecuteSearch("city = 'Paris'"), kMIdx);
  EXPECT_EQ(db_->GetErrorText(), "city");
  EXPECT_EQ(db_->ExecuteSearch("age = 5"), kMIFt);
  EXPECT_EQ(db_->GetErrorText(), "age = 5");
  EXPECT_EQ(db_->ExecuteSearch("nosuch = '1'"), kMNtF);
  EXPECT_EQ(db_->GetErrorText(), "nosuch");
  ASSERT_EQ(db_->ClearSearch(), kSuccess);
  EXPECT_EQ(db_->GetResultCount(), 5u);
}

// Descending order is the exact reverse of the index, equal keys included, so smith (5) comes
// before Smith (1). No two scores are equal, so the name listed after score changes nothing.
// Without an index on city the order is by ID, but desc still applies and gives 5 down to 1.
TEST_F(SearchTest, OrderListChoosesIndexAndDirection) {
  struct Case {
    const char* search;
    std::vector<uint32_t> order;
  } cases[] = {
      {"age > '0' ORDER BY name desc", {5, 1, 2, 4, 3}},
      {"ORDER BY name", {3, 4, 2, 1, 5}},
      {"ORDER BY score ASC, name", {3, 1, 5, 2, 4}},
      {"ORDER BY city desc", {5, 4, 3, 2, 1}},
      {"active = 'T' ORDER BY age DESC", {5, 3, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db_->ExecuteSearch(c.search), kSuccess) << c.search;
    EXPECT_EQ(Walk(), c.order) << c.search;
  }
  ASSERT_EQ(db_->ExecuteSearch("active = 'T' ORDER BY age DESC"), kSuccess);
  // Moves follow the result's order, here 5, 3, 1 by falling age, so the last record is ID 1.
  ASSERT_EQ(db_->MoveLastRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db_), 1u);
  ASSERT_EQ(db_->MovePrevRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db_), 3u);
  ASSERT_EQ(db_->MovePrevRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db_), 5u);
  EXPECT_EQ(db_->MovePrevRecord(), kMBOF);
  ASSERT_EQ(db_->MoveFirstRecord(), kSuccess);
  // Jump counts from the current record within the result: two steps on from 5 lead to 1, and one
  // more runs off the end.
  ASSERT_EQ(db_->Jump(2), kSuccess);
  EXPECT_EQ(CurrentID(db_), 1u);
  EXPECT_EQ(db_->Jump(1), kMEOF);
}

// The search finds 1, 3 and 5. Deleting 3 takes it out of the walk, but Newsmith, added later,
// does not join although it matches.
TEST_F(SearchTest, WritesAfterASearchKeepTheResultSet) {
  ASSERT_EQ(db_->ExecuteSearch("name = '*smith'"), kSuccess);
  const uint32_t three = 3;
  ASSERT_EQ(db_->DeleteRecordByID(&three, 0, kBufferUnsigned), kSuccess);
  db_->ClearRecord();
  SetText(db_, "name", "Newsmith");
  ASSERT_EQ(db_->AddNewRecord(), kSuccess);
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{1, 5}));
  // Searching again picks up Newsmith, so the result holds three of the five stored records.
  // DeleteAllRecords removes just those three and leaves two.
  ASSERT_EQ(db_->ExecuteSearch("name = '*smith'"), kSuccess);
  ASSERT_EQ(db_->DeleteAllRecords(), kSuccess);
  EXPECT_EQ(db_->GetRecordCount(), 2u);  // O'Brien and Jones stay
}

}  // namespace
}  // namespace zuv::testing
