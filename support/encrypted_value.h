// Encrypted values: texts (the passwords kept in the preferences file) turned
// into Base64-armoured CAST-128 cipher texts in the OpenPGP cipher-feedback
// mode (random 8-byte prefix, two check bytes, resynchronisation), and back.
// Pure functions over the shared random generator; safe from any thread.
#pragma once

#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

// The default of the PreferencesCipherKey setting.
inline constexpr const char* kDefaultPreferencesCipherKey = "qorvTelbanuWexip";

// Sizes of the cipher text layout.
constexpr uint32_t kCipherBlockSize = 8;
constexpr uint32_t kCipherKeySize = 16;
constexpr uint32_t kCipherPrefixSize = kCipherBlockSize + 2;  // prefix and check bytes

// The Base64 armour (CR LF every 76 characters) of the cipher text of
// plainText under key; the empty text for an empty plainText. Only the first
// 16 bytes of key count; a shorter key is padded with zero bytes.
// Throws ZUVException when the cipher library refuses CAST-128 (it never
// answers an empty or unencrypted text for a non-empty plainText).
ZUVString EncryptText(TextPiece plainText, TextPiece key);
// Decrypts an armoured text made by EncryptText. False when the cipher text
// is shorter than 10 bytes or its check bytes do not match (a wrong key or a
// damaged text); *plainText is then left alone. On success *plainText has
// its trailing zero bytes removed. An empty armoured text answers true and
// the empty text without decrypting.
bool DecryptText(TextPiece armouredText, TextPiece key, ZUVString* plainText);

// The raw cipher text (before armour) of plainText under key with the given
// 8-byte random prefix: n rounded up to a multiple of 8, plus 10 bytes.
// REQUIRES: prefix points at 8 bytes. Throws as EncryptText.
ZUVString EncryptWithPrefix(TextPiece plainText, TextPiece key, const uint8_t* prefix);
// Decrypts a raw cipher text; the plain text keeps its padding (length of
// the cipher text minus 10). False as for DecryptText.
bool DecryptCipherText(TextPiece cipherText, TextPiece key, ZUVString* plainText);

}  // namespace zuv
