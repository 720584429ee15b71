/*
 * Converts a number between its packed and stored byte layouts. The signed exponent byte becomes a
 * sign marker plus a shifted byte, so a stored nonzero value is one byte longer than its packed
 * form. The two functions mirror each other, so a change to one needs the matching change in the
 * other.
 */
#include "database/sortable_number.h"

#include <string>
#include <string_view>

namespace zuv {

namespace {

// The bytes of a converted number, on the stack while they fit.
class NumberBytes {
 public:
  // Append does not check for room, so capacity must cover every byte that will be appended.
  explicit NumberBytes(uint32_t capacity) {
    if (capacity > sizeof small_) large_.resize(capacity);
    data_ = capacity > sizeof small_ ? large_.data() : small_;
  }
  void Append(char c) { data_[length_++] = c; }
  ZUVString Text() const { return ZUVString(data_, length_); }

 private:
  char small_[64];
  std::string large_;
  char* data_;
  uint32_t length_ = 0;
};

}  // namespace

ZUVString SortableFromPacked(const ZUVString& packed) {
  if (packed.IsEmpty()) return ZUVString();
  const char marker = packed.GetChar(0);
  if (marker == Decimal::kZeroMarker || packed.GetLength() < 2) return ZUVString(Decimal::kZeroMarker);
  const std::string_view in = packed.View();
  NumberBytes out(uint32_t(in.size()) + 1);
  out.Append(marker);
  const int32_t exponent = int8_t(in[1]);
  if (exponent < 0) {
    out.Append(Decimal::kNegativeMarker);
    // The shift keeps negative exponents in order: -3 gives 0x7D and -1 gives 0x7F.
    out.Append(char(uint8_t(0x80 + exponent)));
  } else if (exponent == 0) {
    out.Append(Decimal::kZeroMarker);
    out.Append(char(0));
  } else {
    out.Append(Decimal::kPositiveMarker);
    out.Append(char(uint8_t(exponent)));
  }
  const bool negative = marker == Decimal::kNegativeMarker;
  for (size_t i = 2; i < in.size(); ++i) {
    const uint8_t digit = uint8_t(in[i]);
    // Adding 0x80 wraps within a byte, so the same step in PackedFromSortable restores the digit:
    // 0x85 becomes 0x05, then 0x85 again.
    out.Append(char(negative ? uint8_t(digit + 0x80) : digit));
  }
  return out.Text();
}

ZUVString PackedFromSortable(TextPiece sortable) {
  const std::string_view in(sortable.data(), sortable.size());
  if (in.empty()) return ZUVString();
  const char marker = in[0];
  if (marker == Decimal::kZeroMarker || in.size() < 3) return ZUVString(Decimal::kZeroMarker);
  NumberBytes out(uint32_t(in.size()));
  out.Append(marker);
  const uint8_t exponentByte = uint8_t(in[2]);
  int32_t exponent = exponentByte;
  // Undoes the shift: 0x7D becomes -3.
  if (in[1] == Decimal::kNegativeMarker) exponent = int32_t(exponentByte) - 0x80;
  out.Append(char(int8_t(exponent)));
  const bool negative = marker == Decimal::kNegativeMarker;
  for (size_t i = 3; i < in.size(); ++i) {
    const uint8_t digit = uint8_t(in[i]);
    out.Append(char(negative ? uint8_t(digit + 0x80) : digit));
  }
  return out.Text();
}

}  // namespace zuv
