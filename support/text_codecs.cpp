#include "support/text_codecs.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zuv {

// HTMLEscape indexes this table directly: entries 0 to 3 must stay quot, amp, lt and gt, and a
// byte from 160 up must sit at 4 + byte - 160. FindEntity compares names and does not depend on
// the order.
const HTMLEntity kHTMLEntities[kHTMLEntityCount] = {
    {"&quot;", 34},     {"&amp;", 38},      {"&lt;", 60},       {"&gt;", 62},
    {"&nbsp;", 160},    {"&iexcl;", 161},   {"&cent;", 162},    {"&pound;", 163},
    {"&curren;", 164},  {"&yen;", 165},     {"&brvbar;", 166},  {"&sect;", 167},
    {"&uml;", 168},     {"&copy;", 169},    {"&ordf;", 170},    {"&laquo;", 171},
    {"&not;", 172},     {"&shy;", 173},     {"&reg;", 174},     {"&macr;", 175},
    {"&deg;", 176},     {"&plusmn;", 177},  {"&sup2;", 178},    {"&sup3;", 179},
    {"&acute;", 180},   {"&micro;", 181},   {"&para;", 182},    {"&middot;", 183},
    {"&cedil;", 184},   {"&sup1;", 185},    {"&ordm;", 186},    {"&raquo;", 187},
    {"&frac14;", 188},  {"&frac12;", 189},  {"&frac34;", 190},  {"&iquest;", 191},
    {"&Agrave;", 192},  {"&Aacute;", 193},  {"&Acirc;", 194},   {"&Atilde;", 195},
    {"&Auml;", 196},    {"&Aring;", 197},   {"&AElig;", 198},   {"&Ccedil;", 199},
    {"&Egrave;", 200},  {"&Eacute;", 201},  {"&Ecirc;", 202},   {"&Euml;", 203},
    {"&Igrave;", 204},  {"&Iacute;", 205},  {"&Icirc;", 206},   {"&Iuml;", 207},
    {"&ETH;", 208},     {"&Ntilde;", 209},  {"&Ograve;", 210},  {"&Oacute;", 211},
    {"&Ocirc;", 212},   {"&Otilde;", 213},  {"&Ouml;", 214},    {"&times;", 215},
    {"&Oslash;", 216},  {"&Ugrave;", 217},  {"&Uacute;", 218},  {"&Ucirc;", 219},
    {"&Uuml;", 220},    {"&Yacute;", 221},  {"&THORN;", 222},   {"&szlig;", 223},
    {"&agrave;", 224},  {"&aacute;", 225},  {"&acirc;", 226},   {"&atilde;", 227},
    {"&auml;", 228},    {"&aring;", 229},   {"&aelig;", 230},   {"&ccedil;", 231},
    {"&egrave;", 232},  {"&eacute;", 233},  {"&ecirc;", 234},   {"&euml;", 235},
    {"&igrave;", 236},  {"&iacute;", 237},  {"&icirc;", 238},   {"&iuml;", 239},
    {"&eth;", 240},     {"&ntilde;", 241},  {"&ograve;", 242},  {"&oacute;", 243},
    {"&ocirc;", 244},   {"&otilde;", 245},  {"&ouml;", 246},    {"&divide;", 247},
    {"&oslash;", 248},  {"&ugrave;", 249},  {"&uacute;", 250},  {"&ucirc;", 251},
    {"&uuml;", 252},    {"&yacute;", 253},  {"&thorn;", 254},   {"&yuml;", 255},
};

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kBase64LineLength = 76;
constexpr uint32_t kBase64DecodeStep = 128;
// Counts the '&' and the ';'. A longer name added to the table needs a higher value here, or
// FindEntity would turn it away before the search.
constexpr uint32_t kLongestEntity = 8;  // "&middot;"

bool NeedsURLEncoding(uint8_t byte, bool encodeSeparators) {
  switch (byte) {
    case ' ': case '"': case '#': case '$': case '%': case '&': case '+':
    case ';': case '<': case '=': case '>': case '?': case '[': case '\\':
    case ']': case '^': case '`': case '{': case '|': case '}': case '@':
      return true;
    case '/': case ':': case '~':
      return encodeSeparators;
    default:
      return false;
  }
}

// The digit value of a byte after '%', or a value above 15.
int URLDigit(uint8_t byte) {
  // Letters have no upper end here: 'G' and 'g' both give 16, which IsDigitValue then refuses.
  // Bytes below '0' come out negative and are refused too.
  if (byte < 'A') return int(byte) - '0';
  if (byte < 'a') return int(byte) - 'A' + 10;
  return int(byte) - 'a' + 10;
}

bool IsDigitValue(int value) { return value >= 0 && value <= 15; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The table's byte for the reference, or -1.
int FindEntity(std::string_view reference) {
  if (reference.size() > kLongestEntity) return -1;
  for (const HTMLEntity& entity : kHTMLEntities) {
    if (reference == entity.reference) return entity.byte;
  }
  return -1;
}

// A source over a byte block that, unlike a text source, passes NUL bytes.
class ByteSource : public CharacterSource {
 public:
  explicit ByteSource(TextPiece bytes) : bytes_(bytes) {}
  bool GetChar(char* c) override {
    if (cursor_ >= bytes_.size()) return false;
    *c = bytes_.data()[cursor_++];
    return true;
  }

 private:
  TextPiece bytes_;
  uint32_t cursor_ = 0;
};

int Base64Value(char c) {
  // The length 64 leaves out the terminating NUL. '=' is not in the alphabet and so counts as 0,
  // which lets Base64Decode compute a padded group like a full one.
  const char* at = static_cast<const char*>(memchr(kBase64Alphabet, c, 64));
  return (at == nullptr || c == '\0') ? 0 : int(at - kBase64Alphabet);
}

}  // namespace

bool URLEncode(ZUVString* text, bool encodeSeparators) {
  std::string_view in = text->View();
  uint32_t replaced = 0;
  for (char c : in) replaced += NeedsURLEncoding(uint8_t(c), encodeSeparators) ? 1 : 0;
  if (replaced == 0) return false;
  ZUVString out;
  // Each replaced byte grows from one to three: "a b&c" has 5 bytes and 2 replacements and needs 5
  // + 2 * 2 = 9, the length of "a%20b%26c".
  out.Reserve(uint32_t(in.size()) + 2 * replaced);
  size_t runStart = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t byte = uint8_t(in[i]);
    if (!NeedsURLEncoding(byte, encodeSeparators)) continue;
    out.Append(in.substr(runStart, i - runStart));
    const char escape[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
    out.Append(TextPiece(escape, 3));
    runStart = i + 1;
  }
  out.Append(in.substr(runStart));
  *text = out;
  return true;
}

ZUVString URLEncoded(const ZUVString& text, bool encodeSeparators) {
  ZUVString copy = text;
  URLEncode(&copy, encodeSeparators);
  return copy;
}

bool URLDecode(ZUVString* text) {
  std::string_view in = text->View();
  // (find_first_of would look the set up once for every byte.)
  if (std::none_of(in.begin(), in.end(), [](char c) { return c == '+' || c == '%'; })) return false;
  // Walk from the end; the text after the current byte is already decoded
  // and kept reversed in out, so its last two bytes follow the current one.
  std::string out;
  out.reserve(in.size());
  bool changed = false;
  for (size_t i = in.size(); i-- > 0;) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
      changed = true;
      continue;
    }
    if (c == '%' && out.size() >= 2) {
      int high = URLDigit(uint8_t(out[out.size() - 1]));
      int low = URLDigit(uint8_t(out[out.size() - 2]));
      if (IsDigitValue(high) && IsDigitValue(low)) {
        out.resize(out.size() - 2);
        out.push_back(char(high * 16 + low));
        changed = true;
        continue;
      }
    }
    out.push_back(c);
  }
  if (!changed) return false;
  std::reverse(out.begin(), out.end());
  text->Assign(out);
  return true;
}

ZUVString URLDecoded(const ZUVString& text) {
  ZUVString copy = text;
  URLDecode(&copy);
  return copy;
}

ZUVString HTMLEscape(TextPiece text) {
  ZUVString out;
  out.Reserve(text.size() + text.size() / 8 + 16);
  std::string_view in = text.view();
  size_t runStart = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    uint8_t byte = uint8_t(in[i]);
    const char* reference = nullptr;
    switch (byte) {
      case '"': reference = kHTMLEntities[0].reference; break;
      case '&': reference = kHTMLEntities[1].reference; break;
      case '<': reference = kHTMLEntities[2].reference; break;
      case '>': reference = kHTMLEntities[3].reference; break;
      default:
        // Byte 233 takes entry 4 + 233 - 160 = 77, "&eacute;".
        if (byte >= 160) reference = kHTMLEntities[4 + byte - 160].reference;
        break;
    }
    if (reference == nullptr && byte < 128) continue;
    out.Append(in.substr(runStart, i - runStart));
    runStart = i + 1;
    if (reference != nullptr) {
      out.Append(reference);
    } else {
      out.Append("&#");
      out.Append(ZUVString::FromUnsigned(byte, 10, 3));
    }
  }
  out.Append(in.substr(runStart));
  return out;
}

void HTMLUnescape(ZUVString* text) {
  std::string_view in = text->View();
  size_t amp = in.find('&');
  if (amp == std::string_view::npos) return;
  std::string out;
  out.reserve(in.size());
  size_t copied = 0;
  for (; amp != std::string_view::npos; amp = in.find('&', amp + 1)) {
    size_t semicolon = in.find(';', amp + 1);
    // No ';' from here on means that no later '&' can have one either, so the search ends.
    if (semicolon == std::string_view::npos) break;
    int byte = FindEntity(in.substr(amp, semicolon - amp + 1));
    // The search resumes just behind this '&', not behind the ';', because a bare '&' may precede
    // a real reference: in "& c &gt;" the second '&' is still found.
    if (byte < 0) continue;
    out.append(in.substr(copied, amp - copied));
    out.push_back(char(byte));
    // The new byte is not joined with what follows it: "&amp;lt;" becomes "&lt;" and is not
    // decoded further.
    copied = semicolon + 1;
    amp = semicolon;  // the search goes on right after the replaced byte
  }
  if (copied == 0) return;
  out.append(in.substr(copied));
  text->Assign(out);
}

void BackslashEscape(ZUVString* text) {
  std::string_view in = text->View();
  if (in.find_first_of("\t\n\v\r\\") == std::string_view::npos) return;
  std::string out;
  out.reserve(in.size() + in.size() / 4 + 8);
  for (char c : in) {
    switch (c) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\v': out.append("\\v"); break;
      case '\r': out.append("\\r"); break;
      // The backslash must be escaped as well; otherwise a backslash and an n in the text would
      // come back from BackslashUnescape as one LF.
      case '\\': out.append("\\\\"); break;
      default: out.push_back(c); break;
    }
  }
  text->Assign(out);
}

void BackslashUnescape(ZUVString* text, bool allowDecimal) {
  std::string_view in = text->View();
  size_t slash = in.find('\\');
  if (slash == std::string_view::npos) return;
  std::string out;
  out.reserve(in.size());
  size_t copied = 0;
  // A backslash that is the last character ends the loop and is kept by the final append.
  for (; slash != std::string_view::npos && slash + 1 < in.size();
       slash = in.find('\\', slash + 1)) {
    char next = in[slash + 1];
    char produced;
    size_t length = 2;
    switch (next) {
      case '\\': produced = '\\'; break;
      case 'n': produced = '\n'; break;
      case 'r': produced = '\r'; break;
      case 't': produced = '\t'; break;
      case 'v': produced = '\v'; break;
      case '0': case '1': case '2':
        if (!allowDecimal || slash + 3 >= in.size() || !IsDecimalDigit(in[slash + 2]) ||
            !IsDecimalDigit(in[slash + 3])) {
          continue;
        }
        // \065 gives 65, 'A'; \299 gives 299 % 256 = 43, '+'.
        produced = char(((next - '0') * 100 + (in[slash + 2] - '0') * 10 + (in[slash + 3] - '0')) % 256);
        length = 4;
        break;
      default:
        // Moves on to the next backslash without advancing copied, so the unknown sequence goes
        // out with the next run.
        continue;
    }
    out.append(in.substr(copied, slash - copied));
    out.push_back(produced);
    copied = slash + length;
    // A doubled backslash is consumed as a pair: two backslashes and an n give one backslash and
    // an n, with no LF.
    slash = copied - 1;  // the search goes on right after the produced byte
  }
  if (copied == 0) return;
  out.append(in.substr(copied));
  text->Assign(out);
}

ZUVString Base64Encode(CharacterSource* source, TextPiece lineSeparator) {
  ZUVString out;
  uint32_t lineLength = 0;
  char quad[4];
  for (;;) {
    uint8_t group[3];
    uint32_t count = 0;
    char c;
    while (count < 3 && source->GetChar(&c)) group[count++] = uint8_t(c);
    if (count == 0) break;
    // The zeros fill the low bits of the last digit in use. The single byte "M", 77, gives the
    // digits 19 and 16, hence "TQ" and two '='.
    if (count < 3) std::memset(group + count, 0, 3 - count);
    quad[0] = kBase64Alphabet[group[0] >> 2];
    quad[1] = kBase64Alphabet[((group[0] & 3) << 4) | (group[1] >> 4)];
    quad[2] = count > 1 ? kBase64Alphabet[((group[1] & 15) << 2) | (group[2] >> 6)] : '=';
    quad[3] = count > 2 ? kBase64Alphabet[group[2] & 63] : '=';
    if (out.GetCapacity() < out.GetLength() + 4 + lineSeparator.size()) {
      out.Reserve(std::max<uint32_t>(2 * out.GetCapacity(), 128));
    }
    out.Append(TextPiece(quad, 4));
    lineLength += 4;
    // 76 characters are 19 groups, or 57 bytes. A last line that is exactly full gets its
    // separator too, so the text for 57 bytes ends with one.
    if (lineLength >= kBase64LineLength) {
      out.Append(lineSeparator);
      lineLength = 0;
    }
    if (count < 3) break;
  }
  return out;
}

ZUVString Base64Encode(TextPiece bytes, TextPiece lineSeparator) {
  ByteSource source(bytes);
  return Base64Encode(&source, lineSeparator);
}

ZUVString Base64Decode(CharacterSource* source) {
  ZUVString out;
  // Both flags live outside the loop and are never reset: once a '=' was seen, later groups stay
  // shortened as well.
  bool thirdPadded = false;
  bool fourthPadded = false;
  for (;;) {
    char quad[4];
    if (!source->GetChar(&quad[0])) break;
    // Line breaks are skipped only where a group would start, which fits lines of 76 characters,
    // 19 whole groups. Inside a group they would count as a character of value 0.
    if (quad[0] == '\r' || quad[0] == '\n') continue;
    uint32_t count = 1;
    while (count < 4 && source->GetChar(&quad[count])) ++count;
    if (count < 4) break;  // a group cut short is dropped
    if (quad[2] == '=') thirdPadded = true;
    if (quad[3] == '=') fourthPadded = true;
    uint32_t value = (uint32_t(Base64Value(quad[0])) << 18) | (uint32_t(Base64Value(quad[1])) << 12) |
                     (uint32_t(Base64Value(quad[2])) << 6) | uint32_t(Base64Value(quad[3]));
    const char bytes[3] = {char(value >> 16), char(value >> 8), char(value)};
    // "TQ==" gives the value 0x4D0000 and one byte, "M"; "TWE=" gives two, "Ma". The third digit
    // is tested first because "==" sets both flags.
    uint32_t produced = thirdPadded ? 1 : fourthPadded ? 2 : 3;
    if (out.GetCapacity() < out.GetLength() + produced) {
      out.Reserve(out.GetCapacity() + kBase64DecodeStep);
    }
    out.Append(TextPiece(bytes, produced));
  }
  return out;
}

ZUVString Base64Decode(TextPiece text) {
  ByteSource source(text);
  return Base64Decode(&source);
}

}  // namespace zuv
