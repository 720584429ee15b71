// Decimal numbers: reading, printing, rounding and the four operations.
//
// The arithmetic unpacks a packed form into a sign, the power of ten of the
// first significant digit and the significant digits (one decimal digit per
// element, no leading or trailing zeros), works on those digits, and packs
// the result again. Working digit by digit gives the same results as working
// on the base-100 pairs of the packed form.

#include "support/decimal.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zuv {

namespace {

// The unpacked form of a number.
struct Number {
  enum Kind { kEmpty, kZero, kValue };
  Kind kind = kEmpty;
  bool negative = false;
  int32_t exponent = 0;         // power of ten of digits[0]
  std::vector<uint8_t> digits;  // 1-9 first, no trailing zeros

  bool HasValue() const { return kind == kValue; }
  int32_t IntegerDigits() const {
    return kind == kValue && exponent >= 0 ? exponent + 1 : 0;
  }
  int32_t FractionDigits() const {
    if (kind != kValue) return 0;
    return std::max<int32_t>(0, int32_t(digits.size()) - (exponent + 1));
  }
  void SetZero() {
    kind = kZero;
    negative = false;
    exponent = 0;
    digits.clear();
  }
  void SetEmpty() {
    SetZero();
    kind = kEmpty;
  }
  // Removes leading zeros (lowering the exponent) and trailing zeros; no
  // digits left makes the number zero.
  void Normalize() {
    size_t first = 0;
    while (first < digits.size() && digits[first] == 0) first++;
    if (first == digits.size()) {
      SetZero();
      return;
    }
    if (first > 0) {
      digits.erase(digits.begin(), digits.begin() + first);
      exponent -= int32_t(first);
    }
    while (digits.back() == 0) digits.pop_back();
    kind = kValue;
  }
};

// Exponent byte range of the packed form: e + 10 for e >= 0, e - 10 below.
constexpr int32_t kLargestExponent = 127 - 10;
constexpr int32_t kSmallestExponent = -128 + 10;

Number Unpack(const ZUVString& packed) {
  Number n;
  const uint32_t length = packed.GetLength();
  if (length == 0) return n;
  const char marker = packed.GetChar(0);
  if (marker != Decimal::kPositiveMarker && marker != Decimal::kNegativeMarker) {
    n.SetZero();  // "o", and anything unknown a caller may have set
    return n;
  }
  n.negative = marker == Decimal::kNegativeMarker;
  if (length < 3) {
    n.SetZero();
    return n;
  }
  const int32_t sign = n.negative ? -1 : 1;
  const int32_t exponentByte = sign * int32_t(int8_t(packed.GetChar(1)));
  if (exponentByte >= 10) {
    n.exponent = exponentByte - 10;
  } else if (exponentByte <= -10) {
    n.exponent = exponentByte + 10;
  } else {
    n.exponent = exponentByte;
  }
  n.digits.reserve(size_t(length - 2) * 2);
  for (uint32_t i = 2; i < length; i++) {
    const int32_t pair = std::clamp(sign * int32_t(int8_t(packed.GetChar(i))) - 10, 0, 99);
    n.digits.push_back(uint8_t(pair / 10));
    n.digits.push_back(uint8_t(pair % 10));
  }
  n.Normalize();
  return n;
}

ZUVString Pack(const Number& n) {
  if (n.kind == Number::kEmpty) return ZUVString();
  if (n.kind == Number::kZero || n.digits.empty()) return ZUVString(Decimal::kZeroMarker);
  if (n.exponent > kLargestExponent) return ZUVString();
  if (n.exponent < kSmallestExponent) return ZUVString(Decimal::kZeroMarker);
  const int32_t sign = n.negative ? -1 : 1;
  std::string bytes;
  bytes.reserve(2 + (n.digits.size() + 1) / 2);
  bytes.push_back(n.negative ? Decimal::kNegativeMarker : Decimal::kPositiveMarker);
  const int32_t exponentByte = n.exponent >= 0 ? n.exponent + 10 : n.exponent - 10;
  bytes.push_back(char(int8_t(sign * exponentByte)));
  for (size_t i = 0; i < n.digits.size(); i += 2) {
    const int32_t second = i + 1 < n.digits.size() ? n.digits[i + 1] : 0;
    bytes.push_back(char(int8_t(sign * (10 + 10 * n.digits[i] + second))));
  }
  // The digits carry no trailing zeros, so no trailing 00 pair is formed.
  return ZUVString(bytes.data(), uint32_t(bytes.size()));
}

// Rounds n half away from zero to places digits after the point; room is
// the integer room of the receiver. Answers the rounded number in n.
void RoundNumber(Number* n, int32_t places, int32_t room) {
  if (!n->HasValue() || n->FractionDigits() <= places) return;
  // Index of the first dropped digit, the one at the power -(places + 1).
  const int64_t dropped = int64_t(n->exponent) + places + 1;
  if (dropped < 0) {
    n->SetZero();
    return;
  }
  const bool up = n->digits[size_t(dropped)] >= 5;
  n->digits.resize(size_t(dropped));
  if (up) {
    int64_t i = dropped - 1;
    while (i >= 0 && n->digits[size_t(i)] == 9) {
      n->digits[size_t(i)] = 0;
      i--;
    }
    if (i >= 0) {
      n->digits[size_t(i)]++;
    } else {
      n->digits.insert(n->digits.begin(), 1);
      n->exponent++;
      if (n->IntegerDigits() > room) {
        n->SetEmpty();
        return;
      }
    }
  }
  n->Normalize();
}

// -1, 0 or 1 for |a| against |b|. REQUIRES: both have a value.
int CompareMagnitudes(const Number& a, const Number& b) {
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  const size_t common = std::min(a.digits.size(), b.digits.size());
  for (size_t i = 0; i < common; i++) {
    if (a.digits[i] != b.digits[i]) return a.digits[i] < b.digits[i] ? -1 : 1;
  }
  if (a.digits.size() == b.digits.size()) return 0;
  return a.digits.size() < b.digits.size() ? -1 : 1;
}

// The digits of n at the powers high down to low (index 0 is the power high).
std::vector<int32_t> Aligned(const Number& n, int32_t high, int32_t low) {
  std::vector<int32_t> out(size_t(high - low + 1), 0);
  for (size_t i = 0; i < n.digits.size(); i++) {
    out[size_t(high - (n.exponent - int32_t(i)))] = n.digits[i];
  }
  return out;
}

int32_t LowestPower(const Number& n) { return n.exponent - int32_t(n.digits.size()) + 1; }

// |a| + |b| (sum) or |a| - |b| (REQUIRES |a| > |b|); the sign is left to the caller.
Number CombineMagnitudes(const Number& a, const Number& b, bool sum) {
  const int32_t high = std::max(a.exponent, b.exponent);
  const int32_t low = std::min(LowestPower(a), LowestPower(b));
  const std::vector<int32_t> x = Aligned(a, high, low);
  const std::vector<int32_t> y = Aligned(b, high, low);
  Number r;
  r.digits.assign(x.size() + 1, 0);  // element 0 takes a final carry
  int32_t carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    int32_t d = sum ? x[i] + y[i] + carry : x[i] - y[i] - carry;
    carry = 0;
    if (d >= 10) {
      d -= 10;
      carry = 1;
    } else if (d < 0) {
      d += 10;
      carry = 1;
    }
    r.digits[i + 1] = uint8_t(d);
  }
  r.digits[0] = uint8_t(sum ? carry : 0);
  r.exponent = high + 1;
  r.Normalize();
  return r;
}

// The negated packed form: the marker switches and every later byte is negated.
ZUVString NegatedPacked(const ZUVString& packed) {
  ZUVString out(packed);
  if (out.IsEmpty()) return out;
  const char marker = out.GetChar(0);
  if (marker == Decimal::kPositiveMarker) {
    out.SetChar(0, Decimal::kNegativeMarker);
  } else if (marker == Decimal::kNegativeMarker) {
    out.SetChar(0, Decimal::kPositiveMarker);
  }
  for (uint32_t i = 1; i < out.GetLength(); i++) {
    out.SetChar(i, char(int8_t(-int32_t(int8_t(out.GetChar(i))))));
  }
  return out;
}

// Long-division working number: fixed-width decimal digits, most significant first.
using Digits = std::vector<uint8_t>;

bool NotBelow(const Digits& a, const Digits& b) {
  return !std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void SubtractInPlace(Digits* a, const Digits& b) {
  int32_t borrow = 0;
  for (size_t i = a->size(); i-- > 0;) {
    int32_t d = int32_t((*a)[i]) - b[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    (*a)[i] = uint8_t(d + 10 * borrow);
  }
}

bool IsAllZero(const Digits& a) {
  return std::all_of(a.begin(), a.end(), [](uint8_t d) { return d == 0; });
}

}  // namespace

Decimal::Decimal() : precision_(kDefaultPrecision), scale_(kDefaultScale) {}

Decimal::Decimal(int32_t precision, int32_t scale) : precision_(0), scale_(0) {
  if (precision >= 1 && precision <= kMaximumPrecision && scale >= 0 && scale <= precision) {
    precision_ = precision;
    scale_ = scale;
  }
}

Decimal::Decimal(const ZUVString& text) : Decimal() { Assign(TextPiece(text)); }
Decimal::Decimal(const char* text) : Decimal() { Assign(TextPiece(text)); }
Decimal::Decimal(int32_t value) : Decimal() { Assign(value); }
Decimal::Decimal(uint32_t value) : Decimal() { Assign(value); }
Decimal::Decimal(const Decimal& other) = default;
Decimal& Decimal::operator=(const Decimal& other) = default;
Decimal::~Decimal() = default;

void Decimal::Assign(TextPiece text) {
  const char* p = text.data();
  const uint32_t n = text.size();
  if (n == 0) {
    packed_.Clear();
    return;
  }
  enum Failure { kNone, kBecomesZero, kBecomesEmpty };
  Failure failure = kNone;
  const int32_t room = precision_ - scale_;

  uint32_t i = 0;
  while (i < n && p[i] == ' ') i++;
  Number number;
  if (i < n && (p[i] == '-' || p[i] == '+')) {
    number.negative = p[i] == '-';
    i++;
  }
  while (i < n && p[i] == '0') i++;

  int32_t integerDigits = 0;
  int32_t fractionPosition = 0;  // k: digits read after the point
  int32_t leadingFractionZeros = 0;
  bool inFraction = false;
  for (; i < n; i++) {
    const char c = p[i];
    if (c >= '0' && c <= '9') {
      const uint8_t digit = uint8_t(c - '0');
      if (!inFraction) {
        if (integerDigits == room) {
          failure = kBecomesEmpty;
          break;
        }
        number.digits.push_back(digit);
        integerDigits++;
        continue;
      }
      fractionPosition++;
      if (fractionPosition > scale_ + 1) break;
      if (fractionPosition == scale_ + 1 && digit < 5) break;
      if (number.digits.empty() && digit == 0) {
        leadingFractionZeros++;
      } else {
        number.digits.push_back(digit);
      }
      continue;
    }
    if (c == '.') {
      if (inFraction) {
        failure = kBecomesZero;
        break;
      }
      inFraction = true;
      continue;
    }
    // Only trailing spaces may follow; a sign or anything else is an error.
    uint32_t j = i;
    while (j < n && p[j] == ' ') j++;
    if (j < n) failure = kBecomesEmpty;
    break;
  }

  if (failure == kBecomesEmpty) {
    packed_.Clear();
    return;
  }
  if (failure == kBecomesZero) {
    packed_ = ZUVString(kZeroMarker);
    return;
  }
  number.exponent = integerDigits > 0 ? integerDigits - 1 : -1 - leadingFractionZeros;
  number.kind = Number::kValue;
  number.Normalize();  // nothing significant gives zero, whatever the sign
  packed_ = Pack(number);
}

void Decimal::Assign(int32_t value) { Assign(TextPiece(ZUVString::FromSigned(value))); }

void Decimal::Assign(uint32_t value) { Assign(TextPiece(ZUVString::FromUnsigned(value))); }

void Decimal::Assign(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%Lf", static_cast<long double>(value));
  Assign(TextPiece(buffer));
}

void Decimal::Assign(const Decimal& other) { *this = other; }

ZUVString Decimal::ToText() const {
  const Number n = Unpack(packed_);
  if (n.kind == Number::kEmpty) return ZUVString();
  if (n.kind == Number::kZero) return ZUVString("0");
  std::string text;
  text.reserve(n.digits.size() + 8 + size_t(std::abs(n.exponent)));
  if (n.negative) text.push_back('-');
  if (n.exponent < 0) {
    text.append("0.");
    text.append(size_t(-n.exponent - 1), '0');
    for (uint8_t d : n.digits) text.push_back(char('0' + d));
  } else {
    const size_t integerDigits = size_t(n.exponent) + 1;
    for (size_t i = 0; i < n.digits.size(); i++) {
      if (i == integerDigits) text.push_back('.');
      text.push_back(char('0' + n.digits[i]));
    }
    if (n.digits.size() < integerDigits) text.append(integerDigits - n.digits.size(), '0');
  }
  return ZUVString(text.data(), uint32_t(text.size()));
}

int32_t Decimal::ToSigned() const {
  ZUVString text = ToText();
  if (text.IsEmpty()) text = ZUVString("0");
  return text.ToInteger(10);
}

uint32_t Decimal::ToUnsigned() const { return uint32_t(ToSigned()); }

namespace {

// a +/- b for Add and Subtract. REQUIRES: both have a value.
Number AddNumbers(const Number& a, const Number& b, bool subtract) {
  const bool bNegative = b.negative != subtract;
  Number r;
  if (a.negative == bNegative) {
    r = CombineMagnitudes(a, b, true);
    r.negative = a.negative;
    return r;
  }
  const int order = CompareMagnitudes(a, b);
  if (order == 0) {
    r.SetZero();
    return r;
  }
  r = order > 0 ? CombineMagnitudes(a, b, false) : CombineMagnitudes(b, a, false);
  r.negative = order > 0 ? a.negative : !a.negative;
  if (r.kind != Number::kValue) r.negative = false;
  return r;
}

}  // namespace

Decimal& Decimal::Add(const Decimal& operand) { return Combine(operand, false); }

Decimal& Decimal::Subtract(const Decimal& operand) { return Combine(operand, true); }

Decimal& Decimal::Combine(const Decimal& operand, bool subtract) {
  const Number b = Unpack(operand.packed_);
  if (!b.HasValue()) return *this;
  const Number a = Unpack(packed_);
  if (!a.HasValue()) {
    *this = operand;
    if (subtract) packed_ = NegatedPacked(packed_);
    return *this;
  }
  Number r = AddNumbers(a, b, subtract);
  const int32_t room = precision_ - scale_;
  if (r.IntegerDigits() > room) {
    packed_.Clear();
    return *this;
  }
  // Only a finer operand makes the sum round to the receiver's scale.
  if (operand.scale_ > scale_ && r.FractionDigits() > scale_) RoundNumber(&r, scale_, room);
  packed_ = Pack(r);
  return *this;
}

Decimal& Decimal::Multiply(const Decimal& operand) {
  const Number a = Unpack(packed_);
  if (!a.HasValue()) return *this;
  const Number b = Unpack(operand.packed_);
  if (!b.HasValue()) {
    packed_ = operand.packed_;
    return *this;
  }
  const int32_t room = precision_ - scale_;
  if (a.exponent + b.exponent >= room) {
    packed_.Clear();
    return *this;
  }
  // Schoolbook product; element 0 holds the carry of a two-digit leading product.
  std::vector<int32_t> sum(a.digits.size() + b.digits.size(), 0);
  for (size_t i = 0; i < a.digits.size(); i++) {
    for (size_t j = 0; j < b.digits.size(); j++) sum[i + j + 1] += a.digits[i] * b.digits[j];
  }
  for (size_t k = sum.size(); k-- > 1;) {
    sum[k - 1] += sum[k] / 10;
    sum[k] %= 10;
  }
  Number r;
  r.kind = Number::kValue;
  r.negative = a.negative != b.negative;
  r.exponent = a.exponent + b.exponent + (sum[0] != 0 ? 1 : 0);
  if (r.exponent >= room) {
    packed_.Clear();
    return *this;
  }
  for (int32_t d : sum) r.digits.push_back(uint8_t(d));
  if (sum[0] == 0) r.digits.erase(r.digits.begin());
  r.Normalize();
  if (r.FractionDigits() > scale_) RoundNumber(&r, scale_, room);
  packed_ = Pack(r);
  return *this;
}

Decimal& Decimal::Divide(const Decimal& divisor) {
  const Number a = Unpack(packed_);
  if (!a.HasValue()) return *this;
  const Number b = Unpack(divisor.packed_);
  if (!b.HasValue()) {
    Assign(TextPiece(std::string(50, '9')));
    return *this;
  }
  const int32_t room = precision_ - scale_;
  const int32_t exponent = a.exponent - b.exponent;
  if (exponent >= room) {
    packed_.Clear();
    return *this;
  }
  int64_t count = int64_t(exponent) + scale_ + 2;  // digits down to the power -(scale + 1)
  Number q;
  if (count <= 0) {
    q.SetZero();
    packed_ = Pack(q);
    return *this;
  }
  // Both mantissas as integers of one width, with a leading 0 of headroom:
  // remainder / divisor is then the quotient of the mantissas.
  const size_t width = std::max(a.digits.size(), b.digits.size()) + 1;
  Digits remainder(width, 0);
  Digits aligned(width, 0);
  std::copy(a.digits.begin(), a.digits.end(), remainder.begin() + 1);
  std::copy(b.digits.begin(), b.digits.end(), aligned.begin() + 1);

  q.kind = Number::kValue;
  q.negative = a.negative != b.negative;
  q.exponent = exponent;
  for (int64_t produced = 0; produced < count; produced++) {
    uint8_t digit = 0;
    while (NotBelow(remainder, aligned)) {
      SubtractInPlace(&remainder, aligned);
      digit++;
    }
    if (produced == 0 && digit == 0) {
      q.exponent--;  // a leading 0 is dropped
    } else {
      q.digits.push_back(digit);
    }
    if (IsAllZero(remainder)) break;
    remainder.erase(remainder.begin());  // times ten; the top digit is 0
    remainder.push_back(0);
  }
  q.Normalize();
  RoundNumber(&q, scale_, room);
  packed_ = Pack(q);
  return *this;
}

Decimal Decimal::Decrement() {
  Decimal before(*this);
  Subtract(Decimal(int32_t(1)));
  return before;
}

Decimal& Decimal::Round(int32_t places) {
  if (places < 0 || places > scale_) places = scale_;
  Number n = Unpack(packed_);
  if (!n.HasValue() || n.FractionDigits() <= places) return *this;
  RoundNumber(&n, places, precision_ - scale_);
  packed_ = Pack(n);
  return *this;
}

bool Decimal::IsZero() const {
  return packed_.IsEmpty() || (packed_.GetLength() == 1 && packed_.GetChar(0) == kZeroMarker);
}

bool Decimal::IsEmpty() const { return packed_.IsEmpty(); }

int32_t Decimal::Compare(const Decimal& other) const {
  const uint32_t length = std::max(packed_.GetLength(), other.packed_.GetLength());
  for (uint32_t i = 0; i < length; i++) {
    const int32_t x = i < packed_.GetLength() ? int8_t(packed_.GetChar(i)) : 0;
    const int32_t y = i < other.packed_.GetLength() ? int8_t(other.packed_.GetChar(i)) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int32_t Decimal::FractionDigits() const { return Unpack(packed_).FractionDigits(); }

int32_t Decimal::IntegerDigits() const { return Unpack(packed_).IntegerDigits(); }

Decimal operator+(const Decimal& a, const Decimal& b) { return Decimal(a).Add(b); }
Decimal operator-(const Decimal& a, const Decimal& b) { return Decimal(a).Subtract(b); }
Decimal operator*(const Decimal& a, const Decimal& b) { return Decimal(a).Multiply(b); }
Decimal operator*(const Decimal& a, int32_t b) { return Decimal(a).Multiply(Decimal(b)); }
Decimal operator/(const Decimal& a, const Decimal& b) { return Decimal(a).Divide(b); }

bool operator==(const Decimal& a, const Decimal& b) { return a.Compare(b) == 0; }
bool operator<(const Decimal& a, const Decimal& b) { return a.Compare(b) < 0; }
bool operator>(const Decimal& a, const Decimal& b) { return a.Compare(b) > 0; }
bool operator<(const Decimal& a, int32_t b) { return a < Decimal(b); }
bool operator>(const Decimal& a, int32_t b) { return a > Decimal(b); }
bool operator<(int32_t a, const Decimal& b) { return Decimal(a) < b; }
bool operator>(int32_t a, const Decimal& b) { return Decimal(a) > b; }

}  // namespace zuv
