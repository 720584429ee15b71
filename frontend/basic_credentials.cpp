/*
 * Checks the header in stages and gives up at the first that fails: scheme word, Base64 form, then
 * the colon in the decoded text. The outputs are written only after the last check.
 */
#include "frontend/basic_credentials.h"

#include "support/text_codecs.h"

namespace zuv {

namespace {

constexpr const char* kBasicScheme = "Basic";
constexpr uint32_t kBasicSchemeLength = 5;

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Well-formed Base64: whole groups of four, padding only at the very end.
bool IsWellFormedBase64(const ZUVString& text) {
  const uint32_t length = text.GetLength();
  if (length == 0 || length % 4 != 0) return false;
  // Counting stops at two, so in "A===" the first "=" is left to the letter check below, which
  // refuses it.
  uint32_t padding = 0;
  while (padding < 2 && text.GetChar(length - 1 - padding) == '=') ++padding;
  for (uint32_t i = 0; i < length - padding; ++i) {
    if (!IsBase64Letter(text.GetChar(i))) return false;
  }
  return true;
}

}  // namespace

bool DecodeBasicCredentials(const ZUVString& authorization, ZUVString* userName,
                            ZUVString* password) {
  if (!authorization.StartsWith(kBasicScheme, true)) return false;
  ZUVString encoded = authorization.Substring(kBasicSchemeLength);
  encoded.Trim();
  // Checked before decoding, so the result never depends on how Base64Decode treats malformed
  // text.
  if (!IsWellFormedBase64(encoded)) return false;
  const ZUVString decoded = Base64Decode(TextPiece(encoded));
  uint32_t colon = 0;
  if (!decoded.Find(":", &colon)) return false;
  *userName = decoded.Substring(0, colon);
  *password = decoded.Substring(colon + 1);
  return true;
}

}  // namespace zuv
