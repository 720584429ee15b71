// The system's reversible text codecs: URL encoding and decoding, HTML
// escaping and unescaping, backslash escaping for import and export files,
// and Base64. Bytes in, bytes out: every byte value is one character, no
// character-set conversion. Pure functions; safe from any thread.
#pragma once

#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "support/character_source.h"

namespace zuv {

// Percent-encodes (upper-case hex) space, '"', # $ % & + ; < = > ? [ \ ] ^ `
// { | } and '@'; '/', ':' and '~' only when encodeSeparators is true. Every
// other byte stays. Answers whether anything was replaced.
bool URLEncode(ZUVString* text, bool encodeSeparators);
ZUVString URLEncoded(const ZUVString& text, bool encodeSeparators);

// '+' becomes a space and each "%xy" with two hex digits (either case;
// ':' to '?' count as 10-15) becomes the byte; decoding runs from the end so
// a produced '%' is never decoded again. Answers whether anything changed.
bool URLDecode(ZUVString* text);
ZUVString URLDecoded(const ZUVString& text);

// '"', '&', '<', '>' and bytes 160-255 become named references, bytes
// 128-159 "&#" and three decimal digits (no ';'); other bytes are copied.
ZUVString HTMLEscape(TextPiece text);
// Replaces each named reference of the entity table (case-sensitive) by its
// byte; numeric references and unknown names stay.
void HTMLUnescape(ZUVString* text);

// One entry of the entity table: the complete reference ("&amp;") and its byte.
struct HTMLEntity {
  const char* reference;
  uint8_t byte;
};
// quot, amp, lt, gt, then the 96 names of bytes 160-255 in byte order.
constexpr uint32_t kHTMLEntityCount = 100;
extern const HTMLEntity kHTMLEntities[kHTMLEntityCount];

// Tab, LF, vertical tab, CR and backslash become \t \n \v \r and \\.
void BackslashEscape(ZUVString* text);
// Reverses BackslashEscape; with allowDecimal, a backslash followed by
// 0, 1 or 2 and two decimal digits becomes the byte of that decimal value
// (modulo 256). Unknown sequences stay.
void BackslashUnescape(ZUVString* text, bool allowDecimal);

// Base64 of every byte the source yields, in lines of exactly 76 characters
// each followed by lineSeparator (the last, shorter line has none). An empty
// source gives the empty text.
ZUVString Base64Encode(CharacterSource* source, TextPiece lineSeparator);
// The same over a byte block (NUL bytes included).
ZUVString Base64Encode(TextPiece bytes, TextPiece lineSeparator);
// The bytes of the Base64 text the source yields. CR and LF between groups
// are skipped, characters outside the alphabet count as 0, a group cut short
// at the end is dropped; after a '=' every group yields fewer bytes.
ZUVString Base64Decode(CharacterSource* source);
// The same over a text (NUL bytes included).
ZUVString Base64Decode(TextPiece text);

}  // namespace zuv
