/*
 * Checks the tag parsers against tables of literal tags: the forms that take a ZUVString and may
 * rewrite it through an EmbeddedTagHandler, and the in-place forms that only read a TextPiece.
 * Describe turns a parse into one string by cutting names and values out at the recorded
 * positions, so it needs the text as it stands after the parse, not the input. An end position of
 * 0 means failure. FakeHandler supplies the output for tags written in braces and records what it
 * was handed, which lets the tests check the result, the rewritten text and the order of calls
 * together.
 */
#include "tags/tag_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zuv {
namespace {

// "name=value;" per attribute ("name;" without a value), "!" when the parse fails.
std::string Describe(const ZUVString& text, uint32_t end, const ParsedTag& tag) {
  // Zero is free to mean failure because a successful parse ends behind at least the opening "<".
  // Whatever a failed parse left in the tag is not looked at.
  if (end == 0) return "!";
  std::string out = text.Substring(tag.namePosition, tag.nameLength).ToStdString() + ":";
  for (const TagAttribute& a : tag.attributes) {
    out += text.Substring(a.namePosition, a.nameLength).ToStdString();
    // hasValue keeps an empty value apart from none at all: checked gives "checked;" while a=""
    // gives "a=;".
    if (a.hasValue) out += "=" + text.Substring(a.valuePosition, a.valueLength).ToStdString();
    out += ";";
  }
  return out;
}

// One text with the expected Describe result of both parsers, since the two flavors differ in
// which names and value forms they accept.
struct ParseCase {
  std::string text;
  std::string zuv;    // what ParseZuvTag gives
  std::string plain;  // what ParsePlainTag gives
  // Zero means the parse used up the whole text. For <zuvIf a="1">body</zuvIf> it is 12: 4 bytes
  // of body and 8 of closing tag.
  int rest = 0;       // bytes after the end position
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ZuvAndPlain) {
  const ParseCase& c = GetParam();
  for (bool zuv : {true, false}) {
    // Each flavor gets its own copy, because the parser takes the text by pointer and may change
    // it.
    ZUVString text(c.text.data(), uint32_t(c.text.size()));
    ParsedTag tag;
    uint32_t end = zuv ? ParseZuvTag(&text, 0, nullptr, &tag) : ParsePlainTag(&text, 0, nullptr, &tag);
    EXPECT_EQ(Describe(text, end, tag), zuv ? c.zuv : c.plain) << (zuv ? "zuv: " : "plain: ") << c.text;
    // Only a successful parse has a remainder; with end 0 the subtraction would give the full
    // length.
    if (end != 0) {
      EXPECT_EQ(text.GetLength() - end, uint32_t(c.rest)) << c.text;
    }
  }
}

// The zuv flavor wants a name that goes on after "zuv" and values framed by double quotes or by
// bytes 0x01; the plain flavor also takes bare values. Framed by 0x01, a value may itself hold
// double quotes. A single quote frames nothing: in <a title='>'> the value is just ' and the tag
// ends at the first ">", which leaves 2 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTable,
    testing::Values(
        ParseCase{"<zuvGet>", "zuvGet:", "zuvGet:"},
        ParseCase{"<ZUVGET name=\"x\">", "ZUVGET:name=x;", "ZUVGET:name=x;"},
        ParseCase{"<zuv-x a=\"1\">", "zuv-x:a=1;", "zuv-x:a=1;"},
        ParseCase{"<zuv>", "!", "zuv:"},
        ParseCase{"<b>", "!", "b:"},
        ParseCase{"< b>", "!", "!"},
        ParseCase{"b>", "!", "!"},
        ParseCase{"<zuvA name=x>", "!", "zuvA:name=x;"},
        ParseCase{"<a href=/x/y title=\"t\">", "!", "a:href=/x/y;title=t;"},
        ParseCase{"<a href=x", "!", "!"},
        ParseCase{"<a b=>", "!", "!"},
        ParseCase{"<a b=x}>", "!", "!"},
        ParseCase{"<zuvA a=\"1\"b=\"2\">", "!", "!"},
        ParseCase{"<zuvA a=\"1\" b=\"2\">", "zuvA:a=1;b=2;", "zuvA:a=1;b=2;"},
        ParseCase{"<zuvA  a \t= \n\"1\"  >", "zuvA:a=1;", "zuvA:a=1;"},
        ParseCase{"<zuvA checked>", "zuvA:checked;", "zuvA:checked;"},
        ParseCase{"<zuvA checked a=\"\">", "zuvA:checked;a=;", "zuvA:checked;a=;"},
        ParseCase{"<zuvA a=\"x>y\">", "zuvA:a=x>y;", "zuvA:a=x>y;"},
        ParseCase{"<zuvA a=\"1", "!", "!"},
        ParseCase{"<zuvA a=\"1\"", "!", "!"},
        ParseCase{"<zuvA a=\x01say \"hi\"\x01>", "zuvA:a=say \"hi\";", "zuvA:a=say \"hi\";"},
        ParseCase{"<zuvA a=\x01open>", "!", "!"},
        ParseCase{"<zuvA 1=\"x\">", "!", "!"},
        ParseCase{"<zuvA -a>", "!", "!"},
        ParseCase{"<zuvA a-1=\"x\">", "zuvA:a-1=x;", "zuvA:a-1=x;"},
        ParseCase{"<zuvIf a=\"1\">body</zuvIf>", "zuvIf:a=1;", "zuvIf:a=1;", 12},
        ParseCase{"<a title='>'>", "!", "a:title=';", 2},
        ParseCase{"<zuvA", "!", "!"}));

TEST(ParsedTag, FindsAttributesByNameIgnoringCaseAndOccurrence) {
  ZUVString text("<zuvA Name=\"1\" other=\"2\" NAME=\"3\">");
  ParsedTag tag;
  ASSERT_NE(ParseZuvTag(&text, 0, nullptr, &tag), 0u);
  EXPECT_EQ(tag.name, HashedName("ZUVa", true));
  HashedName name("name", true);
  // The second argument counts matches of the name from zero, not attributes. Occurrence 1 of
  // "name" is therefore NAME="3", the third attribute of the tag, and occurrence 2 does not exist.
  const TagAttribute* second = tag.FindAttribute(name, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(text.Substring(second->valuePosition, second->valueLength), "3");
  EXPECT_NE(tag.FindAttribute(name), nullptr);
  EXPECT_EQ(tag.FindAttribute(name, 2), nullptr);
  EXPECT_EQ(tag.FindAttribute(HashedName("missing", true)), nullptr);
}

TEST(ParseTag, StartsAtTheGivenPosition) {
  ZUVString text("xx<zuvA a=\"1\">yy");
  // The end position counts from the start of the text, not of the tag: 2 bytes of "xx" plus the
  // 12 bytes of the tag give 14. A start that is not at a "<", or that lies beyond the 16 bytes of
  // text, gives 0.
  EXPECT_EQ(ParseZuvTag(&text, 2, nullptr), 14u);
  EXPECT_EQ(ParseZuvTag(&text, 0, nullptr), 0u);
  EXPECT_EQ(ParseZuvTag(&text, 40, nullptr), 0u);
}

// Answers outputs by the embedded tag's text; any other tag fails.
class FakeHandler : public EmbeddedTagHandler {
 public:
  // Keyed by the exact tag text, blanks included, so "< zuvGet name=\"y\" >" needs its own entry.
  std::map<std::string, std::string> outputs;
  std::vector<std::string> calls;  // "text|name"

  bool ProcessEmbeddedTag(const ZUVString& tagText, uint32_t namePosition, uint32_t nameLength,
                          ZUVString* output) override {
    // Recorded before the lookup, so refused tags show up in calls too. The name position counts
    // within tagText, not within the containing tag.
    calls.push_back(tagText.ToStdString() + "|" + tagText.Substring(namePosition, nameLength).ToStdString());
    auto found = outputs.find(tagText.ToStdString());
    // Refusing leaves the output untouched and makes the parse of the containing tag fail.
    if (found == outputs.end()) return false;
    *output = ZUVString(found->second.data(), uint32_t(found->second.size()));
    return true;
  }
};

struct EmbeddedCase {
  std::string text;
  bool zuv;
  std::string result;  // Describe() of the parse
  // Checked for failed parses as well. Values are replaced one by one, so a later failure leaves
  // the earlier replacements in place: with a={zuvEmpty} b={zuvNope} the first is already
  // rewritten and the second still has its braces.
  std::string after;   // the text after the parse
  std::vector<std::string> calls;
};

class EmbeddedTable : public testing::TestWithParam<EmbeddedCase> {};

TEST_P(EmbeddedTable, ReplacesEmbeddedTags) {
  const EmbeddedCase& c = GetParam();
  FakeHandler handler;
  // X"1 holds a double quote to show that the recorded position and length delimit a value, not a
  // new search for quotes. The key that still contains {zuvGet name="x"} shows that the parser
  // hands over the outermost embedded tag with its inner braces unexpanded.
  handler.outputs = {{"<zuvGet name=\"x\">", "X\"1"},
                     {"< zuvGet name=\"y\" >", "Y"},
                     {"<zuvGet name={zuvGet name=\"x\"}>", "N"},
                     {"<zuvEmpty>", ""}};
  ZUVString text(c.text.data(), uint32_t(c.text.size()));
  ParsedTag tag;
  uint32_t end = c.zuv ? ParseZuvTag(&text, 0, &handler, &tag) : ParsePlainTag(&text, 0, &handler, &tag);
  EXPECT_EQ(Describe(text, end, tag), c.result);
  EXPECT_EQ(text.ToStdString(), c.after);
  EXPECT_EQ(handler.calls, c.calls);
}

// A brace inside quotes does not close an embedded tag, so the handler is asked for <zuvGet
// name="}"> and refuses it. Values without a zuv name, with a syntax error inside or without their
// closing brace never reach the handler, hence the empty call lists.
INSTANTIATE_TEST_SUITE_P(
    Table, EmbeddedTable,
    testing::Values(
        EmbeddedCase{"<zuvA v={zuvGet name=\"x\"} w=\"2\">", true, "zuvA:v=X\"1;w=2;",
                     "<zuvA v=\x01X\"1\x01 w=\"2\">", {"<zuvGet name=\"x\">|zuvGet"}},
        EmbeddedCase{"<a href={zuvGet name=\"x\"}>", false, "a:href=X\"1;", "<a href=\"X\"1\">",
                     {"<zuvGet name=\"x\">|zuvGet"}},
        EmbeddedCase{"<a href={ zuvGet name=\"y\" } title={zuvEmpty}>", false, "a:href=Y;title=;",
                     "<a href=\"Y\" title=\"\">",
                     {"< zuvGet name=\"y\" >|zuvGet", "<zuvEmpty>|zuvEmpty"}},
        EmbeddedCase{"<zuvA v={zuvGet name={zuvGet name=\"x\"}}>", true, "zuvA:v=N;", "<zuvA v=\x01N\x01>",
                     {"<zuvGet name={zuvGet name=\"x\"}>|zuvGet"}},
        EmbeddedCase{"<zuvA v={zuvGet name=\"}\"}>", true, "!", "<zuvA v={zuvGet name=\"}\"}>",
                     {"<zuvGet name=\"}\">|zuvGet"}},
        EmbeddedCase{"<zuvA v={zuvGet name=\"x\"}w=\"2\">", true, "!", "<zuvA v=\x01X\"1\x01w=\"2\">",
                     {"<zuvGet name=\"x\">|zuvGet"}},
        EmbeddedCase{"<zuvA a={zuvEmpty} b={zuvNope}>", true, "!", "<zuvA a=\x01\x01 b={zuvNope}>",
                     {"<zuvEmpty>|zuvEmpty", "<zuvNope>|zuvNope"}},
        EmbeddedCase{"<zuvA v={b}>", true, "!", "<zuvA v={b}>", {}},
        EmbeddedCase{"<zuvA v={zuvGet name=x}>", true, "!", "<zuvA v={zuvGet name=x}>", {}},
        EmbeddedCase{"<zuvA v={zuvGet name=\"x\">", true, "!", "<zuvA v={zuvGet name=\"x\">", {}},
        EmbeddedCase{"<zuvA v={zuvGet name={zuvB}>", true, "!", "<zuvA v={zuvGet name={zuvB}>", {}}));

TEST(EmbeddedTag, WithoutAHandlerIsAFailure) {
  ZUVString text("<a href={zuvGet name=\"x\"}>");
  EXPECT_EQ(ParsePlainTag(&text, 0, nullptr), 0u);
  EXPECT_EQ(text, "<a href={zuvGet name=\"x\"}>");
}

// "<zuvB v={zuvA a={zuvA a=...\"1\"}...}>" with depth embedded levels.
std::string NestedTag(uint32_t depth) {
  std::string text = "<zuvB v=";
  for (uint32_t i = 0; i < depth; ++i) text += "{zuvA a=";
  text += "\"1\"";
  // As many braces are closed as were opened, so depth is the only thing that can make the nesting
  // unacceptable. Depth 2 gives <zuvB v={zuvA a={zuvA a="1"}}>.
  text += std::string(depth, '}') + ">";
  return text;
}

// Processing embedded tags recurses once per level, so the depth is bounded;
// the check itself counts levels instead of recursing, so any depth is safe
// to look at (100,000 levels here).
TEST(EmbeddedTag, NestingIsBoundedInDepth) {
  struct Case {
    uint32_t depth;
    size_t calls;  // the outermost embedded tag reaches the handler, or nothing does
  };
  // The rows sit on both sides of the limit: kMaxEmbeddedDepth still reaches the handler, one
  // level more does not.
  for (const Case& c : {Case{1, 1}, Case{kMaxEmbeddedDepth, 1}, Case{kMaxEmbeddedDepth + 1, 0},
                        Case{100000, 0}}) {
    const std::string text = NestedTag(c.depth);
    FakeHandler handler;  // knows no tag: even a handed-over tag fails
    ZUVString zuvText(text.data(), uint32_t(text.size()));
    EXPECT_EQ(ParseZuvTag(&zuvText, 0, &handler), 0u) << c.depth;
    EXPECT_EQ(zuvText.ToStdString(), text) << c.depth;
    // Asserted, not just expected, because calls[0] is read next.
    ASSERT_EQ(handler.calls.size(), c.calls) << c.depth;
    // At depth 1 the text has 21 bytes. Taking off the 9 of <zuvB v=> leaves 12 for the embedded
    // tag, and "|zuvA" adds 5, so the recorded call has 17.
    if (c.calls == 1) {
      // "<tag text>|zuvA": the whole value with its braces turned into "<" and ">".
      EXPECT_EQ(handler.calls[0].size(), text.size() - std::string("<zuvB v=>").size() + 5);
    }
  }
}

TEST(ParsePlainTagInPlace, AgreesWithParsePlainTagWithoutBraces) {
  for (const char* text : {"<a href=\"/x\" title=t>", "<a b>", "<a b=\"1>", "<a  >", "<1a>", "<a title=x",
                           "<br/>", "<a href=\"{x}\">", "<a b={zuvX}>"}) {
    ZUVString owned(text);
    ParsedTag changed;
    ParsedTag inPlace;
    const uint32_t end = ParsePlainTag(&owned, 0, nullptr, &changed);
    EXPECT_EQ(ParsePlainTagInPlace(TextPiece(text), 0, &inPlace), end) << text;
    // Both parses can be described from owned because without a handler nothing is rewritten, so
    // their positions refer to the same bytes.
    EXPECT_EQ(Describe(owned, end, inPlace), Describe(owned, end, changed)) << text;
  }
}

TEST(ParseZuvTagInPlace, AgreesWithParseZuvTagWithoutBraces) {
  for (const char* text : {"<zuvA x=\"1\" y  >", "<zuvDebug mode=\"off\">", "<zuvA x=\x01q\x01>", "<zuvA x=1>",
                           "<zuvA x=\"1>", "<zuv>", "<zuvA", "<ZUVa B = \"2\"\t>", "<zuvA x={zuvB}>"}) {
    ZUVString owned(text);
    ParsedTag changed;
    ParsedTag inPlace;
    const uint32_t end = ParseZuvTag(&owned, 0, nullptr, &changed);
    // The row with {zuvB} must fail in both forms: one has no handler to ask, the other has no way
    // to change the text.
    EXPECT_EQ(ParseZuvTagInPlace(TextPiece(text), 0, &inPlace), end) << text;
    EXPECT_EQ(Describe(owned, end, inPlace), Describe(owned, end, changed)) << text;
  }
}

// Without kept names the attributes still carry their names' hashes.
TEST(ParseTagAttributesInPlace, AgreesWithParseTagAttributes) {
  for (const char* text : {"<zuvA x=\"1\" Y  z=\"\">", "<zuvA>", "<zuvA x=\"1", "<zuvA x={zuvB}>"}) {
    for (bool keepNames : {true, false}) {
      ZUVString owned(text);
      std::vector<TagAttribute> changed;
      // Starts with a stale entry, so the size check below fails if the parse appends instead of
      // clearing.
      std::vector<TagAttribute> inPlace{TagAttribute()};  // cleared first
      // Position 5 is the byte right after "<zuvA", where the attribute list begins.
      const uint32_t end = ParseTagAttributes(&owned, 5, TagFlavor::kZuv, nullptr, &changed);
      EXPECT_EQ(ParseTagAttributesInPlace(TextPiece(text), 5, TagFlavor::kZuv, keepNames, &inPlace), end) << text;
      // Compared whatever the end position was, so both forms must also leave the same attributes
      // behind for the rows with an unclosed quote or a brace.
      ASSERT_EQ(inPlace.size(), changed.size()) << text;
      for (size_t i = 0; i < changed.size(); ++i) {
        EXPECT_EQ(inPlace[i].nameHash, changed[i].name.GetHash()) << text;
        EXPECT_EQ(changed[i].nameHash, changed[i].name.GetHash()) << text;
        if (keepNames) {
          EXPECT_EQ(inPlace[i].name.GetText(), changed[i].name.GetText()) << text;
        }
        EXPECT_EQ(inPlace[i].namePosition, changed[i].namePosition) << text;
        EXPECT_EQ(inPlace[i].hasValue, changed[i].hasValue) << text;
        EXPECT_EQ(inPlace[i].valuePosition, changed[i].valuePosition) << text;
        EXPECT_EQ(inPlace[i].valueLength, changed[i].valueLength) << text;
      }
    }
  }
}

TEST(ParseTagAttributes, ReadsTheListAfterAName) {
  ZUVString text("<zuvA x=\"1\" y  >");
  std::vector<TagAttribute> attributes;
  // The end is the position right after the last attribute, here the y at 12. The two blanks and
  // the ">" are left to the caller.
  EXPECT_EQ(ParseTagAttributes(&text, 5, TagFlavor::kZuv, nullptr, &attributes), 13u);
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_FALSE(attributes[1].hasValue);
  EXPECT_EQ(attributes[1].name, HashedName("Y", true));
}

}  // namespace
}  // namespace zuv
