/*
 * Applies the name rules through one shared character test, so that rewriting and checking a name
 * agree on what is kept.
 */
#include "database/database_names.h"

#include "core/hashed_name.h"

namespace zuv {

namespace {
bool IsKept(uint8_t c, bool odbc) {
  if (c >= '0' && c <= '9') return true;
  // The range also takes in the six characters between "Z" and "a", among them the underscore that
  // serves as the replacement.
  if (c >= 'A' && c <= 'z') return true;
  if (!odbc && (c == ' ' || c == '-')) return true;
  return false;
}
}  // namespace

ZUVString NormaliseName(TextPiece name, uint32_t maxLength, bool odbc) {
  ZUVString text(name);
  text.Trim();
  if (text.GetLength() > maxLength) text.SetLength(maxLength);
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    // Replaces one character by one, so the length stays within the limit.
    if (!IsKept(uint8_t(text.GetChar(i)), odbc)) text.SetChar(i, '_');
  }
  return text;
}

bool IsNormalName(TextPiece name, uint32_t maxLength, bool odbc) {
  const uint32_t length = name.size();
  if (length == 0 || length > maxLength) return false;
  auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (trimmed(name.data()[0]) || trimmed(name.data()[length - 1])) return false;
  for (uint32_t i = 0; i < length; ++i) {
    if (!IsKept(uint8_t(name.data()[i]), odbc)) return false;
  }
  return true;
}

// Names that differ only in ASCII case share an ID.
uint32_t DatabaseIDOf(TextPiece normalisedName) { return HashedName::Hash(normalisedName, true); }

}  // namespace zuv
