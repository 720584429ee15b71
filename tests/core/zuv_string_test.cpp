/*
 * Tests ZUVString from its storage up: sharing between copies, growth, editing, searching,
 * comparison, trimming, number conversion and use from several threads. Copies share one counted
 * representation until one of them changes, so many tests keep a second copy and check that it
 * stays as it was. Edits also have to cope with content that points into the text being edited.
 * Searches are checked against ReferenceFind, a plain position-by-position search, on random input
 * from fixed seeds, so a failing round can be repeated.
 */
#include "core/zuv_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zuv {
namespace {

// ---- sharing and copy on write ----------------------------------------------

TEST(ZUVStringTest, CopiesShareUntilOneChanges) {
  ZUVString a("hello");
  ZUVString b = a;
  EXPECT_TRUE(a.SharesRepresentationWith(b));
  b.Append(" world");
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(b, "hello world");
  EXPECT_FALSE(a.SharesRepresentationWith(b));

  ZUVString c = a;
  c.SetChar(0, 'J');
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(c, "Jello");
}

// A text starts with its storage in the block of its representation and
// moves to storage of its own as it grows; every step keeps the bytes (the
// same steps on a std::string tell what they should be), shared or not.
TEST(ZUVStringTest, GrowingPastTheFirstStorageKeepsTheBytes) {
  ZUVString text("ab");
  std::string model = "ab";
  std::vector<ZUVString> copies;
  std::vector<std::string> copied;
  for (int round = 0; round < 40; ++round) {
    const std::string piece(size_t(round * 7 + 1), char('a' + round % 26));
    if (round % 4 == 0) {
      text.Append(piece);
      model += piece;
    } else if (round % 4 == 1) {
      // In round 1 the text is aba, so the two characters to be replaced exist.
      text.ReplaceRange(1, 2, piece);
      model.replace(1, 2, piece);
    } else if (round % 4 == 2) {
      text.Insert(piece, uint32_t(model.size() / 2));
      model.insert(model.size() / 2, piece);
    } else {
      // Reserving changes capacity alone, so the model has no matching step; the cut by one then
      // happens in the enlarged storage.
      text.Reserve(uint32_t(model.size() * 2));
      text.SetLength(uint32_t(model.size() - 1));
      model.resize(model.size() - 1);
    }
    ASSERT_EQ(text.ToStdString(), model) << "round " << round;
    // The pieces hold no zero bytes, so strlen equals the length only if the closing zero sits
    // right behind the last character.
    ASSERT_EQ(std::strlen(text.GetCString()), model.size()) << "round " << round;
    // Copies are taken every third round and the kind of edit repeats every fourth, so each of the
    // four kinds meets a shared text: rounds 1, 4, 7 and 10 do so first.
    if (round % 3 == 0) {
      copies.push_back(text);  // the next change makes text unshared again
      copied.push_back(model);
    }
  }
  for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i].ToStdString(), copied[i]) << "copy " << i;
}

TEST(ZUVStringTest, EveryChangeLeavesTheCopyAlone) {
  using Change = void (*)(ZUVString&);
  const Change changes[] = {
      [](ZUVString& s) { s.Assign("other"); },
      [](ZUVString& s) { s.SetLength(2); },
      [](ZUVString& s) { s.Reserve(500); s.Append("!"); },
      [](ZUVString& s) { s.Insert("X", 1); },
      [](ZUVString& s) { s.Prepend("X"); },
      [](ZUVString& s) { s.Remove(1, 2); },
      [](ZUVString& s) { s.ReplaceRange(0, 1, "QQ"); },
      [](ZUVString& s) { s.ReplaceAll("l", "L"); },
      [](ZUVString& s) { s.Trim("ho"); },
      [](ZUVString& s) { s.TrimTrailingChar('o'); },
      [](ZUVString& s) { s.RemoveFirst(1); },
      [](ZUVString& s) { s.RemoveLast(1); },
      [](ZUVString& s) { s.ToUpper(); },
      [](ZUVString& s) { s.ToUpper(1, 2); },
      [](ZUVString& s) { s.Reverse(); },
      [](ZUVString& s) { s.Clear(); },
      [](ZUVString& s) { char* p = s.BeginDirectWrite(3); std::memcpy(p, "abc", 3); s.EndDirectWrite(3); },
      [](ZUVString& s) { ZUVString out; s.Extract(0, 2, &out); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    ZUVString original("hello");
    ZUVString copy = original;
    changes[i](copy);
    EXPECT_EQ(original, "hello") << "change " << i;
    EXPECT_STREQ(original.GetCString(), "hello") << "change " << i;
    EXPECT_EQ(original.GetLength(), 5u) << "change " << i;
  }
}

TEST(ZUVStringTest, TextsBuiltFromOneSourceDoNotShare) {
  const char* source = "same";
  ZUVString a(source);
  ZUVString b(source);
  EXPECT_FALSE(a.SharesRepresentationWith(b));
  EXPECT_EQ(a, b);
}

TEST(ZUVStringTest, EmptyTextsShareOneRepresentationOfCapacity32) {
  ZUVString a;
  ZUVString b("abc");
  b.Clear();
  // Clear goes back to the shared empty representation instead of emptying the old one in place.
  EXPECT_TRUE(a.SharesRepresentationWith(b));
  EXPECT_EQ(a.GetCapacity(), 32u);
  EXPECT_STREQ(a.GetCString(), "");
  a.Append("x");  // must not write into the shared empty text
  EXPECT_FALSE(a.SharesRepresentationWith(b));
  EXPECT_STREQ(b.GetCString(), "");
  EXPECT_STREQ(ZUVString().GetCString(), "");
}

TEST(ZUVStringTest, MovedFromTextIsEmpty) {
  ZUVString a("moved");
  ZUVString b(std::move(a));
  EXPECT_EQ(b, "moved");
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
  a = b;
  // Here a and b already share one representation, so a's old reference must be given up without
  // losing the text that b hands over.
  a = std::move(b);
  EXPECT_EQ(a, "moved");
}

TEST(ZUVStringTest, ConstructorsFromEveryKindOfContent) {
  EXPECT_EQ(ZUVString("abc"), "abc");
  EXPECT_EQ(ZUVString("abcdef", 3), "abc");
  EXPECT_EQ(ZUVString('z'), "z");
  EXPECT_EQ(ZUVString(true), "yes");
  EXPECT_EQ(ZUVString(false), "no");
  EXPECT_EQ(ZUVString(TextPiece(std::string_view("view"))), "view");
  EXPECT_TRUE(ZUVString(static_cast<const char*>(nullptr)).IsEmpty());
  // With an explicit length a zero byte is ordinary content, whereas the constructor from a bare
  // pointer stops at the first one.
  ZUVString withZero("a\0b", 3);
  EXPECT_EQ(withZero.GetLength(), 3u);
  EXPECT_EQ(withZero.GetChar(2), 'b');
}

// ---- capacity -------------------------------------------------------------------

TEST(ZUVStringTest, CapacityGrowsInSteps0f32AndNeverShrinks) {
  ZUVString text;
  // Capacity counts the closing zero: 31 characters need 32 bytes and still fit, 32 need 33 and
  // move to 64, and 100 need 101, which rounds up to 128.
  text.Append(std::string(31, 'a'));
  EXPECT_EQ(text.GetCapacity(), 32u);
  text.Append("b");
  EXPECT_EQ(text.GetLength(), 32u);
  EXPECT_EQ(text.GetCapacity(), 64u);
  text.Append("c");
  EXPECT_EQ(text.GetCapacity(), 64u);
  text.SetLength(100);
  EXPECT_EQ(text.GetCapacity(), 128u);
  text.SetLength(3);
  EXPECT_EQ(text.GetCapacity(), 128u);
  EXPECT_EQ(text, "aaa");
  text.Reserve(1000);
  EXPECT_GE(text.GetCapacity(), 1000u);
  EXPECT_EQ(text, "aaa");
}

TEST(ZUVStringTest, ReserveMakesRoomWithoutReallocating) {
  ZUVString text;
  // Reserve takes a number of characters, so room for the closing zero comes on top; otherwise the
  // last Append below would move the storage.
  text.Reserve(4096);
  const char* before = text.GetCString();
  for (int i = 0; i < 4096; ++i) text.Append('x');
  EXPECT_EQ(text.GetCString(), before);
  EXPECT_EQ(text.GetLength(), 4096u);
}

// ---- direct write and CopyTo ---------------------------------------------------

TEST(ZUVStringTest, DirectWrite) {
  ZUVString text("old");
  char* data = text.BeginDirectWrite(10);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(text.BeginDirectWrite(5), nullptr);  // already open
  std::memcpy(data, "new\0rest", 8);
  // Minus one asks for the length up to the first zero byte, which is 3 here although 8 bytes were
  // written.
  text.EndDirectWrite(-1);
  EXPECT_EQ(text, "new");
  EXPECT_EQ(text.GetLength(), 3u);
  text.EndDirectWrite(1);  // not open: no effect
  EXPECT_EQ(text, "new");

  data = text.BeginDirectWrite(4);
  ASSERT_NE(data, nullptr);
  std::memcpy(data, "wxyz", 4);
  // A length below what was written cuts the rest: y and z are dropped and a closing zero takes
  // the place of y.
  text.EndDirectWrite(2);
  EXPECT_EQ(text, "wx");
  EXPECT_EQ(text.GetCString()[2], '\0');
}

TEST(ZUVStringTest, CopyTo) {
  ZUVString text("abcd");
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // The size includes the closing zero, so 4 bytes hold abc and the answer is 3; a size of 1
  // leaves room for the zero alone.
  EXPECT_EQ(text.CopyTo(buffer, 4), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(text.CopyTo(buffer, 8), 4u);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(text.CopyTo(buffer, 1), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(text.CopyTo(nullptr, 8), 0u);
}

// ---- editing ----------------------------------------------------------------------

TEST(ZUVStringTest, AppendInsertPrepend) {
  ZUVString text("ace");
  text.Insert("b", 1);
  text.Insert('d', 3);
  // A position past the end means the end. The text goes from ace to abce, abcde and now abcdef.
  text.Insert("f", 99);
  text.Prepend("_");
  text.Append(std::string_view("gh"));
  text += ZUVString("!");
  EXPECT_EQ(text, "_abcdefgh!");
  ZUVString empty;
  empty.Prepend("p");
  EXPECT_EQ(empty, "p");
  EXPECT_EQ(ZUVString("ab") + "cd", "abcd");
}

TEST(ZUVStringTest, ContentFromTheSameTextIsCopiedFirst) {
  ZUVString text("abc");
  text.Append(text);
  EXPECT_EQ(text, "abcabc");
  // Pieces into the storage, with growth past the capacity.
  ZUVString big(std::string(30, 'x').c_str());
  // The piece points into the storage that growing may replace, so its bytes must be secured
  // before the old block goes.
  big.Append(TextPiece(big.GetCString(), 30));
  EXPECT_EQ(big.View(), std::string(60, 'x'));
  ZUVString mixed("0123456789");
  // Making room at the front shifts the very characters being inserted, so reading them after the
  // shift would give wrong ones.
  mixed.Insert(TextPiece(mixed.GetCString() + 5, 5), 0);
  EXPECT_EQ(mixed, "567890123456789");
  mixed.Prepend(TextPiece(mixed.GetCString(), 3));
  EXPECT_EQ(mixed, "567567890123456789");
  ZUVString replaced("hello");
  // The piece is lo, which lies partly inside the replaced range ell: h, lo and the remaining o
  // give hloo.
  replaced.ReplaceRange(1, 3, TextPiece(replaced.GetCString() + 3, 2));
  EXPECT_EQ(replaced, "hloo");
  replaced.Assign(TextPiece(replaced.GetCString() + 1, 2));
  EXPECT_EQ(replaced, "lo");
  ZUVString rewrite("a-b-c");
  // Needle and replacement both point into the text being rewritten. With - replaced by a-b, the
  // result is a, a-b, b, a-b, c.
  rewrite.ReplaceAll(TextPiece(rewrite.GetCString() + 1, 1), TextPiece(rewrite.GetCString(), 3));
  EXPECT_EQ(rewrite, "aa-bba-bc");
  ZUVString shared("xyz");
  ZUVString other = shared;
  shared.Insert(shared.Substring(1), 1);
  EXPECT_EQ(shared, "xyzyz");
  EXPECT_EQ(other, "xyz");
}

TEST(ZUVStringTest, SubstringRemoveExtract) {
  ZUVString text("0123456789");
  EXPECT_EQ(text.Substring(2, 3), "234");
  EXPECT_EQ(text.Substring(8, 100), "89");
  EXPECT_TRUE(text.Substring(10, 1).IsEmpty());
  EXPECT_TRUE(text.Substring(0, 0).IsEmpty());
  // Taking the whole text costs no copy, as the result shares the representation.
  EXPECT_TRUE(text.Substring(0).SharesRepresentationWith(text));

  text.Remove(10, 3);
  EXPECT_EQ(text, "0123456789");
  text.Remove(8);
  EXPECT_EQ(text, "01234567");
  text.Remove(1, 2);
  EXPECT_EQ(text, "034567");
  ZUVString out("stale");
  text.Extract(1, 3, &out);
  EXPECT_EQ(out, "345");
  EXPECT_EQ(text, "067");
  // A position past the end clears the output and leaves the text as it is, so an old value in out
  // does not survive.
  text.Extract(5, 1, &out);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(text, "067");
}

struct ReplaceRangeCase {
  const char* text;
  uint32_t position;
  // May reach past the end and is then cut: position 3 and length 100 in hello cover lo.
  uint32_t length;
  std::string content;
  std::string expected;
  // Growth in characters, negative when the text shrinks: one character replaced by 40 gives 39.
  int32_t change;
};

TEST(ZUVStringTest, ReplaceRange) {
  const ReplaceRangeCase cases[] = {
      {"hello", 0, 1, "J", "Jello", 0},
      {"hello", 1, 3, "", "ho", -3},
      {"hello", 5, 1, "X", "hello", 0},  // at the end: nothing
      {"hello", 3, 100, "p!", "help!", 0},
      {"hello", 2, 0, "--", "he--llo", 2},
      {"ab", 1, 1, std::string(40, 'z'), "a" + std::string(40, 'z'), 39},
      {"ab", 0, 2, "", "", -2},
  };
  for (const ReplaceRangeCase& c : cases) {
    ZUVString text(c.text);
    ZUVString copy = text;
    EXPECT_EQ(text.ReplaceRange(c.position, c.length, c.content), c.change) << c.text;
    EXPECT_EQ(text.View(), c.expected) << c.text;
    EXPECT_EQ(copy, c.text);
  }
}

struct ReplaceAllCase {
  const char* text;
  // An empty needle matches nothing and leaves the text unchanged.
  const char* needle;
  const char* replacement;
  uint32_t options;
  const char* expected;
  uint32_t count;
};

TEST(ZUVStringTest, ReplaceAll) {
  // Rescanning lets a replacement join what follows it. In a run of three blanks, the first two
  // become one, which pairs with the third and is replaced again, so the count rises from 2 to 3.
  const ReplaceAllCase cases[] = {
      {"aaa", "a", "aa", 0, "aaaaaa", 3},
      {"aaa", "a", "aa", kBackwards, "aaaaaa", 3},
      {"a  b   c", "  ", " ", 0, "a b  c", 2},
      {"a  b   c", "  ", " ", kRescanReplacement, "a b c", 3},
      {"a  b   c", "  ", " ", kBackwards | kRescanReplacement, "a b c", 3},
      {"Hello hELLo", "hello", "bye", 0, "Hello hELLo", 0},
      {"Hello hELLo", "hello", "bye", kIgnoreCase, "bye bye", 2},
      {"x.y.z", ".", "", 0, "xyz", 2},
      {"x.y.z", "", "-", 0, "x.y.z", 0},
      {"abab", "ab", "b", kRescanReplacement, "bb", 2},
      {"aXbXc", "X", "<X>", 0, "a<X>b<X>c", 2},
      {"aXbXc", "X", "<X>", kBackwards, "a<X>b<X>c", 2},
      // A replacement that holds the needle is not searched again (it would never end).
      {"aXbXc", "X", "<X>", kRescanReplacement, "a<X>b<X>c", 2},
      {"aXbXc", "x", "<X>", kRescanReplacement | kIgnoreCase | kBackwards, "a<X>b<X>c", 2},
  };
  for (const ReplaceAllCase& c : cases) {
    ZUVString text(c.text);
    EXPECT_EQ(text.ReplaceAll(c.needle, c.replacement, c.options), c.count)
        << c.text << " / " << c.needle << " / " << c.options;
    EXPECT_EQ(text.View(), c.expected) << c.text << " / " << c.needle << " / " << c.options;
  }
}

// ---- searching -------------------------------------------------------------------

struct FindCase {
  const char* text;
  const char* needle;
  // First character of the window when searching forwards, last one when searching backwards.
  uint32_t start;
  // Length of the window, counted from start in the direction of the search; a match must lie
  // wholly inside.
  uint32_t range;
  uint32_t options;
  bool found;
  uint32_t position;
};

TEST(ZUVStringTest, FindWindows) {
  // With abcabc and needle bc, searching backwards from 4 with range 2 covers positions 3 and 4,
  // ab, and fails; from 5 it covers 4 and 5 and finds bc at 4.
  const FindCase cases[] = {
      {"a.b.c", ".", kToEnd, kToEnd, kBackwards, true, 3},
      {"a.b.c", ".", 4, kToEnd, kBackwards, true, 3},
      {"a.b.c", ".", 2, kToEnd, kBackwards, true, 1},
      {"a.b.c", ".", 0, kToEnd, kBackwards, false, 0},
      {"a.b.c", ".", 2, kToEnd, 0, true, 3},
      {"a.b.c", ".", 4, kToEnd, 0, false, 0},
      {"a.b.c", ".", 5, kToEnd, 0, false, 0},
      {"a.b.c", ".", 0, 1, 0, false, 0},
      {"a.b.c", ".", 0, 2, 0, true, 1},
      {"a.b.c", ".", 4, 1, kBackwards, false, 0},
      {"a.b.c", ".", 4, 2, kBackwards, true, 3},
      {"abcabc", "bc", 0, 2, 0, false, 0},   // match would leave the window
      {"abcabc", "bc", 0, 3, 0, true, 1},
      {"abcabc", "bc", 4, 2, kBackwards, false, 0},
      {"abcabc", "bc", 5, 2, kBackwards, true, 4},
      {"abcabc", "bc", 4, kToEnd, kBackwards, true, 1},
      {"abcabc", "", 0, kToEnd, 0, false, 0},
      {"", "a", 0, kToEnd, 0, false, 0},
      {"", "a", 0, kToEnd, kBackwards, false, 0},
      {"ab", "abc", 0, kToEnd, 0, false, 0},
      {"xxHeLLoxx", "hello", 0, kToEnd, 0, false, 0},
      {"xxHeLLoxx", "hello", 0, kToEnd, kIgnoreCase, true, 2},
      {"xxHeLLoxx", "HELLO", kToEnd, kToEnd, kIgnoreCase | kBackwards, true, 2},
      {"x\xE9x\xC9", "\xC9", 0, kToEnd, kIgnoreCase, true, 3},  // no case above 127
      {"aaaa", "aa", 0, kToEnd, 0, true, 0},
      {"aaaa", "aa", kToEnd, kToEnd, kBackwards, true, 2},
  };
  for (const FindCase& c : cases) {
    uint32_t position = 12345;
    const bool found = ZUVString(c.text).Find(c.needle, c.start, c.range, c.options, &position);
    EXPECT_EQ(found, c.found) << c.text << " / " << c.needle << " start " << c.start << " range " << c.range
                              << " options " << c.options;
    if (found && c.found) {
      EXPECT_EQ(position, c.position) << c.text << " / " << c.needle;
    }
  }
}

// The plain definition: every position tried in turn.
bool ReferenceFind(const std::string& text, const std::string& needle, uint32_t start, uint32_t range,
                   uint32_t options, uint32_t* position) {
  // Widened to 64 bits so that p + n and the window ends cannot wrap, whatever 32-bit start and
  // range are given.
  const uint64_t length = text.size();
  const uint64_t n = needle.size();
  if (n == 0 || length == 0) return false;
  uint64_t lo;
  uint64_t hi;  // window [lo, hi)
  if (options & kBackwards) {
    // A start past the end is pulled back to the last character, which lets kToEnd stand for a
    // search from the end. With length 5, start 4 and range 2, lo becomes 3 and hi 5.
    uint64_t s = std::min<uint64_t>(start, length - 1);
    uint64_t r = std::min<uint64_t>(range, s + 1);
    lo = s + 1 - r;
    hi = s + 1;
  } else {
    if (start >= length) return false;
    lo = start;
    hi = start + std::min<uint64_t>(range, length - start);
  }
  auto matches = [&](uint64_t p) {
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t a = uint8_t(text[p + i]);
      uint8_t b = uint8_t(needle[i]);
      // Both sides go through the same map, which changes ASCII letters only, so bytes above 127
      // must match exactly.
      if (options & kIgnoreCase) {
        a = kUpperCaseMap[a];
        b = kUpperCaseMap[b];
      }
      if (a != b) return false;
    }
    return true;
  };
  // Keeps hi - n + 1 and the loops below from working with a window shorter than the needle, where
  // the unsigned difference could wrap.
  if (hi - lo < n) return false;
  if (options & kBackwards) {
    // Tests p before lowering it, so the body sees hi - n down to lo and the unsigned count stops
    // properly even when lo is 0.
    for (uint64_t p = hi - n + 1; p-- > lo;) {
      if (matches(p)) { *position = uint32_t(p); return true; }
    }
  } else {
    for (uint64_t p = lo; p + n <= hi; ++p) {
      if (matches(p)) { *position = uint32_t(p); return true; }
    }
  }
  return false;
}

TEST(ZUVStringTest, FindAgreesWithThePlainSearchOnRandomTexts) {
  std::mt19937 random(12345);
  const char alphabet[] = "abAB.\xE9";
  auto randomText = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[random() % 6];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomText(random() % 40);
    std::string needle = randomText(1 + random() % 5);
    // Random needles seldom occur in a text, so about half the time the needle is cut from it.
    // substr shortens it when the text ends first.
    if (!text.empty() && random() % 2 == 0) {  // often a real piece of the text
      const size_t at = random() % text.size();
      needle = text.substr(at, 1 + random() % 6);
    }
    // Values go up to 44 while texts have at most 39 characters, so starts beyond the end and
    // ranges too long are tried as well.
    const uint32_t start = random() % 3 == 0 ? kToEnd : uint32_t(random() % 45);
    const uint32_t range = random() % 3 == 0 ? kToEnd : uint32_t(random() % 45);
    const uint32_t options = uint32_t(random() % 4);
    uint32_t expected = 0;
    uint32_t actual = 0;
    const bool want = ReferenceFind(text, needle, start, range, options, &expected);
    const bool got = ZUVString(TextPiece(text)).Find(needle, start, range, options, &actual);
    ASSERT_EQ(got, want) << "'" << text << "' / '" << needle << "' " << start << " " << range << " " << options;
    if (want) {
      ASSERT_EQ(actual, expected) << "'" << text << "' / '" << needle << "' " << options;
    }
  }
}

TEST(ZUVStringTest, FindAgreesWithThePlainSearchForLongNeedles) {
  std::mt19937 random(777);
  for (int round = 0; round < 3000; ++round) {
    // Small alphabets make near matches; all 256 bytes make hash collisions.
    const uint32_t letters = round % 3 == 0 ? 256 : 2 + round % 5;
    auto randomText = [&](size_t n) {
      std::string s;
      // With 256 letters the sum passes the range of char and wraps, which yields all 256 byte
      // values.
      for (size_t i = 0; i < n; ++i) s += char('a' + random() % letters);
      return s;
    };
    const std::string text = randomText(random() % 1200);
    std::string needle = randomText(1 + random() % 400);
    if (!text.empty() && random() % 2 == 0) {
      const size_t at = random() % text.size();
      needle = text.substr(at, 1 + random() % 400);
    }
    const uint32_t start = random() % 2 == 0 ? kToEnd : uint32_t(random() % 1200);
    const uint32_t range = random() % 2 == 0 ? kToEnd : uint32_t(random() % 1200);
    const uint32_t options = uint32_t(random() % 4);
    uint32_t expected = 0;
    uint32_t actual = 0;
    const bool want = ReferenceFind(text, needle, start, range, options, &expected);
    const bool got = ZUVString(TextPiece(text)).Find(needle, start, range, options, &actual);
    ASSERT_EQ(got, want) << "round " << round << " needle " << needle.size() << " options " << options;
    if (want) {
      ASSERT_EQ(actual, expected) << "round " << round << " needle " << needle.size() << " options " << options;
    }
  }
}

// Windows long enough for the search by the set of needle pairs, with needles
// planted in several spellings so that ignoring case has something to find.
TEST(ZUVStringTest, FindAgreesWithThePlainSearchInLongWindows) {
  std::mt19937 random(4242);
  // The signs @ and [ lie 32 below the backquote and {, just as A lies 32 below a, and so do the
  // bytes 0xC9 and 0xE9. They are not ASCII letters, so a search that folds case by that one bit
  // would match them wrongly.
  const char alphabet[] = "aAbBzZ@`[{\xC9\xE9 \n";
  for (int round = 0; round < 400; ++round) {
    // Reaches 15, one more than the 14 characters listed, so that the closing zero of the array
    // takes part in some rounds, such as round 13.
    const uint32_t letters = round % 4 == 0 ? 256 : 2 + round % 14;
    auto randomByte = [&]() {
      return letters == 256 ? char(random() & 0xFF) : alphabet[random() % letters];
    };
    std::string text(16 * 1024 + random() % (48 * 1024), ' ');
    for (char& c : text) c = randomByte();
    std::string needle(4 + random() % (round % 2 == 0 ? 13 : 300), ' ');
    for (char& c : needle) c = randomByte();
    for (int planted = random() % 4; planted > 0; --planted) {
      std::string spelling = needle;
      for (char& c : spelling) {
        // Sends about a third of the bytes through a case map. The planted text then equals the
        // needle when case is ignored, but often not otherwise.
        if (random() % 3 == 0) c = char(random() % 2 ? kUpperCaseMap[uint8_t(c)] : kLowerCaseMap[uint8_t(c)]);
      }
      // The text has at least 16384 bytes and the needle at most 303, so the subtraction cannot go
      // below zero.
      const size_t at = random() % (text.size() - spelling.size() + 1);
      text.replace(at, spelling.size(), spelling);
    }
    const uint32_t start = random() % 3 == 0 ? kToEnd : uint32_t(random() % text.size());
    const uint32_t range = random() % 2 == 0 ? kToEnd : uint32_t(16 * 1024 + random() % (48 * 1024));
    const uint32_t options = uint32_t(random() % 4);
    uint32_t expected = 0;
    uint32_t actual = 0;
    const bool want = ReferenceFind(text, needle, start, range, options, &expected);
    const bool got = ZUVString(TextPiece(text)).Find(needle, start, range, options, &actual);
    ASSERT_EQ(got, want) << "round " << round << " needle " << needle.size() << " options " << options;
    if (want) {
      ASSERT_EQ(actual, expected) << "round " << round << " needle " << needle.size() << " options " << options;
    }
  }
}

TEST(ZUVStringTest, FindLongNeedleInLongText) {
  const std::string boundary = "\r\n--" + std::string(68, 'B');
  std::string body(100000, 'x');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = 'B';
  body += boundary + "tail";
  ZUVString text{TextPiece(body)};
  uint32_t position = 0;
  ASSERT_TRUE(text.Find(boundary, &position));
  EXPECT_EQ(position, 100000u);
  ASSERT_TRUE(text.Find(boundary, kToEnd, kToEnd, kBackwards, &position));
  EXPECT_EQ(position, 100000u);
  // Starting one character behind the only match must find nothing, although the rest of the
  // boundary follows.
  EXPECT_FALSE(text.Find(boundary, &position, 100001));
}

TEST(ZUVStringTest, StartsAndEndsWith) {
  ZUVString path("/x/Cart.ZUVMODULE");
  EXPECT_TRUE(path.EndsWith(".zuvmodule", true));
  EXPECT_FALSE(path.EndsWith(".zuvmodule", false));
  EXPECT_TRUE(path.EndsWith(".ZUVMODULE"));
  EXPECT_FALSE(path.EndsWith(""));
  // One character longer than the path, so comparing it from the end would begin before the first
  // character.
  EXPECT_FALSE(path.EndsWith("//x/Cart.ZUVMODULE"));
  EXPECT_TRUE(path.StartsWith("/X/c", true));
  EXPECT_FALSE(path.StartsWith("/X/c"));
  EXPECT_FALSE(path.StartsWith(""));
  EXPECT_TRUE(path.StartsWith(path));
  EXPECT_FALSE(ZUVString("ab").StartsWith("abc"));
}

// ---- comparison -------------------------------------------------------------------

struct CompareCase {
  const char* left;
  const char* right;
  bool ignoreCase;
  FourCharCode expected;
};

TEST(ZUVStringTest, Compare) {
  // Bytes compare as signed values: 0xE9 counts as -23 and sorts before A at 65. Where one text
  // begins the other, the shorter one is less.
  const CompareCase cases[] = {
      {"abc", "ABD", true, kLess},
      {"a", "B", false, kGreater},
      {"a", "B", true, kLess},
      {"ab", "abc", false, kLess},
      {"abc", "ab", false, kGreater},
      {"\xE9", "A", false, kLess},  // bytes above 127 sort first
      {"A", "\xE9", false, kGreater},
      {"Hello", "hELLO", true, kEqual},
      {"Hello", "hELLO", false, kLess},
      {"", "", false, kEqual},
      {"", "a", false, kLess},
      {"same", "same", false, kEqual},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(ZUVString(c.left).Compare(c.right, c.ignoreCase), c.expected)
        << c.left << " vs " << c.right << " ignoreCase " << c.ignoreCase;
  }
  ZUVString text("shared");
  ZUVString copy = text;
  EXPECT_EQ(text.Compare(copy), kEqual);
}

TEST(ZUVStringTest, EqualityAndTruth) {
  EXPECT_TRUE(ZUVString("Yes").EqualsIgnoreCase("yES"));
  EXPECT_FALSE(ZUVString("Yes").Equals("yES"));
  EXPECT_FALSE(ZUVString("Yes").EqualsIgnoreCase("yE"));
  for (const char* word : {"true", "TRUE", "t", "T", "yes", "Yes", "y", "on", "ON", "1"}) {
    EXPECT_TRUE(ZUVString(word).IsTrue()) << word;
  }
  // Whole words count and blanks are not trimmed, so yes with a trailing blank is not true.
  for (const char* word : {"", "false", "no", "0", "2", "yes ", " on", "tru", "oui"}) {
    EXPECT_FALSE(ZUVString(word).IsTrue()) << word;
  }
}

// ---- trimming and case -------------------------------------------------------------

TEST(ZUVStringTest, Trimming) {
  ZUVString text(" \t\r\nvalue \n");
  EXPECT_EQ(text.Trim(), 6u);
  EXPECT_EQ(text, "value");
  EXPECT_EQ(text.Trim(), 0u);

  ZUVString leading("xxyabcyx");
  // The argument is a set of characters, not a word, so xxy goes although it is not made of whole
  // xy pairs.
  EXPECT_EQ(leading.TrimLeading("xy"), 3u);
  EXPECT_EQ(leading, "abcyx");
  EXPECT_EQ(leading.TrimTrailing("xy"), 2u);
  EXPECT_EQ(leading, "abc");

  ZUVString spaces("   ");
  // When nothing remains, each blank is counted once, not once from each end.
  EXPECT_EQ(spaces.Trim(), 3u);
  EXPECT_TRUE(spaces.IsEmpty());

  ZUVString zeros("000120000");
  EXPECT_EQ(zeros.TrimLeadingChar('0', 2), 2u);
  EXPECT_EQ(zeros, "0120000");
  EXPECT_EQ(zeros.TrimTrailingChar('0'), 4u);
  EXPECT_EQ(zeros, "012");
  EXPECT_EQ(zeros.TrimTrailingChar('x'), 0u);

  ZUVString ends("abcdef");
  ends.RemoveFirst(2);
  ends.RemoveLast(1);
  EXPECT_EQ(ends, "cde");
  ends.RemoveLast(10);
  EXPECT_TRUE(ends.IsEmpty());
  ends.Assign("abc");
  ends.RemoveFirst(10);
  EXPECT_TRUE(ends.IsEmpty());
}

TEST(ZUVStringTest, CaseMapsTouchOnlyAsciiLetters) {
  ZUVString text("aZ09\xE9\xC9-mixed");
  EXPECT_EQ(ZUVString(text).ToUpper(), "AZ09\xE9\xC9-MIXED");
  EXPECT_EQ(ZUVString(text).ToLower(), "az09\xE9\xC9-mixed");
  EXPECT_EQ(ZUVString("abcdef").ToUpper(1, 2), "aBCdef");
  EXPECT_EQ(ZUVString("ABCDEF").ToLower(4, 100), "ABCDef");
  EXPECT_EQ(ZUVString("abc").ToUpper(3, 1), "abc");
  for (int c = 0; c < 256; ++c) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(kUpperCaseMap[c], lower ? c - 32 : c);
    EXPECT_EQ(kLowerCaseMap[c], upper ? c + 32 : c);
  }
  ZUVString reversed("abcd");
  reversed.Reverse();
  EXPECT_EQ(reversed, "dcba");
}

// ---- numbers ----------------------------------------------------------------------

struct UnsignedCase {
  uint64_t value;
  // Must lie from 2 to 36; 0, 1 and 40 give an empty text.
  uint32_t radix;
  // Pads with zeros on the left but does not cut: 1234567890 with 3 keeps its ten digits.
  uint32_t minimumDigits;
  const char* expected;
};

TEST(ZUVStringTest, FromUnsigned) {
  const UnsignedCase cases[] = {
      {255, 16, 4, "00FF"},      {0, 10, 0, "0"},
      {5, 40, 1, ""},            {5, 0, 1, ""},
      {5, 1, 1, ""},             {35, 36, 1, "Z"},
      {1234567890, 10, 3, "1234567890"},
      {5, 2, 8, "00000101"},     {0xFFFFFFFFFFFFFFFFull, 16, 1, "FFFFFFFFFFFFFFFF"},
      {7, 10, 0, "7"},
  };
  for (const UnsignedCase& c : cases) {
    EXPECT_EQ(ZUVString::FromUnsigned(c.value, c.radix, c.minimumDigits).View(), c.expected)
        << c.value << " radix " << c.radix;
  }
  EXPECT_EQ(ZUVString::FromSigned(-255, 16, 4), "-00FF");
  EXPECT_EQ(ZUVString::FromSigned(42), "42");
  // The magnitude, 2^63, does not fit int64_t, so negating the value as a signed number would
  // overflow.
  EXPECT_EQ(ZUVString::FromSigned(INT64_MIN), "-9223372036854775808");
  EXPECT_TRUE(ZUVString::FromSigned(-5, 40).IsEmpty());
}

TEST(ZUVStringTest, FromReal) {
  EXPECT_EQ(ZUVString::FromReal(2.5, 0).GetLength(), 4u);
  // The number is set to the right in at least four places. The digit itself is left open here,
  // since 2.5 lies halfway between 2 and 3.
  EXPECT_EQ(ZUVString::FromReal(2.5, 0).Substring(0, 3), "   ");
  EXPECT_EQ(ZUVString::FromReal(3.14159, 2), "3.14");
  EXPECT_EQ(ZUVString::FromReal(1.5, 1), " 1.5");
  EXPECT_EQ(ZUVString::FromReal(-1234.5678, 3), "-1234.568");
  // The width is a minimum: 1e300 needs 301 digits, so no short fixed buffer will do.
  EXPECT_EQ(ZUVString::FromReal(1e300, 0).GetLength(), 301u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%4.0f", 2.5);
  EXPECT_EQ(ZUVString::FromReal(2.5, 0), expected);
}

struct IntegerCase {
  const char* text;
  uint32_t radix;
  int32_t expected;
};

TEST(ZUVStringTest, ToInteger) {
  // Reading stops at the first character that is no digit of the radix, so 19 in radix 8 gives 1.
  // Commas are skipped in radix 10 but end the number in radix 16. Large values wrap to 32 bits:
  // 4294967297 is 2^32 + 1 and gives 1.
  const IntegerCase cases[] = {
      {"-12", 10, -12},      {"1,024", 10, 1024},    {" ff ", 16, 255},
      {"12abc", 10, 12},     {"1:", 16, 1},          {"Z", 36, 35},
      {"z", 36, 35},         {"123", 37, 0},         {"", 10, 0},
      {" \t\r\n", 10, 0},    {"+7", 10, 7},          {"--7", 10, 0},
      {"1,0", 16, 1},        {"19", 8, 1},           {"4294967297", 10, 1},
      {"2147483648", 10, INT32_MIN},                 {"101", 2, 5},
      {"abc", 10, 0},        {"5", 0, 0},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(ZUVString(c.text).ToInteger(c.radix), c.expected) << "'" << c.text << "' radix " << c.radix;
  }
  // The literal is split because \034 would be read as one octal escape. The zero byte at index 2
  // ends the number.
  EXPECT_EQ(ZUVString("12\0" "34", 5).ToInteger(10), 12);
}

TEST(ZUVStringTest, ToReal) {
  EXPECT_DOUBLE_EQ(ZUVString("3.25abc").ToReal(), 3.25);
  EXPECT_DOUBLE_EQ(ZUVString("  -1e3").ToReal(), -1000.0);
  EXPECT_DOUBLE_EQ(ZUVString("abc").ToReal(), 0.0);
  EXPECT_DOUBLE_EQ(ZUVString().ToReal(), 0.0);
}

// ---- threads ----------------------------------------------------------------------

TEST(ZUVStringTest, CountsStayRightWhenThreadsShareOneRepresentation) {
  ZUVString shared("a text shared by every thread");
  ZUVString empty;
  // Atomic because eight threads may set it at once; the check waits until they have been joined.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ZUVString copy = shared;
        ZUVString another = copy;
        ZUVString blank = empty;
        ZUVString fresh;
        if (i % 100 == 0) {
          another.Append("!");  // copy on write while others share
          if (another.GetLength() != shared.GetLength() + 1) wrong = true;
        }
        if (!copy.SharesRepresentationWith(shared)) wrong = true;
        fresh.Append(blank);
      }
    });
  }
  // The threads hold references to shared, empty and wrong, so they must end before these are
  // changed or destroyed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(shared, "a text shared by every thread");
  // Once the others are gone the text is the only owner again: changes in place.
  const char* before = shared.GetCString();
  shared.SetChar(0, 'A');
  // A count left too high by the threads would make SetChar copy, and the address would differ.
  EXPECT_EQ(shared.GetCString(), before);
}

}  // namespace
}  // namespace zuv
