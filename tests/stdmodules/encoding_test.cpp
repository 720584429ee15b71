// Tests of the standard tags' output encodings (stdmodules/common/
// encoding.h) against their rules written out byte by byte: every byte in
// every encoding, alone and among others, and the check that tells a text
// its encoding leaves as it is.

#include "stdmodules/common/encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zuvstd {
namespace {

std::string Hex(unsigned char c) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", c);
  return text;
}

// The rules of docs/tags.md for one byte (outside a line or paragraph
// separator).
std::string Rule(Encoding encoding, unsigned char c) {
  const bool control = c < 0x20 || c == 0x7F;
  switch (encoding) {
    case Encoding::kHtml:
    case Encoding::kAttr:
      switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        case '{': return "&#123;";
        case '}': return "&#125;";
      }
      if (encoding == Encoding::kAttr && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '`')) {
        return "&#" + std::to_string(c) + ";";
      }
      if (control && c != '\t' && c != '\r' && c != '\n') return "&#xFFFD;";
      return std::string(1, char(c));
    case Encoding::kUrl:
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        return std::string(1, char(c));
      }
      return "%" + Hex(c);
    case Encoding::kJs:
      if (c == '\\' || c == '"' || c == '\'') return std::string("\\") + char(c);
      if (c == '\n') return "\\n";
      if (c == '\r') return "\\r";
      if (c == '\t') return "\\t";
      if (control || c == '<' || c == '>' || c == '&' || c == '{' || c == '}') return "\\u00" + Hex(c);
      return std::string(1, char(c));
    case Encoding::kNone:
      return std::string(1, char(c));
  }
  return std::string();
}

// EncodesToItself holds exactly for the texts the encoding leaves as they
// are, except that js takes no text with the byte 0xE2 (which may begin a
// separator) as plain.
void ExpectPlainWhenUnchanged(Encoding encoding, const std::string& text, const std::string& encoded) {
  bool mayHoldSeparator = encoding == Encoding::kJs && text.find('\xE2') != std::string::npos;
  EXPECT_EQ(EncodesToItself(encoding, text), encoded == text && !mayHoldSeparator)
      << "encoding " << int(encoding) << ", text " << text;
}

const std::vector<Encoding> kEncodings = {Encoding::kHtml, Encoding::kAttr, Encoding::kUrl, Encoding::kJs,
                                          Encoding::kNone};

TEST(Encoding, EveryByteFollowsItsRule) {
  for (Encoding encoding : kEncodings) {
    for (int c = 0; c < 256; ++c) {
      const std::string byte(1, char(c));
      const std::string expected = Rule(encoding, (unsigned char)c);
      EXPECT_EQ(Encode(encoding, byte), expected) << "encoding " << int(encoding) << ", byte " << c;
      ExpectPlainWhenUnchanged(encoding, byte, expected);
    }
  }
}

TEST(Encoding, TextsAreEncodedByteAfterByte) {
  std::string all;
  for (int c = 255; c >= 0; --c) all += char(c);
  for (const std::string& text : std::vector<std::string>{
           "", "plain text, nothing to do", "Ada_Lovelace", "a<b>&c\"d'e{f}g", "tab\there\r\nnew line",
           "x=1 y=`2`", "\x01\x7F\x1F", "caf\xC3\xA9 \xE2\x82\xAC", "<<<>>>", all, all + all}) {
    for (Encoding encoding : kEncodings) {
      std::string expected;
      for (unsigned char c : text) expected += Rule(encoding, c);
      EXPECT_EQ(Encode(encoding, text), expected) << "encoding " << int(encoding) << ", text " << text;
      ExpectPlainWhenUnchanged(encoding, text, expected);
    }
  }
}

TEST(Encoding, JsEscapesLineAndParagraphSeparators) {
  struct Case {
    std::string text;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"\xE2\x80\xA8", "\\u2028"},
           {"\xE2\x80\xA9", "\\u2029"},
           {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
           {"\xE2\x80\xAA", "\xE2\x80\xAA"},
           {"\xE2\x82\xAC", "\xE2\x82\xAC"},
           {"x\xE2\x80\xA8{", "x\\u2028\\u007B"},
           {"\xE2\x80", "\xE2\x80"},
           {"\xE2", "\xE2"},
       }) {
    EXPECT_EQ(Encode(Encoding::kJs, c.text), c.expected);
    // A text that may hold a separator is not taken as plain.
    EXPECT_FALSE(EncodesToItself(Encoding::kJs, c.text));
  }
}

}  // namespace
}  // namespace zuvstd
