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

inline void AppendHtml(std::string* out, std::string_view text, bool attribute) {
  for (unsigned char c : text) {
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
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '~';
    if (plain) {
      *out += char(c);
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
}

inline void AppendJs(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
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
  std::optional<std::string> name = call.Attribute("encode");
  *encoding = Encoding::kHtml;
  if (!name) return ZUV_OK;
  std::optional<Encoding> parsed = ParseEncoding(*name);
  if (!parsed) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has the attribute encode=\"" + HtmlEscape(*name) +
                                             "\", which is not an encoding.",
                     "Use encode=\"html\", \"attr\", \"url\", \"js\" or \"none\".");
  }
  *encoding = *parsed;
  return ZUV_OK;
}

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_ENCODING_H
