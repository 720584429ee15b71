#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pattern_engine.h"

namespace zuv {
namespace {

TEST(PatternRewriteTest, ClassNamesAndShortcutsBecomeBrackets) {
  struct Case {
    const char* pattern;
    const char* rewritten;
  } cases[] = {
      {"[:alpha:]+\\.gif$", "[A-Za-z]+\\.gif$"},
      {"[:alnum:]", "[0-9A-Za-z]"},
      {"[:digit:][:lower:][:upper:]", "[0-9][a-z][A-Z]"},
      {"a[:space:]b[:punct:]c[:xdigit:]", "abc"},
      {"\\c\\C", "[A-Za-z][^A-Za-z]"},
      {"\\d\\D", "[0-9][^0-9]"},
      {"\\w\\W", "[A-Za-z0-9_][^A-Za-z0-9_]"},
      // The escapes inside the \s expansion end up as control characters.
      {"\\s", "[ \f\t\v]"},
      {"\\S", "[^ \f\t\v]"},
      {"\\f\\n\\r\\t\\v", "\f\n\r\t\v"},
      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pattern::Rewrite(c.pattern), c.rewritten) << c.pattern;
  }
}

TEST(PatternSegmentTest, MarkersSurroundGroupsAndBrackets) {
  struct Case {
    const char* text;
    int32_t result;
    const char* marked;
  } cases[] = {
      {"(a|b)c", 0, "\x02(a|b)\x02" "c"},
      {"x^(a)*y", 0, "x\x02^(a)*\x02y"},
      {"(a){2,3}", 0, "\x02(a){2,3}\x02"},
      {"a[bc]+d", 0, "a\x01[bc]+\x01" "d"},
      {"[]a]", 0, "\x01[]a]\x01"},
      {"[(]", 0, "\x01[(]\x01"},
      {"\\(a", 0, "\\(a"},
      {"(a(b))", 3, ""},
      {"(a){2", 4, ""},
      {"[ab", -1, ""},
      {"(ab", -1, ""},
  };
  for (const Case& c : cases) {
    ZUVString marked;
    EXPECT_EQ(Pattern::Segment(c.text, &marked), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(marked, c.marked) << c.text;
    }
  }
}

TEST(PatternCompileTest, AcceptsTheDialectAndRejectsItsErrors) {
  struct Case {
    const char* pattern;
    bool compiles;
  } cases[] = {
      {"a|b|c", false},   // more than two alternatives
      {"(a|b)c", true},
      {"(a(b))", false},  // nested group
      {"x{3}", true},
      {"x{3,}", true},
      {"x{2,4}", true},
      {"x{4,2}", false},
      {"x{}", false},
      {"x{1,2,3}", false},
      {"x{a}", false},
      {"x{256}", false},
      {"x{255}", true},
      {"*a", false},
      {"a**", false},
      {"a,b", false},
      {"a}", false},
      {"\\w", true},      // rewritten first, so it is a bracket by now
      {"\\q", false},     // an unknown letter escape
      {"\\.", true},
      {"a\\", false},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", true},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", false},  // a tenth group
      {"[a-z]{2}", true},
      {"^$", true},
      {"", true},
  };
  for (const Case& c : cases) {
    Pattern pattern;
    EXPECT_EQ(pattern.Compile(c.pattern) == 0, c.compiles) << c.pattern;
  }
}

TEST(PatternCompileTest, BuildsTheNodeTree) {
  Pattern pattern;
  ASSERT_EQ(pattern.Compile("^(a|b)+[^x-z]?c*$"), 0);
  const PatternNode* root = pattern.GetRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 2u);
  const PatternNode& group = root->GetChild(0);
  EXPECT_EQ(group.GetFlags(), kPatternLineStart | kPatternGroup | kPatternPlus);
  EXPECT_EQ(group.GetMinimum(), 1);
  EXPECT_EQ(group.GetMaximum(), 0);
  ASSERT_EQ(group.GetChildCount(), 1u);
  EXPECT_EQ(group.GetChild(0).GetFlags(), kPatternAlternation);
  const PatternNode& rest = root->GetChild(1);
  EXPECT_EQ(rest.GetFlags(), kPatternLineEnd);
  ASSERT_EQ(rest.GetChildCount(), 2u);
  const PatternNode& bracket = rest.GetChild(0);
  EXPECT_EQ(bracket.GetFlags(), kPatternNegated | kPatternOptional);
  EXPECT_TRUE(bracket.HasCharacter('x'));
  EXPECT_TRUE(bracket.HasCharacter('y'));
  EXPECT_FALSE(bracket.HasCharacter('a'));
  EXPECT_EQ(rest.GetChild(1).GetFlags(), kPatternStar);
  EXPECT_EQ(pattern.GetGroupCount(), 1u);
}

TEST(PatternSearchTest, MatchesGreedilyWithoutBacktracking) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
    uint32_t start;
    uint32_t length;
  } cases[] = {
      {"[:alpha:]+\\.gif$", "cat.gif", true, 0, 7},
      {"[:alpha:]+\\.gif$", "cat.gif.bak", false, 0, 0},
      {"\\.gif", "cat.gif.bak", true, 3, 4},
      {"x{3}", "xxx", true, 0, 3},
      {"x{3}", "xxxx", true, 0, 3},
      {"^x{3}$", "xxx", true, 0, 3},
      {"^x{3}$", "xxxx", false, 0, 0},
      {"x{2,3}", "axxxxb", true, 1, 3},
      {"x{2,}", "axxxxb", true, 1, 4},
      {".*", "", false, 0, 0},
      {".*", "abc", true, 0, 3},
      {"a*a", "aaaa", false, 0, 0},            // no backtracking
      {".*x", "axbxc", false, 0, 0},           // more after the last x
      {".*x", "axbx", false, 0, 0},            // ".*" takes the last x too
      {"a*b", "aaab", true, 0, 4},
      {"(a|b)c", "xbc", true, 1, 2},
      {"(a|b)c", "xdc", false, 0, 0},
      {"ab|cd", "xcd", true, 1, 2},
      {"[0-9]+", "ab123c", true, 2, 3},
      {"[^0-9]+", "12ab3", true, 2, 2},
      {"[-a]+", "x-a-y", true, 1, 3},          // a '-' first is a member
      {"[a-]+", "x-a-y", true, 1, 3},          // and last
      {"[]]", "a]b", true, 1, 1},              // ']' first is a member
      {"a.c", "a\nc", false, 0, 0},            // '.' skips line breaks
      {"a.c", "abc", true, 0, 3},
      {"^b", "a\nb", true, 2, 1},              // line start after LF
      {"a$", "a\rb", true, 0, 1},              // line end before CR
      {"colou?r", "color", true, 0, 5},
      {"colou?r", "colour", true, 0, 6},
      {"\\d{3}", "ab1234", true, 2, 3},
      {"\\s", "a\tb", true, 1, 1},
      {"\\w+", "--ab_9--", true, 2, 4},
      {"\\W", "ab-", true, 2, 1},
      {"\\$\\(", "x$(", true, 1, 2},
      {"a\\$", "a$", true, 0, 2},              // an escaped '$' at the end is a literal
      {"\\.(jpg|png)$", "photo.png", true, 5, 4},
      {"\\.(jpg|png)$", "photo.gif", false, 0, 0},
      {"", "abc", false, 0, 0},                // an empty pattern is an empty set
      {"^$", "abc", false, 0, 0},
  };
  for (const Case& c : cases) {
    Pattern pattern;
    ASSERT_EQ(pattern.Compile(c.pattern), 0) << c.pattern;
    EXPECT_EQ(pattern.Search(c.text), c.matches) << c.pattern << " on " << c.text;
    if (c.matches) {
      EXPECT_EQ(pattern.GetMatchStart(), c.start) << c.pattern << " on " << c.text;
      EXPECT_EQ(pattern.GetMatchLength(), c.length) << c.pattern << " on " << c.text;
    }
  }
}

TEST(PatternSearchTest, StartPositionAndCaptures) {
  Pattern pattern;
  ASSERT_EQ(pattern.Compile("(b+)(c)"), 0);
  EXPECT_TRUE(pattern.Search("abbcbc", 0));
  EXPECT_EQ(pattern.GetMatchStart(), 1u);
  EXPECT_EQ(pattern.GetCapture(1).start, 1u);
  EXPECT_EQ(pattern.GetCapture(1).length, 2u);
  EXPECT_EQ(pattern.GetCapture(2).start, 3u);
  EXPECT_TRUE(pattern.Search("abbcbc", 2));
  EXPECT_EQ(pattern.GetMatchStart(), 2u);
  EXPECT_TRUE(pattern.Search("abbcbc", 4));
  EXPECT_EQ(pattern.GetMatchStart(), 4u);
  EXPECT_FALSE(pattern.Search("abbcbc", 6));
  EXPECT_FALSE(pattern.Search("abbcbc", 100));
}

TEST(PatternSearchTest, FailedCompileMatchesNothing) {
  Pattern pattern;
  ASSERT_EQ(pattern.Compile("a"), 0);
  EXPECT_TRUE(pattern.Search("a"));
  EXPECT_NE(pattern.Compile("a|b|c"), 0);
  EXPECT_FALSE(pattern.Search("a"));
  EXPECT_EQ(pattern.GetRoot(), nullptr);
}

TEST(PatternSearchTest, EmptyRepetitionsEnd) {
  // A repeated group that can match nothing must not loop.
  Pattern pattern;
  ASSERT_EQ(pattern.Compile("(x?)*y"), 0);
  EXPECT_TRUE(pattern.Search("ay"));
  EXPECT_EQ(pattern.GetMatchStart(), 1u);
}

}  // namespace
}  // namespace zuv
