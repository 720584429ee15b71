// Token: one node of the scanner's doubly linked token list, either a run of
// plain text or one whole tag. Tokens belong to the TagScanner that made them
// and are used by one thread at a time: the thread that owns the scanner.
#pragma once

#include <cstdint>

#include "tags/token_text.h"

namespace zuv {

// Kind flags: 0x02 a tag, 0x20 a closing tag, 0x80 a zuv tag, 0x10 an opening
// tag whose closing tag has been matched; 0x01 stands alone.
constexpr uint8_t kTagBit = 0x02;
constexpr uint8_t kMatchedBit = 0x10;
constexpr uint8_t kClosingBit = 0x20;
constexpr uint8_t kZuvBit = 0x80;

// The kinds that occur.
constexpr uint8_t kPlainTextToken = 0x00;
constexpr uint8_t kFinishedToken = 0x01;       // never examined again
constexpr uint8_t kPlainTagToken = 0x02;
constexpr uint8_t kMatchedPlainTagToken = 0x12;
constexpr uint8_t kClosingTagToken = 0x22;
constexpr uint8_t kZuvTagToken = 0x82;
constexpr uint8_t kMatchedZuvTagToken = 0x92;
constexpr uint8_t kZuvClosingTagToken = 0xA2;

// The fields are ordered for size: kind fills the end of text's padding.
struct Token {
  Token* next = nullptr;      // null at the end of the list
  Token* previous = nullptr;  // null at the start
  Token* match = nullptr;     // partner of a matched opening/closing pair
  [[no_unique_address]] TokenText text;  // the bytes as scanned, or the replacement output
  uint8_t kind = kPlainTextToken;
};

static_assert(sizeof(Token) <= 40, "a token is five words");

inline bool IsClosingKind(uint8_t kind) {
  return kind == kClosingTagToken || kind == kZuvClosingTagToken;
}

}  // namespace zuv
