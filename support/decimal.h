// Decimal: the exact decimal number of the system. A signed value with a
// budget of significant digits (precision) and of digits after the point
// (scale), held in a packed byte form whose signed byte order is the numeric
// order. A value type: one thread at a time per object. Nothing here reports
// failures or throws (apart from memory exhaustion): a text that cannot be
// read, or a result that does not fit, leaves the number zero or empty.
#pragma once

#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class Decimal {
 public:
  static constexpr int32_t kDefaultPrecision = 38;
  static constexpr int32_t kDefaultScale = 8;
  static constexpr int32_t kMaximumPrecision = 100;

  // Packed-form markers.
  static constexpr char kPositiveMarker = 'p';
  static constexpr char kZeroMarker = 'o';
  static constexpr char kNegativeMarker = 'n';

  // Precision 38, scale 8, empty.
  Decimal();
  // Empty. Accepted when 1 <= precision <= 100 and 0 <= scale <= precision;
  // otherwise precision and scale are both 0.
  Decimal(int32_t precision, int32_t scale);
  // Default precision and scale, then the matching Assign. A null text reads
  // as the empty text.
  explicit Decimal(const ZUVString& text);
  explicit Decimal(const char* text);
  explicit Decimal(int32_t value);
  explicit Decimal(uint32_t value);
  // Copies packed value, precision and scale.
  Decimal(const Decimal& other);
  Decimal& operator=(const Decimal& other);
  virtual ~Decimal();

  // Reads a decimal text under this number's precision and scale (kept).
  // An empty text, too many integer digits, a misplaced sign or any other
  // character but trailing spaces give the empty form; a second point gives zero.
  void Assign(TextPiece text);
  // The integer's exact value.
  void Assign(int32_t value);
  void Assign(uint32_t value);
  // The double in fixed notation with six digits after the point, read as a text.
  void Assign(double value);
  // Copies packed value, precision and scale.
  void Assign(const Decimal& other);

  // Plain decimal text: "" for empty, "0" for zero, never exponent notation,
  // never rounded, no trailing zeros after the point.
  ZUVString ToText() const;
  // The value truncated toward zero (0 when empty), 32-bit wrapping.
  int32_t ToSigned() const;
  uint32_t ToUnsigned() const;

  // In-place arithmetic under this number's precision and scale; an
  // overflowing result leaves the receiver empty. Each answers *this.
  Decimal& Add(const Decimal& operand);
  Decimal& Subtract(const Decimal& operand);
  Decimal& Multiply(const Decimal& operand);
  // Division by zero or empty gives fifty 9s when the integer room is at
  // least 50 digits, else the empty form.
  Decimal& Divide(const Decimal& divisor);
  // Subtracts 1 in place; answers the value before.
  Decimal Decrement();
  // Rounds half away from zero to places digits after the point; places
  // below 0 or above the scale mean the scale.
  Decimal& Round(int32_t places);

  // True for the empty form and for zero.
  bool IsZero() const;
  // True for the empty form only.
  bool IsEmpty() const;
  // -1, 0 or 1: the signed byte order of the packed forms (the numeric order;
  // empty is below everything, zero included).
  int32_t Compare(const Decimal& other) const;
  // Digits after the point up to the last non-zero one; 0 for zero/empty.
  int32_t FractionDigits() const;
  // e + 1 for an exponent e >= 0, otherwise 0; 0 for zero/empty.
  int32_t IntegerDigits() const;

  int32_t GetPrecision() const { return precision_; }
  int32_t GetScale() const { return scale_; }
  // The packed form as it is.
  const ZUVString& GetPacked() const { return packed_; }
  // Replaces the packed form as it is, without checks.
  void SetPacked(const ZUVString& packed) { packed_ = packed; }

 private:
  // Add (subtract false) or Subtract (subtract true).
  Decimal& Combine(const Decimal& operand, bool subtract);

  ZUVString packed_;
  int32_t precision_;
  int32_t scale_;
};

// A copy of the left operand (with its precision and scale), then the
// in-place operation with the right one.
Decimal operator+(const Decimal& a, const Decimal& b);
Decimal operator-(const Decimal& a, const Decimal& b);
Decimal operator*(const Decimal& a, const Decimal& b);
Decimal operator*(const Decimal& a, int32_t b);
Decimal operator/(const Decimal& a, const Decimal& b);

bool operator==(const Decimal& a, const Decimal& b);
bool operator<(const Decimal& a, const Decimal& b);
bool operator>(const Decimal& a, const Decimal& b);
bool operator<(const Decimal& a, int32_t b);
bool operator>(const Decimal& a, int32_t b);
bool operator<(int32_t a, const Decimal& b);
bool operator>(int32_t a, const Decimal& b);

}  // namespace zuv
