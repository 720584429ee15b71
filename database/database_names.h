// The name rules of databases and fields: trimming, the length limits and
// the kept characters. A normalised name holds only digits, the ASCII range
// from "A" to "z" and (internal back end) the space and the hyphen, so it can
// never name a path separator, "." or "..". Pure functions; any thread.
#pragma once

#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

constexpr uint32_t kMaxDatabaseNameLength = 25;
constexpr uint32_t kMaxFieldNameLength = 63;

// Trims spaces, tabs, CR and LF, cuts to maxLength and replaces every
// character that is not kept by "_". The empty result means invalid.
ZUVString NormaliseName(TextPiece name, uint32_t maxLength, bool odbc);
// Whether NormaliseName would answer name itself (and not the empty text).
bool IsNormalName(TextPiece name, uint32_t maxLength, bool odbc);
inline ZUVString NormaliseDatabaseName(TextPiece name, bool odbc) {
  return NormaliseName(name, kMaxDatabaseNameLength, odbc);
}
inline ZUVString NormaliseFieldName(TextPiece name, bool odbc) {
  return NormaliseName(name, kMaxFieldNameLength, odbc);
}

// The database ID (and field-name hash): CRC-32 of the name with A-Z lowered.
uint32_t DatabaseIDOf(TextPiece normalisedName);

}  // namespace zuv
