#include "database/sortable_number.h"

namespace zuv {

ZUVString SortableFromPacked(const ZUVString& packed) {
  if (packed.IsEmpty()) return ZUVString();
  const char marker = packed.GetChar(0);
  if (marker == Decimal::kZeroMarker || packed.GetLength() < 2) return ZUVString(Decimal::kZeroMarker);
  ZUVString out;
  out.Reserve(packed.GetLength() + 1);
  out.Append(marker);
  const int32_t exponent = int8_t(packed.GetChar(1));
  if (exponent < 0) {
    out.Append(Decimal::kNegativeMarker);
    out.Append(char(uint8_t(0x80 + exponent)));
  } else if (exponent == 0) {
    out.Append(Decimal::kZeroMarker);
    out.Append(char(0));
  } else {
    out.Append(Decimal::kPositiveMarker);
    out.Append(char(uint8_t(exponent)));
  }
  const bool negative = marker == Decimal::kNegativeMarker;
  for (uint32_t i = 2; i < packed.GetLength(); ++i) {
    const uint8_t digit = uint8_t(packed.GetChar(i));
    out.Append(char(negative ? uint8_t(digit + 0x80) : digit));
  }
  return out;
}

ZUVString PackedFromSortable(const ZUVString& sortable) {
  if (sortable.IsEmpty()) return ZUVString();
  const char marker = sortable.GetChar(0);
  if (marker == Decimal::kZeroMarker || sortable.GetLength() < 3) return ZUVString(Decimal::kZeroMarker);
  ZUVString out;
  out.Reserve(sortable.GetLength());
  out.Append(marker);
  const uint8_t exponentByte = uint8_t(sortable.GetChar(2));
  int32_t exponent = exponentByte;
  if (sortable.GetChar(1) == Decimal::kNegativeMarker) exponent = int32_t(exponentByte) - 0x80;
  out.Append(char(int8_t(exponent)));
  const bool negative = marker == Decimal::kNegativeMarker;
  for (uint32_t i = 3; i < sortable.GetLength(); ++i) {
    const uint8_t digit = uint8_t(sortable.GetChar(i));
    out.Append(char(negative ? uint8_t(digit + 0x80) : digit));
  }
  return out;
}

}  // namespace zuv
