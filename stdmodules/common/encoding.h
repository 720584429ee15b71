// encoding.h: the output encodings of the standard tags. Every encoding but
// "none" makes the result inert when the engine scans it again: no "<", no
// brace and no byte 0x01 survives, so a value cannot become a tag, an
// embedded tag or a delimiter of one.
//   html  & < > " ' { } as character references; other control bytes
//         (except tab, CR, LF) as U+FFFD
//   attr  as html, and also space, tab, CR, LF, "=" and "`", so the value is
//         safe in an unquoted attribute as well
//   url   every byte but A-Z a-z 0-9 - _ . ~ as %XX
//   js    for a JavaScript string literal: \ " ' as \\ \" \', < > & { } and
//         control bytes as \u00XX, line and paragraph separators as \u2028
//         and \u2029
//   none  unchanged
#ifndef ZUV_STDMODULES_ENCODING_H
#define ZUV_STDMODULES_ENCODING_H

#include <optional>
#include <string>
#include <string_view>

#include "service_text.h"
#include "tag_call.h"

namespace zuvstd {

enum class Encoding { kHtml, kAttr, kUrl, kJs, kNone };

inline std::optional<Encoding> ParseEncoding(std::string_view name) {
  if (EqualsNoCase(name, "html")) return Encoding::kHtml;
  if (EqualsNoCase(name, "attr")) return Encoding::kAttr;
  if (EqualsNoCase(name, "url")) return Encoding::kUrl;
  if (EqualsNoCase(name, "js")) return Encoding::kJs;
  if (EqualsNoCase(name, "none")) return Encoding::kNone;
  return std::nullopt;
}

// The bytes each encoding leaves as they are; the others go through the
// byte-by-byte rules below.
class PlainBytes {
 public:
  constexpr explicit PlainBytes(Encoding encoding) : plain_() {
    for (int c = 0; c < 256; ++c) plain_[c] = IsPlain(encoding, (unsigned char)c);
  }
  // The length of the run of plain bytes at the start of text.
  size_t Run(std::string_view text) const {
    size_t i = 0;
    while (i < text.size() && plain_[(unsigned char)text[i]]) ++i;
    return i;
  }

 private:
  static constexpr bool IsPlain(Encoding encoding, unsigned char c) {
    bool control = c < 0x20 || c == 0x7F;
    switch (encoding) {
      case Encoding::kHtml:
      case Encoding::kAttr:
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '{' || c == '}' ||
            (control && c != '\t' && c != '\r' && c != '\n')) {
          return false;
        }
        return encoding == Encoding::kHtml ||
               !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '`');
      case Encoding::kUrl:
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == '~';
      case Encoding::kJs:
        // 0xE2 may begin a line or paragraph separator.
        return !(control || c == '\\' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' ||
                 c == '{' || c == '}' || c == 0xE2);
      case Encoding::kNone:
        return true;
    }
    return true;
  }

  bool plain_[256];
};

inline constexpr PlainBytes kHtmlPlain(Encoding::kHtml);
inline constexpr PlainBytes kAttrPlain(Encoding::kAttr);
inline constexpr PlainBytes kUrlPlain(Encoding::kUrl);
inline constexpr PlainBytes kJsPlain(Encoding::kJs);

inline void AppendHtml(std::string* out, std::string_view text, bool attribute) {
  const PlainBytes& plain = attribute ? kAttrPlain : kHtmlPlain;
  while (!text.empty()) {
    size_t run = plain.Run(text);
    out->append(text.data(), run);
    if (run == text.size()) return;
    unsigned char c = (unsigned char)text[run];
    text.remove_prefix(run + 1);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&#39;"; break;
      case '{': *out += "&#123;"; break;
      case '}': *out += "&#125;"; break;
      default:
        if (attribute && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '`')) {
          *out += "&#" + std::to_string(unsigned(c)) + ";";
        } else if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
          *out += "&#xFFFD;";
        } else {
          *out += char(c);
        }
    }
  }
}

inline void AppendUrl(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  while (!text.empty()) {
    size_t run = kUrlPlain.Run(text);
    out->append(text.data(), run);
    if (run == text.size()) return;
    unsigned char c = (unsigned char)text[run];
    text.remove_prefix(run + 1);
    *out += '%';
    *out += kHex[c >> 4];
    *out += kHex[c & 15];
  }
}

inline void AppendJs(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < text.size()) {
    size_t run = kJsPlain.Run(text.substr(i));
    out->append(text.data() + i, run);
    i += run;
    if (i == text.size()) return;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      *out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '\\' || c == '"' || c == '\'') {
      *out += '\\';
      *out += char(c);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '{' || c == '}') {
      *out += "\\u00";
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    } else {
      *out += char(c);
    }
    ++i;
  }
}

inline std::string Encode(Encoding encoding, std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  switch (encoding) {
    case Encoding::kHtml: AppendHtml(&out, text, false); break;
    case Encoding::kAttr: AppendHtml(&out, text, true); break;
    case Encoding::kUrl: AppendUrl(&out, text); break;
    case Encoding::kJs: AppendJs(&out, text); break;
    case Encoding::kNone: out.assign(text); break;
  }
  return out;
}

// True when the encoding leaves text as it is (Encode would copy it); for
// js also false for a text with the byte 0xE2 (it may begin a separator).
inline bool EncodesToItself(Encoding encoding, std::string_view text) {
  switch (encoding) {
    case Encoding::kHtml: return kHtmlPlain.Run(text) == text.size();
    case Encoding::kAttr: return kAttrPlain.Run(text) == text.size();
    case Encoding::kUrl: return kUrlPlain.Run(text) == text.size();
    case Encoding::kJs: return kJsPlain.Run(text) == text.size();
    case Encoding::kNone: return true;
  }
  return false;
}

// Writes text in the encoding as the tag's output.
inline ZUVResultCode WriteEncoded(const TagCall& call, Encoding encoding, std::string_view text) {
  if (EncodesToItself(encoding, text)) return call.Write(text);
  return call.Write(Encode(encoding, text));
}

inline std::string HtmlEscape(std::string_view text) { return Encode(Encoding::kHtml, text); }

// Reverses the url encoding (also "+" as a space); a "%" without two hex
// digits stays as it is.
inline std::string UrlDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The encoding named by the tag's "encode" attribute (html when absent);
// a name it does not know fails the tag.
inline ZUVResultCode ReadEncoding(const TagCall& call, const std::string& tag, Encoding* encoding) {
  ServiceText name;
  *encoding = Encoding::kHtml;
  if (!call.ReadAttribute("encode", &name)) return ZUV_OK;
  std::optional<Encoding> parsed = ParseEncoding(name.view());
  if (!parsed) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has the attribute encode=\"" + HtmlEscape(name.view()) +
                                             "\", which is not an encoding.",
                     "Use encode=\"html\", \"attr\", \"url\", \"js\" or \"none\".");
  }
  *encoding = *parsed;
  return ZUV_OK;
}

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_ENCODING_H
