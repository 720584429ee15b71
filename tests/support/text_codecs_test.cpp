/*
 * Runs the URL, HTML, backslash and Base64 codecs over tables of input and expected output, then
 * over round trips of byte values. The URL and backslash functions and HTMLUnescape change a
 * string in place, while HTMLEscape and the Base64 functions answer a new one. Base64 is fed both
 * from a text piece and from a character source, and both must agree. Where a NUL byte matters,
 * strings are built with an explicit length and compared as std::string.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/character_source.h"
#include "support/text_codecs.h"

namespace zuv {
namespace {

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  return bytes;
}

// Passing the length keeps NUL bytes inside the text; a plain C string would end at the first one.
ZUVString Z(const std::string& s) { return ZUVString(s.data(), uint32_t(s.size())); }

TEST(URLCodecTest, EncodeTable) {
  struct Case { const char* in; bool separators; const char* out; bool changed; };
  // The flag widens the set of encoded characters: with it '/', ':' and '~' are encoded too,
  // without it they stay. The last field is the return value, which is false when the text was
  // left as it was.
  const Case cases[] = {
      {"a b&c/d", false, "a%20b%26c/d", true},
      {"a b&c/d", true, "a%20b%26c%2Fd", true},
      {"http://h/~u", false, "http://h/~u", false},
      {"http://h/~u", true, "http%3A%2F%2Fh%2F%7Eu", true},
      {"\"#$%&+;<=>?[\\]^`{|}@", false, "%22%23%24%25%26%2B%3B%3C%3D%3E%3F%5B%5C%5D%5E%60%7B%7C%7D%40", true},
      {"AZaz09!'()*,-._", true, "AZaz09!'()*,-._", false},
      {"", true, "", false},
  };
  for (const Case& c : cases) {
    ZUVString text(c.in);
    EXPECT_EQ(URLEncode(&text, c.separators), c.changed) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(URLEncoded(ZUVString(c.in), c.separators), c.out) << c.in;
  }
}

TEST(URLCodecTest, EncodeLeavesControlAndHighBytes) {
  std::string bytes = "\x01\t\x7f\x80\xff";
  ZUVString text = Z(bytes);
  EXPECT_FALSE(URLEncode(&text, true));
  EXPECT_EQ(text.ToStdString(), bytes);
}

TEST(URLCodecTest, DecodeTable) {
  struct Case { const char* in; const char* out; bool changed; };
  // A decoded '%' does not start a new sequence to its right: "%2541" becomes "%41", not "A". In
  // "%4%41" the later "%41" gives 'A' first, and "%4A" then gives 'J' (0x4A). An incomplete or
  // invalid sequence stays as written.
  const Case cases[] = {
      {"a+b%41%zz", "a bA%zz", true},
      {"%2541", "%41", true},
      {"%4a%4A", "JJ", true},
      {"%:?", "\xAF", true},  // ':' to '?' count as 10 to 15
      {"%4", "%4", false},
      {"100%", "100%", false},
      {"%G1", "%G1", false},
      {"plain", "plain", false},
      {"+", " ", true},
      {"%4%41", "J", true},  // the decoded byte is read as a digit of the earlier '%'
  };
  for (const Case& c : cases) {
    ZUVString text(c.in);
    EXPECT_EQ(URLDecode(&text), c.changed) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(URLDecoded(ZUVString(c.in)), c.out) << c.in;
  }
  ZUVString nul("%00x");
  EXPECT_TRUE(URLDecode(&nul));
  EXPECT_EQ(nul.ToStdString(), std::string("\0x", 2));
}

TEST(URLCodecTest, EveryByteRoundTripsWhenSpacesArePercentEncoded) {
  std::string bytes = AllBytes();
  ZUVString text = Z(bytes);
  // A space becomes "%20" and a literal '+' becomes "%2B", so the decoder's rule that turns '+'
  // into a space never meets a '+' from the data.
  URLEncode(&text, true);
  // The encoder leaves '+' encoded, so decoding gives the bytes back.
  URLDecode(&text);
  EXPECT_EQ(text.ToStdString(), bytes);
}

TEST(HTMLCodecTest, EntityTableHoldsOneReferencePerByte) {
  std::set<std::string> references;
  std::set<int> bytes;
  for (const HTMLEntity& entity : kHTMLEntities) {
    std::string reference = entity.reference;
    EXPECT_EQ(reference.front(), '&');
    EXPECT_EQ(reference.back(), ';');
    references.insert(reference);
    bytes.insert(entity.byte);
  }
  // Sets drop duplicates, so sizes equal to the entry count prove that no reference and no byte
  // occurs twice.
  EXPECT_EQ(references.size(), kHTMLEntityCount);
  EXPECT_EQ(bytes.size(), kHTMLEntityCount);
  EXPECT_EQ(kHTMLEntities[4].byte, 160);
  EXPECT_STREQ(kHTMLEntities[4].reference, "&nbsp;");
  EXPECT_STREQ(kHTMLEntities[kHTMLEntityCount - 1].reference, "&yuml;");
  // From index 4 on the bytes run without a gap, index 4 being 160 and index 5 being 161, so an
  // entry can be found by arithmetic. An entry inserted in the middle would break this.
  for (uint32_t i = 4; i < kHTMLEntityCount; ++i) EXPECT_EQ(kHTMLEntities[i].byte, 160 + i - 4);
}

TEST(HTMLCodecTest, EscapeTable) {
  struct Case { std::string in; std::string out; };
  // Bytes 128 to 159 have no named reference and come out as a decimal number without a closing
  // ';': 0x96 gives "&#150". The apostrophe, line ends and NUL pass through unchanged.
  const Case cases[] = {
      {"<a href=\"x\">", "&lt;a href=&quot;x&quot;&gt;"},
      {"\xE9", "&eacute;"},
      {"\x96", "&#150"},
      {"\x80\x9F", "&#128&#159"},
      {"\xA0\xA9\xAE\xB5\xD7\xF7\xFF", "&nbsp;&copy;&reg;&micro;&times;&divide;&yuml;"},
      {"\xC6\xD0\xDE\xDF\xE6\xF0\xFE", "&AElig;&ETH;&THORN;&szlig;&aelig;&eth;&thorn;"},
      {"a&b\r\n\t'", "a&amp;b\r\n\t'"},
      {std::string("x\0y", 3), std::string("x\0y", 3)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HTMLEscape(c.in).ToStdString(), c.out) << c.in;
}

TEST(HTMLCodecTest, UnescapeTable) {
  struct Case { const char* in; const char* out; };
  // Text is unescaped once: "&amp;amp;" gives "&amp;" and not "&". An '&' that starts no known
  // reference stays, and must not swallow a reference that follows it, as in "&&lt;".
  const Case cases[] = {
      {"&lt;b&gt; &amp;amp;", "<b> &amp;"},
      {"&eacute;t&eacute;", "\xE9t\xE9"},
      {"&#150; &Amp; &bogus;", "&#150; &Amp; &bogus;"},  // numeric and unknown stay
      {"& x &amp;", "& x &"},
      {"&amp", "&amp"},  // no ';'
      {"&&lt;", "&<"},
      {"&quot;&nbsp;&yuml;", "\"\xA0\xFF"},
  };
  for (const Case& c : cases) {
    ZUVString text(c.in);
    HTMLUnescape(&text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(HTMLCodecTest, EscapedEntityBytesUnescapeBack) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    if (i == 0 || (i >= 128 && i < 160)) continue;  // numeric references do not come back
    bytes.push_back(char(i));
  }
  ZUVString text = HTMLEscape(bytes);
  HTMLUnescape(&text);
  EXPECT_EQ(text.ToStdString(), bytes);
}

TEST(BackslashCodecTest, EscapeAndUnescape) {
  ZUVString text("a\tb\\c\r\nd\ve");
  BackslashEscape(&text);
  EXPECT_EQ(text, "a\\tb\\\\c\\r\\nd\\ve");
  BackslashUnescape(&text, false);
  EXPECT_EQ(text, "a\tb\\c\r\nd\ve");
}

TEST(BackslashCodecTest, UnescapeTable) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"\\065", "\\065"},      // decimal sequences need the flag
      {"\\\\n", "\\n"},      // a produced backslash is not read again
      {"\\x\\", "\\x\\"},  // unknown, and a trailing backslash
      {"\\", "\\"},
      {"\\t\\v\\r\\n", "\t\v\r\n"},
      {"none", "none"},
  };
  for (const Case& c : cases) {
    ZUVString text(c.in);
    BackslashUnescape(&text, false);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(BackslashCodecTest, DecimalSequencesGiveTheirByte) {
  struct Case { const char* in; std::string out; };
  // Three digits are read as a decimal number and reduced modulo 256, so 299 gives 43, which is
  // '+'. If the digits do not fit the pattern, the backslash and what follows it stay as written.
  const Case cases[] = {
      {"\\065", "A"},
      {"x\\255y", "x\xFFy"},
      {"\\256", std::string(1, '\0')},  // modulo 256
      {"\\299", std::string(1, char(299 % 256))},
      {"\\300", "\\300"},  // only 0, 1 and 2 lead
      {"\\06", "\\06"},    // too short
      {"\\0a5", "\\0a5"},  // not digits
  };
  for (const Case& c : cases) {
    ZUVString text(c.in);
    BackslashUnescape(&text, true);
    EXPECT_EQ(text.ToStdString(), c.out) << c.in;
  }
}

TEST(BackslashCodecTest, EveryByteRoundTrips) {
  // The tail adds two backslashes, an 'n' and a final lone backslash. Unescaping must pair the
  // backslashes from the left, or the 'n' would turn into a line feed.
  std::string bytes = AllBytes() + "\\\\n\\";
  ZUVString text = Z(bytes);
  BackslashEscape(&text);
  EXPECT_EQ(text.View().find_first_of(std::string("\t\n\v\r")), std::string_view::npos);
  BackslashUnescape(&text, false);
  EXPECT_EQ(text.ToStdString(), bytes);
}

TEST(Base64CodecTest, EncodeLineBreaks) {
  EXPECT_EQ(Base64Encode(TextPiece(""), "\r\n"), "");
  EXPECT_EQ(Base64Encode(TextPiece("ABC"), "\r\n"), "QUJD");
  EXPECT_EQ(Base64Encode(TextPiece("A"), "\r\n"), "QQ==");
  EXPECT_EQ(Base64Encode(TextPiece("AB"), "\r\n"), "QUI=");
  // 57 bytes are 19 groups of three and give 76 characters, a full line. The break follows a full
  // line even when nothing comes after it, hence 78 with CRLF.
  std::string bytes57(57, 'x');
  ZUVString line = Base64Encode(TextPiece(bytes57), "\r\n");
  EXPECT_EQ(line.GetLength(), 78u);
  EXPECT_TRUE(line.EndsWith("\r\n"));
  ZUVString lines = Base64Encode(TextPiece(std::string(58, 'x')), "\r\n");
  // The 58th byte starts a second line of four characters: 78 + 4 = 82. A line that is not full
  // gets no break.
  EXPECT_EQ(lines.GetLength(), 82u);
  EXPECT_EQ(lines.Substring(0, 78), line);
  EXPECT_EQ(lines.Substring(78), "eA==");
  ZUVString twoLines = Base64Encode(TextPiece(std::string(114, 'x')), "|");
  EXPECT_EQ(twoLines.GetLength(), 2 * 77u);
  EXPECT_EQ(twoLines.GetChar(76), '|');
  EXPECT_EQ(twoLines.GetChar(153), '|');
}

TEST(Base64CodecTest, EncodeReadsTheWholeSource) {
  StringCharacterSource source(ZUVString("Aladdin:open sesame"));
  EXPECT_EQ(Base64Encode(&source, "\r\n"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Byte blocks pass NUL bytes.
  EXPECT_EQ(Base64Encode(TextPiece("\0\0\0", 3), "\r\n"), "AAAA");
}

TEST(Base64CodecTest, DecodeTable) {
  struct Case { std::string in; std::string out; };
  // Padding has a lasting effect: "QQ==" yields one byte, and the group "QUJD" after it also
  // yields just one, so the result is "AA". Line breaks are skipped, and a last group with fewer
  // than four characters yields nothing.
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJ", ""},              // cut short
      {"QUJDRA", "ABC"},        // the short tail is dropped
      {"\r\nQUJD\r\nRA==\n", "ABCD"},
      {"QQ==QUJD", "AA"},       // after '=' every group yields fewer bytes
      {"QUI=QUJD", "ABAB"},
      {"!!!!", std::string(3, '\0')},  // outside the alphabet counts as 0
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(TextPiece(c.in)).ToStdString(), c.out) << c.in;
    StringCharacterSource source(Z(c.in));
    EXPECT_EQ(Base64Decode(&source).ToStdString(), c.out) << c.in;
  }
}

TEST(Base64CodecTest, RoundTripsAcrossLengths) {
  std::string all = AllBytes();
  // The lengths cover no padding, one and two padding characters, and both sides of the 57-byte
  // line edge.
  for (size_t length : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 256u}) {
    std::string bytes;
    // 37 is odd, so at length 256 the index visits every byte value exactly once, in scattered
    // order.
    for (size_t i = 0; i < length; ++i) bytes.push_back(all[(i * 37) % 256]);
    ZUVString armour = Base64Encode(TextPiece(bytes), "\r\n");
    EXPECT_EQ(Base64Decode(TextPiece(armour)).ToStdString(), bytes) << length;
  }
}

}  // namespace
}  // namespace zuv
