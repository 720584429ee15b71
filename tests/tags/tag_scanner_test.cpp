#include "tags/tag_scanner.h"
#include "tags/token_layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zuv {
namespace {

// A copy of one token's kind and text, so a list can be compared with a table row without its
// links.
struct Piece {
  int kind;
  std::string text;
  bool operator==(const Piece& other) const { return kind == other.kind && text == other.text; }
};

// googletest picks this up for failure messages. Kinds print in hex to match the tables, and
// std::dec puts the stream's number base back for whatever prints next.
std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << std::hex << "{0x" << piece.kind << ", \"" << piece.text << "\"}" << std::dec;
}

// Reading through ToStdString leaves a slice a slice, which the tests that ask IsSlice after
// calling this rely on.
std::vector<Piece> Pieces(const TagScanner& scanner) {
  std::vector<Piece> pieces;
  for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) {
    pieces.push_back({t->kind, t->text.ToStdString()});
  }
  return pieces;
}

// A snapshot of the list: joins and rescans made later do not change the vector, so a test can
// still name a token by its old index.
std::vector<Token*> TokenVector(const TagScanner& scanner) {
  std::vector<Token*> tokens;
  for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) tokens.push_back(t);
  return tokens;
}

// Match links as (opening index, closing index) pairs, seen from the opening side.
std::vector<std::pair<int, int>> Matches(const TagScanner& scanner) {
  std::vector<Token*> tokens = TokenVector(scanner);
  std::vector<std::pair<int, int>> matches;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Closing tokens are skipped so that a pair is reported once. For "<zuvIf>x</zuvIf>" token 0
    // gives (0, 2) and token 2 gives nothing.
    if (tokens[i]->match == nullptr || IsClosingKind(tokens[i]->kind)) continue;
    for (size_t j = 0; j < tokens.size(); ++j) {
      // A match that is not in the list yields no pair, and a token that is its own match yields
      // (i, i).
      if (tokens[j] == tokens[i]->match) matches.push_back({int(i), int(j)});
    }
  }
  return matches;
}

// Checks that the list is consistently linked both ways and that every match
// link has its partner pointing back.
void ExpectWellLinked(const TagScanner& scanner) {
  Token* previous = nullptr;
  for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) {
    // The first token must have a null previous, since the walk starts with previous at null.
    EXPECT_EQ(t->previous, previous);
    // A pair joined into its opening tag leaves that tag as its own match, so there is no partner
    // to ask.
    if (t->match != nullptr && t->match != t) {
      EXPECT_EQ(t->match->match, t);
    }
    previous = t;
  }
  // On an empty list previous is still null, so the last token must be null as well.
  EXPECT_EQ(scanner.GetLastToken(), previous);
}

// The source is gone when this returns, and input is often a temporary, yet callers read the
// tokens afterwards. The scanner must therefore hold on to the bytes by itself.
void Scan(TagScanner* scanner, const std::string& input) {
  StringCharacterSource source(ZUVString(input.data(), uint32_t(input.size())));
  scanner->ScanSource(&source);
}

// A source that offers no bulk access: every byte through GetChar.
class ByteSource : public CharacterSource {
 public:
  // PeekRun and Consume are not overridden, so what the base class does for them is part of what
  // this source exercises.
  explicit ByteSource(std::string text) : text_(std::move(text)) {}
  bool GetChar(char* c) override {
    // At the end of the text this answers false and leaves the caller's character untouched.
    if (cursor_ >= text_.size()) return false;
    *c = text_[cursor_++];
    return true;
  }

 private:
  std::string text_;
  size_t cursor_ = 0;
};

// A source that offers short runs of varying size, sometimes none, as a
// buffered file would at its buffer boundaries.
class ChoppySource : public CharacterSource {
 public:
  ChoppySource(std::string text, uint32_t seed) : text_(std::move(text)), random_(seed) {}
  bool GetChar(char* c) override {
    if (cursor_ >= text_.size()) return false;
    *c = text_[cursor_++];
    return true;
  }
  // An answer of length 0 does not mean the end of the input, since the draw may be 0 with bytes
  // left. The end is reported by GetChar alone, so a reader must fall back to it after an empty
  // run.
  const char* PeekRun(uint32_t* length) override {
    uint32_t left = uint32_t(text_.size() - cursor_);
    // The draw is from 0 to 7 inclusive and is then capped by what is left. Asking twice without
    // consuming may give two different lengths.
    uint32_t n = std::uniform_int_distribution<uint32_t>(0, 7)(random_);
    *length = n < left ? n : left;
    return text_.data() + cursor_;
  }
  // Count must not exceed the length just peeked; a cursor beyond the text would make the
  // subtraction in PeekRun wrap around.
  void Consume(uint32_t count) override { cursor_ += count; }

 private:
  std::string text_;
  size_t cursor_ = 0;
  // Seeded by the caller, so a failing seed cuts the text at the same places when it is run again.
  std::mt19937 random_;
};

// The input is a C string and ends at its first NUL, so inputs with NUL bytes belong in
// TrickyCase.
struct KindCase {
  const char* input;
  std::vector<Piece> expected;
};

class ScannerKinds : public testing::TestWithParam<KindCase> {};

// Compares kinds and texts in list order, then the links, which Pieces does not see.
TEST_P(ScannerKinds, SplitsIntoTokens) {
  TagScanner scanner;
  Scan(&scanner, GetParam().input);
  EXPECT_EQ(Pieces(scanner), GetParam().expected);
  ExpectWellLinked(scanner);
}

// Kinds in these rows: 0x00 is text, 0x02 and 0x82 are opening tags, 0x22 and 0xA2 closing tags.
// The 0x80 bit needs a letter or digit after "zuv" in either letter case, so "<zuv>" and "<zuv-x>"
// are plain tags. A ">" inside double quotes does not end a tag, but the quote must follow "="
// directly: "<b x = \">\">" ends at its first ">". Single quotes protect nothing. A tag the input
// ends inside is still a token of its tag kind.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerKinds,
    testing::Values(
        KindCase{"", {}},
        KindCase{"a < b", {{0x00, "a "}, {0x00, "< b"}}},
        KindCase{"a<b", {{0x00, "a"}, {0x02, "<b"}}},
        KindCase{"a<b>c", {{0x00, "a"}, {0x02, "<b>"}, {0x00, "c"}}},
        KindCase{"<ZUVGET>", {{0x82, "<ZUVGET>"}}},
        KindCase{"<zuvGet name=\"x\">", {{0x82, "<zuvGet name=\"x\">"}}},
        KindCase{"<zuv>x", {{0x02, "<zuv>"}, {0x00, "x"}}},
        KindCase{"<zuv-x>", {{0x02, "<zuv-x>"}}},
        KindCase{"</zuvGet>", {{0xA2, "</zuvGet>"}}},
        KindCase{"</zuv>", {{0x22, "</zuv>"}}},
        KindCase{"</b>", {{0x22, "</b>"}}},
        KindCase{"<a title=\">\">x", {{0x02, "<a title=\">\">"}, {0x00, "x"}}},
        KindCase{"<a title='>'>x", {{0x02, "<a title='>"}, {0x00, "'>x"}}},
        KindCase{"<!-- <b> -->", {{0x00, "<!-- "}, {0x02, "<b>"}, {0x00, " -->"}}},
        KindCase{"<<b>", {{0x00, "<<b>"}}},
        KindCase{"x<", {{0x00, "x"}, {0x02, "<"}}},
        KindCase{"<zuvIf a=\"1\" ", {{0x82, "<zuvIf a=\"1\" "}}},
        KindCase{"<zuvIf a=\"1>x", {{0x82, "<zuvIf a=\"1>x"}}},
        KindCase{"<b\n\t x=\">\" >", {{0x02, "<b\n\t x=\">\" >"}}},
        KindCase{"<b x = \">\">", {{0x02, "<b x = \">"}, {0x00, "\">"}}},
        KindCase{"<b x=\"a\"\">\">", {{0x02, "<b x=\"a\"\">"}, {0x00, "\">"}}},
        KindCase{"<b><i>", {{0x02, "<b>"}, {0x02, "<i>"}}},
        KindCase{"<1>", {{0x02, "<1>"}}},
        KindCase{"<z>x<zuvA>", {{0x02, "<z>"}, {0x00, "x"}, {0x82, "<zuvA>"}}},
        KindCase{"<zu><zuvA>", {{0x02, "<zu>"}, {0x82, "<zuvA>"}}},
        KindCase{"</><zuvA>", {{0x22, "</>"}, {0x82, "<zuvA>"}}},
        KindCase{"</z></zu>", {{0x22, "</z>"}, {0x22, "</zu>"}}}));

// Every byte of input as one run, NUL bytes included.
void ScanWhole(TagScanner* scanner, const std::string& input) {
  // The size is passed along because a NUL byte in input would otherwise cut the string short.
  StringCharacterSource source(ZUVString(input.data(), uint32_t(input.size())), StringCharacterSource::WholeText{});
  scanner->ScanSource(&source);
}

// With plain tags as text, a plain tag without "{" joins the text around
// it; tags with "{" (embedded tags), zuv tags and zuv closing tags stay
// tokens of their own, and the list joins back into the input.
class ScannerPlainTagsAsText : public testing::TestWithParam<KindCase> {};

TEST_P(ScannerPlainTagsAsText, JoinsPlainTagsIntoTheText) {
  TagScanner scanner;
  // Set before the scan, since it decides how tokens are formed while the bytes are read.
  scanner.SetPlainTagsAsText(true);
  ScanWhole(&scanner, GetParam().input);
  EXPECT_EQ(Pieces(scanner), GetParam().expected);
  ExpectWellLinked(scanner);
  // Goes last because it empties the list. It shows that joining plain tags into text neither
  // drops nor reorders bytes.
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), GetParam().input);
}

// "<b x = \">\">" comes out as one text here: the tag ends at the first ">" and the rest is text
// that joins it. In "x<b" the tag is never finished, so it stays a token of kind 0x02 instead of
// joining the "x".
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerPlainTagsAsText,
    testing::Values(
        KindCase{"", {}},
        KindCase{"a<b>c</b>d", {{0x00, "a<b>c</b>d"}}},
        KindCase{"<li>1: <zuvA></li>\n", {{0x00, "<li>1: "}, {0x82, "<zuvA>"}, {0x00, "</li>\n"}}},
        KindCase{"<a href=\"{zuvX}\">t</a>", {{0x02, "<a href=\"{zuvX}\">"}, {0x00, "t</a>"}}},
        KindCase{"x<zuvA>y</zuvA>z", {{0x00, "x"}, {0x92, "<zuvA>"}, {0x00, "y"}, {0xA2, "</zuvA>"}, {0x00, "z"}}},
        KindCase{"<p><zuvA><p>", {{0x00, "<p>"}, {0x82, "<zuvA>"}, {0x00, "<p>"}}},
        KindCase{"a < b <i>c", {{0x00, "a < b <i>c"}}},
        KindCase{"<b x = \">\">", {{0x00, "<b x = \">\">"}}},
        KindCase{"<!-- <b> --><zuvA>", {{0x00, "<!-- <b> -->"}, {0x82, "<zuvA>"}}},
        KindCase{"</zu></b>x", {{0x00, "</zu></b>x"}}},
        KindCase{"x<b", {{0x00, "x"}, {0x02, "<b"}}}));

// Shows that RescanToken scans the new text under the setting of the scanner it is called on.
TEST(ScannerPlainTagsAsText, ARescanFollowsTheSetting) {
  TagScanner scanner;
  scanner.SetPlainTagsAsText(true);
  ScanWhole(&scanner, "a<zuvA>b");
  // The page splits into "a", "<zuvA>" and "b", so the token after the first is the zuv tag.
  Token* tag = scanner.GetFirstToken()->next;
  tag->text = "<i>x</i><zuvB>";
  scanner.RescanToken(tag, nullptr);
  // "<i>x</i>" is one text because plain tags join, but it does not join the "a" before it: a
  // rescan replaces one token and leaves its neighbours as they are.
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a"}, {0x00, "<i>x</i>"}, {0x82, "<zuvB>"}, {0x00, "b"}}));
  ExpectWellLinked(scanner);
}

// Inputs at the edges of the token grammar: tags the bytes end inside, "<"
// that is plain text, prefixes of "zuv" in any letter case, NUL and control
// bytes, bytes above 0x7F, quotes and braces in attributes, names and values
// longer than sixteen bytes. A token must come out the same whether it
// arrives in one run, byte by byte or in runs of a few bytes.
struct TrickyCase {
  // A std::string and not a C string, so that NUL bytes count as input.
  std::string input;
  std::vector<Piece> expected;
  // True when the input holds an opening zuv tag. A closing one alone, as in "</zuvA", leaves it
  // false.
  bool containsZuvTags;
};

std::ostream& operator<<(std::ostream& out, const TrickyCase& c) {
  // PrintToString escapes control and NUL bytes, which would be unreadable in a failure message if
  // written raw.
  return out << testing::PrintToString(c.input);
}

class ScannerTrickyInputs : public testing::TestWithParam<TrickyCase> {};

// Scans the same bytes whole, one at a time and in four random cuttings, and holds each result
// against the same expected row, so a failure tells which way of delivery differs.
TEST_P(ScannerTrickyInputs, SplitsIntoTheSameTokensHoweverTheBytesArrive) {
  const TrickyCase& c = GetParam();
  TagScanner whole;
  ScanWhole(&whole, c.input);
  EXPECT_EQ(Pieces(whole), c.expected);
  EXPECT_EQ(whole.ContainsZuvTags(), c.containsZuvTags);
  ExpectWellLinked(whole);

  TagScanner bytes;
  ByteSource byteSource(c.input);
  bytes.ScanSource(&byteSource);
  EXPECT_EQ(Pieces(bytes), c.expected);
  EXPECT_EQ(bytes.ContainsZuvTags(), c.containsZuvTags);
  ExpectWellLinked(bytes);

  // Different seeds move the cuts, so a tag name or a quoted value is split at different places
  // from one pass to the next.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    TagScanner choppy;
    ChoppySource choppySource(c.input, seed);
    choppy.ScanSource(&choppySource);
    EXPECT_EQ(Pieces(choppy), c.expected) << "seed " << seed;
    EXPECT_EQ(choppy.ContainsZuvTags(), c.containsZuvTags);
  }

  if (c.input.find('\0') == std::string::npos) {  // a text is scanned up to its first NUL
    TagScanner inPlace;
    // ScanText takes the string itself with no character source between, a further way in that
    // must give the same tokens.
    inPlace.ScanText(ZUVString(c.input.data(), uint32_t(c.input.size())));
    EXPECT_EQ(Pieces(inPlace), c.expected);
  }
}

using namespace std::string_literals;

// The s suffix keeps NUL bytes in the length. Literals are split after a hex escape because the
// escape would take in hex digits that follow, such as a "b". Rows worth knowing: "<<" is text and
// uses up both characters, so "<<<b>" gives "<<" and "<b>" while "<<b>" is all text. A ">" right
// after "=" does not end a tag, so "<b x=>y>" is one token. "<z x=\">\">" ends at its first ">",
// but "<zz x=\">\">" does not. Braces protect a ">" only when they stand inside quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerTrickyInputs,
    testing::Values(
        TrickyCase{"<"s, {{0x02, "<"s}}, false},
        TrickyCase{"<z"s, {{0x02, "<z"s}}, false},
        TrickyCase{"<zu"s, {{0x02, "<zu"s}}, false},
        TrickyCase{"<zuv"s, {{0x02, "<zuv"s}}, false},
        TrickyCase{"<zuvA"s, {{0x82, "<zuvA"s}}, true},
        TrickyCase{"</"s, {{0x22, "</"s}}, false},
        TrickyCase{"</z"s, {{0x22, "</z"s}}, false},
        TrickyCase{"</zuvA"s, {{0xA2, "</zuvA"s}}, false},
        TrickyCase{"<b"s, {{0x02, "<b"s}}, false},
        TrickyCase{"< zuvA>"s, {{0x00, "< zuvA>"s}}, false},
        TrickyCase{"a\x00" "<b>\x00" ""s, {{0x00, "a\x00" ""s}, {0x02, "<b>"s}, {0x00, "\x00" ""s}}, false},
        TrickyCase{"<\x00" "zuvA>x"s, {{0x00, "<\x00" "zuvA>x"s}}, false},
        TrickyCase{"<b\x00" ">x"s, {{0x02, "<b\x00" ">"s}, {0x00, "x"s}}, false},
        TrickyCase{"<zuvA\x00" ">"s, {{0x82, "<zuvA\x00" ">"s}}, true},
        TrickyCase{"<zu\x00" "v>"s, {{0x02, "<zu\x00" "v>"s}}, false},
        TrickyCase{"</ZUVIF>"s, {{0xA2, "</ZUVIF>"s}}, false},
        TrickyCase{"</zUvIf>"s, {{0xA2, "</zUvIf>"s}}, false},
        TrickyCase{"</zuv >"s, {{0x22, "</zuv >"s}}, false},
        TrickyCase{"</zuv->"s, {{0x22, "</zuv->"s}}, false},
        TrickyCase{"</zuv1>"s, {{0xA2, "</zuv1>"s}}, false},
        TrickyCase{"<zuv >"s, {{0x02, "<zuv >"s}}, false},
        TrickyCase{"<zuv1>"s, {{0x82, "<zuv1>"s}}, true},
        TrickyCase{"<Zuv_A>"s, {{0x02, "<Zuv_A>"s}}, false},
        TrickyCase{"<ZuVa>"s, {{0x82, "<ZuVa>"s}}, true},
        TrickyCase{"<z x=\">\">"s, {{0x02, "<z x=\">"s}, {0x00, "\">"s}}, false},
        TrickyCase{"<zz x=\">\">"s, {{0x02, "<zz x=\">\">"s}}, false},
        TrickyCase{"</z x=\">\">"s, {{0x22, "</z x=\">"s}, {0x00, "\">"s}}, false},
        TrickyCase{"</zuvA x=\">\">"s, {{0xA2, "</zuvA x=\">\">"s}}, false},
        TrickyCase{"<b x==\">\">"s, {{0x02, "<b x==\">"s}, {0x00, "\">"s}}, false},
        TrickyCase{"<b x=>y>"s, {{0x02, "<b x=>y>"s}}, false},
        TrickyCase{"<b x=\"\">"s, {{0x02, "<b x=\"\">"s}}, false},
        TrickyCase{"<b x=\"{a>b}\" y={c>d}>"s, {{0x02, "<b x=\"{a>b}\" y={c>"s}, {0x00, "d}>"s}}, false},
        TrickyCase{"<zuvGet name=\"{x}\" value=\"{a > b}\">"s, {{0x82, "<zuvGet name=\"{x}\" value=\"{a > b}\">"s}}, true},
        TrickyCase{"<!-- <zuvA> -->"s, {{0x00, "<!-- "s}, {0x82, "<zuvA>"s}, {0x00, " -->"s}}, true},
        TrickyCase{"<!--x-->"s, {{0x00, "<!--x-->"s}}, false},
        TrickyCase{"<zuvA name=\"<zuvB>\">"s, {{0x82, "<zuvA name=\"<zuvB>\">"s}}, true},
        TrickyCase{"<zuvA <zuvB>>"s, {{0x82, "<zuvA <zuvB>"s}, {0x00, ">"s}}, true},
        TrickyCase{"<zuvA\n>"s, {{0x82, "<zuvA\n>"s}}, true},
        TrickyCase{"<zuvA\r\nx=\"1\"\t>"s, {{0x82, "<zuvA\r\nx=\"1\"\t>"s}}, true},
        TrickyCase{"<b x=\"abc"s, {{0x02, "<b x=\"abc"s}}, false},
        TrickyCase{"<b x="s, {{0x02, "<b x="s}}, false},
        TrickyCase{"<b x"s, {{0x02, "<b x"s}}, false},
        TrickyCase{"x<<"s, {{0x00, "x"s}, {0x00, "<<"s}}, false},
        TrickyCase{"<<<b>"s, {{0x00, "<<"s}, {0x02, "<b>"s}}, false},
        TrickyCase{"a<zuvA>b</zuva>c</ZUVA>"s, {{0x00, "a"s}, {0x92, "<zuvA>"s}, {0x00, "b"s}, {0xA2, "</zuva>"s}, {0x00, "c"s}, {0xA2, "</ZUVA>"s}}, true},
        TrickyCase{"<b\xC3" "\xA9" " x=\"\xE2" "\x82" "\xAC" ">\">"s, {{0x02, "<b\xC3" "\xA9" " x=\"\xE2" "\x82" "\xAC" ">\">"s}}, false},
        TrickyCase{"<b\x0B" "x=\">\">"s, {{0x02, "<b\x0B" "x=\">"s}, {0x00, "\">"s}}, false},
        TrickyCase{"<b\x0B" "x=\">\">xxxxxxxxxxxxxxxx"s, {{0x02, "<b\x0B" "x=\">"s}, {0x00, "\">xxxxxxxxxxxxxxxx"s}}, false},
        TrickyCase{"<bb\x01" "\x1F" "\x7F" " x\x0C" "=\">\" y=\x0B" "\">\">xxxxxxxxxxxxxxxx"s, {{0x02, "<bb\x01" "\x1F" "\x7F" " x\x0C" "=\">\" y=\x0B" "\">"s}, {0x00, "\">xxxxxxxxxxxxxxxx"s}}, false},
        TrickyCase{"<b\x0C" "x\x01" "y=\">\">"s, {{0x02, "<b\x0C" "x\x01" "y=\">"s}, {0x00, "\">"s}}, false},
        TrickyCase{"<bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>"s, {{0x02, "<bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>"s}}, false},
        TrickyCase{"<zuvBenchEchoWithAVeryLongNameIndeed name=\"a value longer than sixteen bytes > still inside\">x"s, {{0x82, "<zuvBenchEchoWithAVeryLongNameIndeed name=\"a value longer than sixteen bytes > still inside\">"s}, {0x00, "x"s}}, true},
        TrickyCase{"<b title=\"                                                                    \" >"s, {{0x02, "<b title=\"                                                                    \" >"s}}, false},
        TrickyCase{"<b title=                                                                \"\">\"x"s, {{0x02, "<b title=                                                                \"\">"s}, {0x00, "\"x"s}}, false},
        TrickyCase{"<zuvA x=\"1\"y=\"2\">"s, {{0x82, "<zuvA x=\"1\"y=\"2\">"s}}, true},
        TrickyCase{"<zuvA x=\"1\"=\">\">"s, {{0x82, "<zuvA x=\"1\"=\">\">"s}}, true},
        TrickyCase{"<zuvA x=\">"s, {{0x82, "<zuvA x=\">"s}}, true},
        TrickyCase{"<a href=x>y</a>"s, {{0x02, "<a href=x>"s}, {0x00, "y"s}, {0x22, "</a>"s}}, false},
        TrickyCase{"</>"s, {{0x22, "</>"s}}, false},
        TrickyCase{"<>"s, {{0x00, "<>"s}}, false},
        TrickyCase{"</ zuvA>"s, {{0x22, "</ zuvA>"s}}, false},
        TrickyCase{"<1a>"s, {{0x02, "<1a>"s}}, false},
        TrickyCase{"<9>"s, {{0x02, "<9>"s}}, false},
        TrickyCase{"<z>"s, {{0x02, "<z>"s}}, false},
        TrickyCase{"<zuv>"s, {{0x02, "<zuv>"s}}, false}));

// Pages of random fragments of the grammar: the tokens read whole from one
// run and the tokens built by the states from bytes that arrive one at a
// time or in short runs are the same, with the same matches.
TEST(ScannerSources, WholeRunsAndStatesAgreeOnRandomPages) {
  // The NUL entry needs the s suffix, or it would become an empty string. Parts of twenty bytes
  // are there to make names, blanks and quoted values longer than sixteen bytes.
  const std::vector<std::string> parts = {
      "<", "</", "z", "Z", "u", "U", "v", "V", "zuv", "ZuV", "A", "1", "-", "_", " ", "\t", "\n", "\r",
      "=", "\"", ">", "'", "{", "}", "\0"s, "\x0B", "\x01", "\xC3\xA9", "x", "<!--", "-->", "<zuvA",
      "</zuvA", "<zuvA>", "</zuvA>", "<b", "</b>", " name=\"", "=\"", std::string(20, 'b'),
      std::string(20, ' '), "\"" + std::string(18, '>') + "\""};
  // A fixed seed keeps the pages the same from run to run with one standard library, so a failing
  // round can be repeated.
  std::mt19937 random(2024);
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    int count = std::uniform_int_distribution<int>(1, 40)(random);
    for (int k = 0; k < count; ++k) input += parts[random() % parts.size()];
    // Odd rounds pair plain closing tags too, so both settings are covered by the same fragments.
    const bool matchPlain = round % 2 == 1;
    TagScanner whole(matchPlain);
    ScanWhole(&whole, input);
    TagScanner bytes(matchPlain);
    ByteSource byteSource(input);
    bytes.ScanSource(&byteSource);
    TagScanner choppy(matchPlain);
    // The round number serves as seed, so the cuts differ from page to page as well.
    ChoppySource choppySource(input, uint32_t(round));
    choppy.ScanSource(&choppySource);
    // ASSERT stops at the first page that disagrees and prints it, where EXPECT could repeat the
    // failure for thousands of pages.
    ASSERT_EQ(Pieces(bytes), Pieces(whole)) << testing::PrintToString(input);
    ASSERT_EQ(Pieces(choppy), Pieces(whole)) << testing::PrintToString(input);
    ASSERT_EQ(Matches(bytes), Matches(whole)) << testing::PrintToString(input);
    ASSERT_EQ(Matches(choppy), Matches(whole)) << testing::PrintToString(input);
    ASSERT_EQ(bytes.ContainsZuvTags(), whole.ContainsZuvTags()) << testing::PrintToString(input);
    // Comes after the comparisons, as it empties the list they read. The tokens must add up to the
    // input byte for byte.
    ASSERT_EQ(whole.ConcatenateTokens().ToStdString(), input);
  }
}

// A kept text scanned again gets the tokens, matches and zuv-tag note of a
// fresh scan, with either setting of each option, from what its first scan
// found (and the first scan's tokens are those of a scan from a source).
TEST(ScannerKeptTexts, AgainTheTokensOfAFreshScanOnRandomPages) {
  const std::vector<std::string> parts = {
      "<", "</", "z", "u", "v", "A", " ", "\n", "=", "\"", ">", "{", "}", "\0"s, "x", "<!--", "-->",
      "<zuvA", "</zuvA", "<zuvA>", "</zuvA>", "<zuvB>", "</zuvB>", "<b", "<b>", "</b>", " name=\"", "<i x={a}>"};
  std::mt19937 random(77);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    const int count = std::uniform_int_distribution<int>(1, 30)(random);
    for (int k = 0; k < count; ++k) input += parts[random() % parts.size()];
    const bool matchPlain = round % 2 == 1;
    const bool plainAsText = round % 4 >= 2;
    TagScanner reference(matchPlain);
    reference.SetPlainTagsAsText(plainAsText);
    ScanWhole(&reference, input);
    const ZUVString text(input.data(), uint32_t(input.size()));
    for (int pass = 0; pass < 2; ++pass) {
      TagScanner kept(matchPlain);
      kept.SetPlainTagsAsText(plainAsText);
      kept.ScanKeptText(text, text.GetLength());
      ASSERT_EQ(Pieces(kept), Pieces(reference)) << testing::PrintToString(input) << " pass " << pass;
      ASSERT_EQ(Matches(kept), Matches(reference)) << testing::PrintToString(input) << " pass " << pass;
      ASSERT_EQ(kept.ContainsZuvTags(), reference.ContainsZuvTags()) << testing::PrintToString(input);
      ExpectWellLinked(kept);
      // What a reader does to the tokens stays in this list.
      if (kept.GetFirstToken() != nullptr) kept.GetFirstToken()->text = "changed";
    }
    ASSERT_NE(TokenLayouts::OfThread().Find(text, text.GetLength(), uint8_t((matchPlain ? 1 : 0) | (plainAsText ? 2 : 0))),
              nullptr);
  }
}

// The rule of ScansAsPlainText, byte by byte.
bool PlainByTheRule(const std::string& text, bool plainTagsAsText) {
  if (text.find('\0') != std::string::npos) return false;
  if (!plainTagsAsText) return text.find('<') == std::string::npos;
  if (text.find('{') != std::string::npos) return false;
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("<zuv") == std::string::npos && lower.find("</zuv") == std::string::npos;
}

// A text the scanner calls plain text scans into tokens that the walk takes
// as text: no zuv tag or zuv closing tag, no tag with "{", no NUL (with plain
// tags as text), or plain text only (without); and answers both ways occur.
TEST(ScannerPlainText, WhatItCallsPlainTextScansIntoTextOnly) {
  const std::vector<std::string> parts = {"<", "</", "z", "Z", "u", "U", "v", "V", "zuv", "A", " ", "x", ">",
                                          "{", "}", "\0"s, "<b>", "</b>", "<zuvA>", "</zuvA>", "<ZuV", "<!--", "<p x=1>"};
  std::mt19937 random(5);
  int plain[2] = {0, 0}, other[2] = {0, 0};
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    const int count = std::uniform_int_distribution<int>(1, round % 3 == 0 ? 40 : 12)(random);
    for (int k = 0; k < count; ++k) input += parts[random() % parts.size()];
    const bool asText = round % 2 == 1;
    TagScanner scanner;
    scanner.SetPlainTagsAsText(asText);
    const bool answer = scanner.ScansAsPlainText(TextPiece(input.data(), uint32_t(input.size())));
    ASSERT_EQ(answer, PlainByTheRule(input, asText)) << testing::PrintToString(input) << " " << asText;
    if (!answer) {
      ++other[asText];
      continue;
    }
    ++plain[asText];
    ScanWhole(&scanner, input);
    for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) {
      const std::string text = t->text.ToStdString();
      ASSERT_EQ(text.find('\0'), std::string::npos) << testing::PrintToString(input);
      if (asText) {
        ASSERT_EQ(t->kind & kZuvBit, 0) << testing::PrintToString(input);
        if (t->kind != kPlainTextToken) {
          ASSERT_EQ(text.find('{'), std::string::npos) << testing::PrintToString(input);
        }
      } else {
        ASSERT_EQ(t->kind, kPlainTextToken) << testing::PrintToString(input);
      }
    }
  }
  for (int asText = 0; asText < 2; ++asText) {
    EXPECT_GT(plain[asText], 100) << asText;
    EXPECT_GT(other[asText], 100) << asText;
  }
  TagScanner asText;
  asText.SetPlainTagsAsText(true);
  // Every place in texts longer than the bytes looked at in one step.
  for (size_t length = 1; length <= 100; ++length) {
    const std::string filler(length, 'a');
    ASSERT_TRUE(asText.ScansAsPlainText(TextPiece(filler))) << length;
    for (size_t at = 0; at < length; ++at) {
      for (const std::string& stop : {"<zuv"s, "</ZuV"s, "{"s, "\0"s}) {
        const std::string text = filler.substr(0, at) + stop + filler.substr(at);
        ASSERT_FALSE(asText.ScansAsPlainText(TextPiece(text))) << length << " " << at << " " << stop;
      }
      for (const std::string& harmless : {"<zu"s, "</z"s, "<b>"s, "zuv"s, "</"s}) {
        const std::string text = filler.substr(0, at) + harmless + filler.substr(at);
        ASSERT_TRUE(asText.ScansAsPlainText(TextPiece(text))) << length << " " << at << " " << harmless;
      }
    }
  }
  EXPECT_TRUE(asText.ScansAsPlainText(TextPiece("<p>a <b>b</b> <zu> </z>")));
  EXPECT_FALSE(asText.ScansAsPlainText(TextPiece("<p><ZUVa>")));
  EXPECT_FALSE(asText.ScansAsPlainText(TextPiece("</zUv")));
  EXPECT_FALSE(asText.ScansAsPlainText(TextPiece("<a href={x}>")));
  EXPECT_TRUE(TagScanner().ScansAsPlainText(TextPiece("a > b")));
  EXPECT_FALSE(TagScanner().ScansAsPlainText(TextPiece("<p>")));
}

TEST(ScannerKeptTexts, AChangedTextIsScannedAnew) {
  ZUVString text("a<zuvA>b</zuvA>c");
  {
    TagScanner first;
    first.ScanKeptText(text, text.GetLength());
    EXPECT_EQ(Matches(first), (std::vector<std::pair<int, int>>{{1, 3}}));
  }
  text.SetChar(10, 'x');  // "</xuvA>": a plain closing tag now
  TagScanner second;
  second.ScanKeptText(text, text.GetLength());
  EXPECT_EQ(Pieces(second), (std::vector<Piece>{{0x00, "a"}, {0x82, "<zuvA>"}, {0x00, "b"}, {0x22, "</xuvA>"}, {0x00, "c"}}));
  EXPECT_TRUE(Matches(second).empty());
}

TEST(ScannerKeptTexts, OnlyTheLengthAskedForAndEachSettingApart) {
  const ZUVString text("<b>x<zuvA>y<zuvB>");
  TagScanner shortScan;
  shortScan.ScanKeptText(text, 10);
  EXPECT_EQ(Pieces(shortScan), (std::vector<Piece>{{0x02, "<b>"}, {0x00, "x"}, {0x82, "<zuvA>"}}));
  TagScanner asText;
  asText.SetPlainTagsAsText(true);
  asText.ScanKeptText(text, text.GetLength());
  EXPECT_EQ(Pieces(asText), (std::vector<Piece>{{0x00, "<b>x"}, {0x82, "<zuvA>"}, {0x00, "y"}, {0x82, "<zuvB>"}}));
  TagScanner asTags;
  asTags.ScanKeptText(text, text.GetLength());
  EXPECT_EQ(Pieces(asTags),
            (std::vector<Piece>{{0x02, "<b>"}, {0x00, "x"}, {0x82, "<zuvA>"}, {0x00, "y"}, {0x82, "<zuvB>"}}));
}

TEST(ScannerKeptTexts, AListAlreadyBegunIsScannedAsUsual) {
  const ZUVString text("</zuvA>");
  TagScanner scanner;
  scanner.ScanText(ZUVString("<zuvA>"));
  scanner.ScanKeptText(text, text.GetLength());
  EXPECT_EQ(Matches(scanner), (std::vector<std::pair<int, int>>{{0, 1}}));
  TagScanner alone;
  alone.ScanKeptText(text, text.GetLength());
  EXPECT_TRUE(Matches(alone).empty());
}

struct MatchCase {
  const char* input;
  // Handed to the scanner's constructor: when false, plain closing tags such as "</b>" are left
  // without a match.
  bool matchPlain;
  std::vector<std::pair<int, int>> expected;  // (opening, closing) token indexes
};

class ScannerMatches : public testing::TestWithParam<MatchCase> {};

TEST_P(ScannerMatches, PairsClosingTags) {
  TagScanner scanner(GetParam().matchPlain);
  Scan(&scanner, GetParam().input);
  EXPECT_EQ(Matches(scanner), GetParam().expected) << GetParam().input;
  ExpectWellLinked(scanner);
  for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) {
    // The matched bit belongs to the opening side. A paired closing tag has a match but keeps its
    // kind, 0xA2 for example, so testing match alone would be wrong here.
    bool matchedOpening = t->match != nullptr && !IsClosingKind(t->kind);
    EXPECT_EQ((t->kind & kMatchedBit) != 0, matchedOpening) << t->text.ToStdString();
  }
}

// A closing tag pairs with the nearest open tag that starts with its whole text between "</" and
// ">", ignoring letter case, and has a blank or ">" next. Blanks inside the closing tag count:
// "</zuvIf >" looks for "<zuvIf ", which "<zuvIf>" lacks and "<zuvIf a>" follows with an "a", so
// neither pairs, while "<zuvIf  >" with two blanks does. "<zuv>" is a plain tag, so it pairs only
// when matchPlain is on.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerMatches,
    testing::Values(
        MatchCase{"<zuvIf>x</zuvIf>", false, {{0, 2}}},
        MatchCase{"<ZUVIF>x</zuvif>", false, {{0, 2}}},
        MatchCase{"<zuvIf a=\"1\">x</zuvIf>", false, {{0, 2}}},
        MatchCase{"</zuvIf>", false, {}},
        MatchCase{"<zuvIf>x</zuvIf></zuvIf>", false, {{0, 2}}},
        MatchCase{"<zuvIf><zuvIf>a</zuvIf>b</zuvIf>", false, {{0, 5}, {1, 3}}},
        MatchCase{"<zuvIfx>a</zuvIf>", false, {}},
        MatchCase{"<zuvIf>a</zuvIf >", false, {}},
        MatchCase{"<zuvIf  >a</zuvIf >", false, {{0, 2}}},
        MatchCase{"<zuvIf a>a</zuvIf >", false, {}},
        MatchCase{"<zuvIf \t>a</zuvIf >", false, {{0, 2}}},
        MatchCase{"<zuvIf x=1>a</zuvIf x=1>", false, {{0, 2}}},
        MatchCase{"<zuvA><zuvB></zuvA></zuvB>", false, {{0, 2}}},
        MatchCase{"<zuvA></zuvB></zuvA>", false, {{0, 2}}},
        MatchCase{"<b>x</b>", false, {}},
        MatchCase{"<b>x</b>", true, {{0, 2}}},
        MatchCase{"<b class=\"c\"><b>x</b></b>", true, {{0, 4}, {1, 3}}},
        MatchCase{"<zuvA><b></zuvA></b>", true, {{0, 2}}},
        MatchCase{"<zuv>x</zuv>", true, {{0, 2}}},
        MatchCase{"<zuv>x</zuv>", false, {}}));

// The pairing as a backward walk over the finished kinds, to check the
// indexed matcher against on generated pages.
std::vector<std::pair<int, int>> WalkMatches(const TagScanner& scanner, bool matchPlain) {
  std::vector<Token*> tokens = TokenVector(scanner);
  // In match, -1 stands for a token without a partner.
  std::vector<int> kinds, match(tokens.size(), -1);
  // The matched bit is cleared so that the walk finds the pairs for itself and does not start from
  // the scanner's answer.
  for (Token* t : tokens) kinds.push_back(t->kind & ~kMatchedBit);
  auto lower = [](std::string s) {
    // The cast matters where char is signed: a byte above 0x7F would index the map with a negative
    // number.
    for (char& c : s) c = char(kLowerCaseMap[uint8_t(c)]);
    return s;
  };
  // Written with i + 1 so that an empty list ends the loop at once; size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {  // the last token may be unfinished
    if (!(kinds[i] == 0xA2 || (matchPlain && kinds[i] == 0x22))) continue;
    std::string text = tokens[i]->text.ToStdString();
    // Drops "</" and the final ">" and puts "<" in front: "</zuvA >" has 8 bytes, so 5 are taken
    // and the probe is "<zuva ". A finished closing tag has at least 3 bytes, so the length cannot
    // fall below 0.
    std::string probe = lower("<" + text.substr(2, text.size() - 3));
    // Zuv closing tags look for zuv opening tags and plain ones for plain ones; the two never pair
    // with each other.
    int wanted = kinds[i] == 0xA2 ? 0x82 : 0x02;
    for (int j = int(i) - 1; j >= 0; --j) {
      std::string other = lower(tokens[j]->text.ToStdString());
      // The longer size guarantees that there is a byte after the probe to look at. That byte
      // keeps "</zuvA>" from pairing with "<zuvAB>".
      if (kinds[j] == wanted && other.size() > probe.size() && other.compare(0, probe.size(), probe) == 0 &&
          std::string(" \t\r\n>").find(other[probe.size()]) != std::string::npos) {
        // With the bit set the kind no longer equals wanted, so a later closing tag cannot take
        // the same opening tag again.
        kinds[j] |= kMatchedBit;
        match[j] = int(i);
        match[i] = j;
        break;
      }
      // Jumps over a pair that is already closed, tags inside it included. In
      // "<zuvA><zuvB></zuvA></zuvB>" the walk from token 3 meets token 2, goes to its partner 0
      // and ends, so "<zuvB>" stays unpaired.
      if ((kinds[j] == 0x22 || kinds[j] == 0xA2) && match[j] >= 0) j = match[j];
    }
  }
  std::vector<std::pair<int, int>> matches;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The partner lies after the token only on the opening side, which gives the same order and
    // direction as Matches.
    if (match[i] > int(i)) matches.push_back({int(i), match[i]});
  }
  return matches;
}

TEST(ScannerMatches, AgreesWithBackwardWalkOnGeneratedPages) {
  // Names that begin with one another, changed letter case and blanks before ">" are the near
  // misses that the comparison of names has to tell apart.
  const std::vector<std::string> parts = {
      "<zuvA>", "</zuvA>", "<zuvA x=\"1\">", "</zuvA >", "<zuvA >", "<ZUVa\t>", "</zuva>", "<zuvB>",
      "</zuvB>", "<zuvAB>", "</zuvAB>", "<b>", "</b>", "<b x>", "</b >", "text", " ", ">", "<", "\"",
      "<zuvA x=\"1\" y>", "</zuvA x=\"1\">"};
  std::mt19937 random(12345);
  size_t pairs = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    int count = std::uniform_int_distribution<int>(1, 24)(random);
    for (int k = 0; k < count; ++k) input += parts[random() % parts.size()];
    input += "\n";  // so that every tag but an unfinished one is completed
    bool matchPlain = round % 2 == 1;
    TagScanner scanner(matchPlain);
    Scan(&scanner, input);
    // The walk runs over the scanner's own tokens, so this checks how tags are paired and not how
    // the page is split.
    std::vector<std::pair<int, int>> expected = WalkMatches(scanner, matchPlain);
    ASSERT_EQ(Matches(scanner), expected) << input;
    // Counted to show that the comparisons are not mostly between empty lists.
    pairs += expected.size();
  }
  // The limit asks for more than one pair a page on average over the 3000 rounds.
  EXPECT_GT(pairs, 3000u);  // the pages do pair tags, often
}

TEST(ScannerMatches, SecondScanMatchesAgainstEarlierTokens) {
  TagScanner scanner;
  Scan(&scanner, "<zuvA><zuvB>x</zuvB>");
  Scan(&scanner, "y</zuvB></zuvA>");
  // The second scan appends to the list, giving tokens 0 to 6. The "</zuvB>" at 5 finds token 1
  // already taken by 3 and stays alone, while "</zuvA>" at 6 reaches back to token 0 from the
  // first scan.
  EXPECT_EQ(Matches(scanner), (std::vector<std::pair<int, int>>{{0, 6}, {1, 3}}));
  ExpectWellLinked(scanner);
}

TEST(ScannerSources, ByteAtATimeAndChoppyRunsGiveTheSameTokens) {
  // The value opened in the last tag has no closing quote, so in a repeated page it runs on into
  // the next copy, and at the end of the page the tag is unfinished.
  std::string page =
      "<html><body class=\"x\">Hello <zuvGet name=\"a\"> and <zuvIf a=\"1\">b<zuvIf>c</zuvIf></zuvIf>"
      "<a title=\">\" href='q'>link</a> a < b <!-- c --> <zuvX a=\"unterminated>";
  // Six doublings make 64 copies, so tags lie across many different cuts.
  for (int i = 0; i < 6; ++i) page += page;
  TagScanner reference;
  Scan(&reference, page);

  TagScanner bytes;
  ByteSource byteSource(page);
  bytes.ScanSource(&byteSource);
  EXPECT_EQ(Pieces(bytes), Pieces(reference));
  EXPECT_EQ(Matches(bytes), Matches(reference));

  for (uint32_t seed = 1; seed <= 5; ++seed) {
    TagScanner choppy;
    ChoppySource choppySource(page, seed);
    choppy.ScanSource(&choppySource);
    EXPECT_EQ(Pieces(choppy), Pieces(reference));
    EXPECT_EQ(Matches(choppy), Matches(reference));
  }
  EXPECT_EQ(reference.ConcatenateTokens().ToStdString(), page);
}

TEST(Scanner, NotesZuvTags) {
  TagScanner plain;
  // None of these counts: a plain tag, "zuv" with no letter or digit after it, and a zuv closing
  // tag on its own.
  Scan(&plain, "<b>x</b><zuv><zuv-x></zuvA>");
  EXPECT_FALSE(plain.ContainsZuvTags());
  TagScanner zuv;
  Scan(&zuv, "x<zuvA>");
  EXPECT_TRUE(zuv.ContainsZuvTags());
  // Clearing must reset the flag along with both list ends, or a reused scanner would report tags
  // of an earlier page.
  zuv.ClearTokens();
  EXPECT_FALSE(zuv.ContainsZuvTags());
  EXPECT_EQ(zuv.GetFirstToken(), nullptr);
  EXPECT_EQ(zuv.GetLastToken(), nullptr);
}

TEST(Scanner, LongTextRunsStayWhole) {
  // A run of 1048576 bytes on either side of the tag checks that long text is not cut into several
  // tokens.
  std::string run(1 << 20, 'x');
  TagScanner scanner;
  Scan(&scanner, run + "<b>" + run);
  std::vector<Piece> pieces = Pieces(scanner);
  // Stops the test before pieces[2] is read from a shorter vector.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text.size(), run.size());
  EXPECT_EQ(pieces[2].text.size(), run.size());
}

TEST(JoinTokens, JoinsAPairIntoItsOpeningTag) {
  TagScanner scanner;
  Scan(&scanner, "a<zuvIf>b<i>c</zuvIf>d");
  std::vector<Token*> t = TokenVector(scanner);
  ASSERT_EQ(t.size(), 7u);
  scanner.JoinTokens(t[1], t[5]);
  // The opening token keeps its kind 0x92 and takes over the texts of tokens 2 to 5, the plain
  // "<i>" between them included.
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a"}, {0x92, "<zuvIf>b<i>c</zuvIf>"}, {0x00, "d"}}));
  // Its closing tag is now part of its own text, so the match points back at the token itself.
  EXPECT_EQ(t[1]->match, t[1]);
  ExpectWellLinked(scanner);
}

TEST(JoinTokens, JoinsThroughTheListEnd) {
  TagScanner scanner;
  Scan(&scanner, "a<b>c<zuvA>");
  std::vector<Token*> t = TokenVector(scanner);
  scanner.JoinTokens(t[0], t[3]);
  // The joined token keeps the kind of the first one, so a zuv tag taken in at the end becomes
  // plain text.
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a<b>c<zuvA>"}}));
  EXPECT_EQ(scanner.GetLastToken(), t[0]);
  // Joining a token with itself must change nothing.
  scanner.JoinTokens(t[0], t[0]);
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a<b>c<zuvA>"}}));
  ExpectWellLinked(scanner);
}

TEST(JoinTokens, CutsLinksIntoRemovedTokens) {
  TagScanner scanner;
  Scan(&scanner, "<zuvA>x<zuvB>y</zuvB></zuvA>");
  std::vector<Token*> t = TokenVector(scanner);
  scanner.JoinTokens(t[1], t[3]);  // takes <zuvB> along but not its closing tag
  // Its opening tag left the list inside the join, so the link has to be cut or it would lead to a
  // removed token.
  EXPECT_EQ(t[4]->match, nullptr);
  // The outer pair has neither end in the joined range and must come through unchanged.
  EXPECT_EQ(t[0]->match, t[5]);
  ExpectWellLinked(scanner);
}

// One rescan: the text of a token on the page is replaced by output, and the list must then equal
// expected.
struct RescanCase {
  const char* page;
  int token;  // index of the token whose text is replaced
  const char* output;
  std::vector<Piece> expected;
  int firstNew;  // index of the answered token in the result
};

class RescanTokenTable : public testing::TestWithParam<RescanCase> {};

TEST_P(RescanTokenTable, SplicesTheOutputsTokens) {
  const RescanCase& c = GetParam();
  TagScanner scanner;
  Scan(&scanner, c.page);
  std::vector<Token*> t = TokenVector(scanner);
  Token* token = t[c.token];
  token->text = c.output;
  // Passed by address: it starts as the rescanned token and must afterwards name the last token
  // that took its place.
  Token* listEnd = token;
  Token* first = scanner.RescanToken(token, &listEnd);
  EXPECT_EQ(Pieces(scanner), c.expected);
  std::vector<Token*> after = TokenVector(scanner);
  EXPECT_EQ(first, after[c.firstNew]);
  // The list grew by the difference in size, so the last new token sits that far after the old
  // index. In the first row 5 - 3 + 1 = 3, the "y".
  int lastNew = int(after.size()) - int(t.size()) + c.token;
  // An empty output makes no new tokens, and this check is left out for it.
  if (c.output[0] != '\0') {
    EXPECT_EQ(listEnd, after[lastNew]);
  }
  ExpectWellLinked(scanner);
}

// Pairs inside an output are matched, as in the fourth row. An empty output leaves the token in
// place with kind 0x01 and no text, so callers still get a token back.
INSTANTIATE_TEST_SUITE_P(
    Table, RescanTokenTable,
    testing::Values(
        RescanCase{"a<zuvA>b", 1, "x<zuvB>y", {{0x00, "a"}, {0x00, "x"}, {0x82, "<zuvB>"}, {0x00, "y"}, {0x00, "b"}}, 1},
        RescanCase{"a<zuvA>", 1, "<i>z", {{0x00, "a"}, {0x02, "<i>"}, {0x00, "z"}}, 1},
        RescanCase{"<zuvA>b", 0, "q", {{0x00, "q"}, {0x00, "b"}}, 0},
        RescanCase{"<zuvA>", 0, "<zuvB>x</zuvB>", {{0x92, "<zuvB>"}, {0x00, "x"}, {0xA2, "</zuvB>"}}, 0},
        RescanCase{"a<zuvA>b", 1, "", {{0x00, "a"}, {0x01, ""}, {0x00, "b"}}, 1}));

TEST(RescanToken, AtTheListEndMovesTheEnd) {
  TagScanner scanner;
  Scan(&scanner, "a<zuvA>");
  Token* token = scanner.GetLastToken();
  token->text = "p<zuvB>";
  Token* end = token;
  scanner.RescanToken(token, &end);
  // The scanner's own end must move to the last new token, or a later scan would append behind the
  // wrong one.
  EXPECT_EQ(scanner.GetLastToken()->text.ToStdString(), "<zuvB>");
  EXPECT_EQ(end, scanner.GetLastToken());
  EXPECT_TRUE(scanner.ContainsZuvTags());
}

TEST(RescanToken, OutputDoesNotMatchTagsOutsideIt) {
  TagScanner scanner;
  Scan(&scanner, "<zuvA><zuvX>");
  std::vector<Token*> t = TokenVector(scanner);
  t[1]->text = "</zuvA>";
  scanner.RescanToken(t[1], nullptr);
  // The new "</zuvA>" follows an open "<zuvA>" in the list, but output is paired within itself
  // alone, so it must not close a tag of the page around it.
  EXPECT_EQ(t[0]->match, nullptr);
  EXPECT_EQ(t[0]->kind, kZuvTagToken);
}

TEST(RescanToken, KeepsThePlainClosingTagSetting) {
  TagScanner scanner(true);
  Scan(&scanner, "<zuvA>");
  // A first rescan with unchanged text, so the one below works on a token that a rescan has
  // already handled and the setting has to last through both.
  scanner.RescanToken(scanner.GetFirstToken(), nullptr);
  scanner.GetFirstToken()->text = "<b>x</b>";
  scanner.RescanToken(scanner.GetFirstToken(), nullptr);
  EXPECT_EQ(Matches(scanner), (std::vector<std::pair<int, int>>{{0, 2}}));
}

TEST(RescanToken, TextStartingWithNulBecomesFinishedOutput) {
  TagScanner scanner;
  Scan(&scanner, "a<zuvA>b");
  Token* token = TokenVector(scanner)[1];
  // The length of 2 puts the NUL and the "x" into the string. Scanning stops at the NUL, so the
  // text counts as empty and the "x" is lost.
  token->text = ZUVString("\0x", 2);
  // The token itself is answered and stays in the list, as for an empty output.
  EXPECT_EQ(scanner.RescanToken(token, nullptr), token);
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a"}, {0x01, ""}, {0x00, "b"}}));
}

TEST(ConcatenateTokens, AnswersAllTextsAndEmptiesTheList) {
  TagScanner scanner;
  Scan(&scanner, "a<b>c<zuvA x=\"1\">d</zuvA>");
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), "a<b>c<zuvA x=\"1\">d</zuvA>");
  EXPECT_EQ(scanner.GetFirstToken(), nullptr);
  // A second call finds an empty list and gives an empty string; the scanner can then be used for
  // another scan.
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), "");
  Scan(&scanner, "again");
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), "again");
}

// A source that delivers runs of 1 to 7 bytes through one small buffer,
// overwritten at every refill, as a file source reuses its buffer.
class ReusedBufferSource : public CharacterSource {
 public:
  explicit ReusedBufferSource(std::string text) : text_(std::move(text)) {}
  // Wipes the buffer, so a token that still pointed into it would not be left with plausible page
  // bytes.
  ~ReusedBufferSource() override { std::fill(buffer_, buffer_ + sizeof buffer_, '#'); }
  bool GetChar(char* c) override {
    // Refills once the run is used up; a refill that brings no bytes is the end of the text.
    if (cursor_ == buffered_ && !Refill()) return false;
    *c = buffer_[cursor_++];
    return true;
  }
  const char* PeekRun(uint32_t* length) override {
    // A run that is partly consumed is offered again from the cursor. Refilling earlier would
    // overwrite bytes not yet read.
    if (cursor_ == buffered_) Refill();
    *length = buffered_ - cursor_;
    return buffer_ + cursor_;
  }
  void Consume(uint32_t count) override { cursor_ += count; }

 private:
  bool Refill() {
    // The whole buffer is overwritten, not just the part the next run needs, so a slice kept from
    // the last run shows "#" even after a short refill.
    std::fill(buffer_, buffer_ + sizeof buffer_, '#');
    // The run is capped by what remains, and becomes 0 at the end of the text.
    buffered_ = uint32_t(std::min<size_t>(nextRun_, text_.size() - read_));
    std::copy_n(text_.data() + read_, buffered_, buffer_);
    read_ += buffered_;
    cursor_ = 0;
    // Goes 1, 2 and so on up to 7 and then back to 1, so a run always fits the 8 bytes of the
    // buffer.
    nextRun_ = nextRun_ % 7 + 1;
    return buffered_ > 0;
  }

  std::string text_;
  size_t read_ = 0;
  char buffer_[8];
  uint32_t buffered_ = 0;
  uint32_t cursor_ = 0;
  uint32_t nextRun_ = 1;
};

// A page long enough that its copies fill more than one chunk.
std::string LongPage() {
  // The running size is written into the text and sets the value length, from 0 to 299, so the
  // repeated parts differ and a token taken from the wrong place does not compare equal by chance.
  std::string page;
  while (page.size() < 40000) {
    page += "<p class=\"c\">text " + std::to_string(page.size()) + "</p><zuvIf a=\"1\">x<zuvGet n=\"" +
            std::string(page.size() % 300, 'v') + "\"></zuvIf>";
  }
  return page;
}

TEST(ScannerSlices, ScannedTokensAreSlicesOfTheScannedBytes) {
  TagScanner scanner;
  Scan(&scanner, "a<b>c<zuvA x=\"1\">d</zuvA>");
  for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) {
    EXPECT_TRUE(t->text.IsSlice()) << t->text.ToStdString();
  }
}

TEST(ScannerSlices, TokensAcrossRunsAndChunksOutliveTheSource) {
  const std::string page = LongPage();
  TagScanner reference;
  Scan(&reference, page);
  TagScanner scanner;
  {
    // The inner block ends the source's life before the tokens are read below.
    ReusedBufferSource source(page);
    scanner.ScanSource(&source);
  }
  EXPECT_EQ(Pieces(scanner), Pieces(reference));
  EXPECT_EQ(Matches(scanner), Matches(reference));
  // Runs land one after another in a chunk, so almost every token stays a
  // slice; the few that run on into the next chunk have been copied.
  size_t slices = 0;
  size_t tokens = 0;
  for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next, ++tokens) slices += t->text.IsSlice();
  // Allows at most eight tokens to have been copied out of their chunk.
  EXPECT_GE(slices + 8, tokens);
  EXPECT_LT(slices, tokens);  // the page crosses chunks inside tokens
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), page);
}

TEST(ScannerSlices, ByteAtATimeSourceGivesSlicesToo) {
  const std::string page = LongPage();
  TagScanner reference;
  Scan(&reference, page);
  TagScanner scanner;
  {
    // No runs are overridden here, yet the first token must still be a slice and not a string of
    // its own.
    ByteSource source(page);
    scanner.ScanSource(&source);
  }
  EXPECT_EQ(Pieces(scanner), Pieces(reference));
  EXPECT_TRUE(scanner.GetFirstToken()->text.IsSlice());
}

TEST(ScannerSlices, ScanTextScansInPlaceUpToTheFirstNul) {
  TagScanner scanner;
  {
    // The 12 bytes are "a<zuvB>c", a NUL and "<d>". The last tag lies behind the NUL and must not
    // appear among the tokens.
    ZUVString text("a<zuvB>c\0<d>", 12);
    scanner.ScanText(text);
  }  // the scanner keeps the text alive
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a"}, {0x82, "<zuvB>"}, {0x00, "c"}}));
  EXPECT_TRUE(scanner.ContainsZuvTags());
}

TEST(ScannerSlices, AChangedTokenOwnsItsTextAndLeavesTheOthers) {
  TagScanner scanner;
  Scan(&scanner, "a<zuvA>b<i>c");
  std::vector<Token*> t = TokenVector(scanner);
  // Asking for a mutable text gives the token its own copy first, so appending cannot run over the
  // "b" that follows in the scanned bytes.
  t[1]->text.Mutable()->Append("!");
  EXPECT_FALSE(t[1]->text.IsSlice());
  t[3]->text = "<u>";
  EXPECT_FALSE(t[3]->text.IsSlice());
  EXPECT_EQ(Pieces(scanner),
            (std::vector<Piece>{{0x00, "a"}, {0x82, "<zuvA>!"}, {0x00, "b"}, {0x02, "<u>"}, {0x00, "c"}}));
  // Pieces has read this token just above, and it is still a slice: neither that nor the changes
  // to its neighbours made it copy.
  EXPECT_TRUE(t[2]->text.IsSlice());
  // Reading a slice as a ZUVString copies it once and leaves the bytes as they were.
  const ZUVString& read = t[4]->text.Get();
  EXPECT_EQ(read, "c");
  EXPECT_FALSE(t[4]->text.IsSlice());
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), "a<zuvA>!b<u>c");
}

TEST(ScannerSlices, RescanOutputOutlivesTheChildScanner) {
  TagScanner scanner;
  Scan(&scanner, "a<zuvA>b");
  Token* token = TokenVector(scanner)[1];
  token->text = ZUVString("x<zuvB>y</zuvB>z");  // the only reference to the output
  Token* first = scanner.RescanToken(token, nullptr);
  EXPECT_TRUE(first->text.IsSlice());
  // Other tokens are made and dropped before the new ones are read.
  for (int i = 0; i < 3; ++i) {
    // These scans are meant to reuse memory that was given back too early; new tokens with stale
    // slices would then read wrong bytes.
    TagScanner other;
    Scan(&other, std::string(5000, 'q') + "<zuvQ>");
  }
  EXPECT_EQ(Pieces(scanner), (std::vector<Piece>{{0x00, "a"},
                                                 {0x00, "x"},
                                                 {0x92, "<zuvB>"},
                                                 {0x00, "y"},
                                                 {0xA2, "</zuvB>"},
                                                 {0x00, "z"},
                                                 {0x00, "b"}}));
  // A slice that is rescanned unchanged is scanned where it stands.
  Token* y = TokenVector(scanner)[3];
  // Token 3 is the "y" between the two "zuvB" tags, a slice left by the first rescan.
  Token* again = scanner.RescanToken(y, nullptr);
  EXPECT_EQ(again->text.ToStdString(), "y");
  EXPECT_TRUE(again->text.IsSlice());
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), "ax<zuvB>y</zuvB>zb");
}

TEST(ScannerSlices, JoinAndConcatenateMixSlicesAndOwnedTexts) {
  TagScanner scanner;
  Scan(&scanner, "a<zuvIf>b<i>c</zuvIf>d");
  std::vector<Token*> t = TokenVector(scanner);
  // Neighbouring slices join into one slice without a copy.
  scanner.JoinTokens(t[1], t[3]);
  EXPECT_TRUE(t[1]->text.IsSlice());
  EXPECT_EQ(t[1]->text.ToStdString(), "<zuvIf>b<i>");
  // An owned text among them makes the join a copy.
  t[4]->text = "C";
  scanner.JoinTokens(t[1], t[5]);
  EXPECT_FALSE(t[1]->text.IsSlice());
  EXPECT_EQ(t[1]->text.ToStdString(), "<zuvIf>b<i>C</zuvIf>");
  // The first join stopped before the closing tag and left the pair linked; the second takes the
  // closing tag in, so the match turns to the token itself.
  EXPECT_EQ(t[1]->match, t[1]);
  ExpectWellLinked(scanner);
  // An emptied token adds nothing; a changed one its new text.
  TagScanner other;
  Scan(&other, "p<zuvX>q<zuvY>r");
  std::vector<Token*> u = TokenVector(other);
  u[1]->text.Clear();
  // Together with the cleared text this makes the token look like one whose rescan gave an empty
  // output.
  u[1]->kind = kFinishedToken;
  u[3]->text.Mutable()->Assign("<Y>");
  EXPECT_EQ(other.ConcatenateTokens().ToStdString(), "pq<Y>r");
  EXPECT_EQ(scanner.ConcatenateTokens().ToStdString(), "a<zuvIf>b<i>C</zuvIf>d");
}

}  // namespace
}  // namespace zuv
