#include "database/number_text.h"

#include <algorithm>

#include <string_view>

#include "database/sortable_number.h"
#include "support/decimal.h"

namespace zuv {

namespace {

// Digits of the longest packed form the stack buffers take; longer forms
// (beyond any precision a field has) go through Decimal. The text then has
// at most a sign, "0.", 373 zeros after the point (the lowest exponent byte
// less leading zero digits), the digits and 118 integer zeros.
constexpr uint32_t kMostDigits = 256;
constexpr int32_t kMostTextLength = 1024;

// The text of a packed form whose digits fit the buffers; false otherwise.
bool AppendShortNumberText(TextPiece packed, ZUVString* line) {
  const uint32_t length = uint32_t(packed.size());
  if (length == 0) return true;
  const char marker = packed.data()[0];
  if ((marker != Decimal::kPositiveMarker && marker != Decimal::kNegativeMarker) || length < 3) {
    *line += "0";
    return true;
  }
  if ((length - 2) * 2 > kMostDigits) return false;
  const bool negative = marker == Decimal::kNegativeMarker;
  const int32_t sign = negative ? -1 : 1;
  const int32_t exponentByte = sign * int32_t(int8_t(packed.data()[1]));
  int32_t exponent = exponentByte >= 10 ? exponentByte - 10 : exponentByte <= -10 ? exponentByte + 10 : exponentByte;
  uint8_t digits[kMostDigits];
  uint32_t count = 0;
  for (uint32_t i = 2; i < length; ++i) {
    const int32_t pair = std::clamp(sign * int32_t(int8_t(packed.data()[i])) - 10, 0, 99);
    digits[count++] = uint8_t(pair / 10);
    digits[count++] = uint8_t(pair % 10);
  }
  // Leading zeros lower the exponent; trailing zeros go.
  uint32_t first = 0;
  while (first < count && digits[first] == 0) ++first;
  if (first == count) {
    *line += "0";
    return true;
  }
  exponent -= int32_t(first);
  while (digits[count - 1] == 0) --count;
  char text[kMostTextLength];
  int32_t at = 0;
  if (negative) text[at++] = '-';
  if (exponent < 0) {
    text[at++] = '0';
    text[at++] = '.';
    for (int32_t i = 0; i < -exponent - 1; ++i) text[at++] = '0';
    for (uint32_t i = first; i < count; ++i) text[at++] = char('0' + digits[i]);
  } else {
    const uint32_t integerDigits = uint32_t(exponent) + 1;
    for (uint32_t i = first; i < count; ++i) {
      if (i - first == integerDigits) text[at++] = '.';
      text[at++] = char('0' + digits[i]);
    }
    for (uint32_t i = count - first; i < integerDigits; ++i) text[at++] = '0';
  }
  line->Append(TextPiece(text, uint32_t(at)));
  return true;
}

}  // namespace

void AppendNumberText(const ZUVString& packed, ZUVString* line) {
  if (AppendShortNumberText(TextPiece(packed), line)) return;
  Decimal value;
  value.SetPacked(packed);
  *line += value.ToText();
}

void AppendSortableNumberText(TextPiece sortable, ZUVString* line) {
  // PackedFromSortable into a buffer on the stack.
  const std::string_view in(sortable.data(), sortable.size());
  char packed[64];
  if (in.size() > sizeof packed) {
    AppendNumberText(PackedFromSortable(sortable), line);
    return;
  }
  if (in.empty()) return;
  const char marker = in[0];
  if (marker == Decimal::kZeroMarker || in.size() < 3) {
    *line += "0";
    return;
  }
  uint32_t length = 0;
  packed[length++] = marker;
  int32_t exponent = uint8_t(in[2]);
  if (in[1] == Decimal::kNegativeMarker) exponent -= 0x80;
  packed[length++] = char(int8_t(exponent));
  const bool negative = marker == Decimal::kNegativeMarker;
  for (size_t i = 3; i < in.size(); ++i) {
    const uint8_t digit = uint8_t(in[i]);
    packed[length++] = char(negative ? uint8_t(digit + 0x80) : digit);
  }
  if (!AppendShortNumberText(TextPiece(packed, length), line)) AppendNumberText(ZUVString(packed, length), line);
}

}  // namespace zuv
