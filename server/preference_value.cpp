// One key="value" line of the preferences file, and the escaping of keys and
// texts that the plain form cannot carry.
//
// The plain form is exactly key="text". A text holding CR, LF, NUL or a "<"
// that starts a tag, or a key holding "=", "<", a line break or outer
// whitespace, would not come back from the reader unchanged, so such a line
// is written as key=%"text" with the key and the text %XX-escaped. Readers of
// the plain format ignore such a line (its value does not begin with a
// quote), and no plain line ever looks like it, so every file in the plain
// format reads exactly as before.
#include "server/preference_value.h"

#include <mutex>

namespace zuv {
namespace {

bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsOuterSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes replaced by %XX in the escaped form.
bool MustEscape(unsigned char c) {
  return c < 0x21 || c == 0x7F || c == '%' || c == '<' || c == '>' || c == '=' || c == '"';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendTabs(ZUVString* out, uint32_t depth) {
  if (depth > 40) depth = 40;
  for (uint32_t i = 0; i < depth; ++i) out->Append('\t');
}

}  // namespace

PreferenceValue::PreferenceValue(const ZUVString& key, const ZUVString& text,
                                 std::shared_ptr<PreferenceTreeLock> lock)
    : key_(key, true), text_(text), lock_(std::move(lock)) {}

PreferenceValue::~PreferenceValue() = default;

ZUVString PreferenceValue::GetText() const {
  std::shared_lock<PreferenceTreeLock> hold(*lock_);
  return text_;
}

void PreferenceValue::SetText(const ZUVString& text) {
  ZUVString copy(text);
  std::unique_lock<PreferenceTreeLock> hold(*lock_);
  text_ = std::move(copy);
}

void PreferenceValue::SerializeLocked(ZUVString* out, uint32_t depth) const {
  const ZUVString& key = key_.GetText();
  AppendTabs(out, depth);
  if (PreferenceKeyNeedsEscaping(key) || PreferenceTextNeedsEscaping(text_)) {
    out->Append(EscapePreferenceText(key));
    out->Append("=%\"");
    out->Append(EscapePreferenceText(text_));
  } else {
    out->Append(key);
    out->Append("=\"");
    out->Append(text_);
  }
  out->Append("\"\r\n");
}

bool PreferenceKeyNeedsEscaping(const ZUVString& key) {
  uint32_t length = key.GetLength();
  if (length == 0) return false;
  const char* bytes = key.GetCString();
  if (IsOuterSpace(bytes[0]) || IsOuterSpace(bytes[length - 1])) return true;
  for (uint32_t i = 0; i < length; ++i) {
    char c = bytes[i];
    if (c == '=' || c == '<' || c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

bool PreferenceTextNeedsEscaping(const ZUVString& text) {
  uint32_t length = text.GetLength();
  const char* bytes = text.GetCString();
  for (uint32_t i = 0; i < length; ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n' || c == '\0') return true;
    // "<" followed by a letter, a digit or "/" would start a tag token.
    if (c == '<' && i + 1 < length && (IsAlphanumeric(bytes[i + 1]) || bytes[i + 1] == '/'))
      return true;
  }
  return false;
}

ZUVString EscapePreferenceText(const ZUVString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  ZUVString out;
  out.Reserve(text.GetLength() + text.GetLength() / 4 + 8);
  const char* bytes = text.GetCString();
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (MustEscape(c)) {
      char escape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.Append(TextPiece(escape, 3));
    } else {
      out.Append(bytes[i]);
    }
  }
  return out;
}

ZUVString UnescapePreferenceText(const ZUVString& text) {
  ZUVString out;
  out.Reserve(text.GetLength());
  const char* bytes = text.GetCString();
  uint32_t length = text.GetLength();
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] == '%' && i + 2 < length && HexValue(bytes[i + 1]) >= 0 &&
        HexValue(bytes[i + 2]) >= 0) {
      char c = static_cast<char>(HexValue(bytes[i + 1]) * 16 + HexValue(bytes[i + 2]));
      out.Append(TextPiece(&c, 1));
      i += 2;
    } else {
      out.Append(bytes[i]);
    }
  }
  return out;
}

}  // namespace zuv
