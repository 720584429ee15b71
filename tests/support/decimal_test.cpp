/*
 * Checks a decimal number type through its texts, packed bytes and digit counts. Tables of rows
 * drive many of the tests: a text is read under some precision and scale, one operation runs, and
 * the result is compared as text or as hex bytes. Precision minus scale is the number of integer
 * digits there is room for, so the default 38 and 8 leave 30. Overflow and unreadable texts end in
 * the empty form, which also answers IsZero yet does not compare equal to zero. Arithmetic methods
 * change their receiver, so the order of the operands in a row matters.
 */
#include "support/decimal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zuv {
namespace {

// The packed form as upper-case hex bytes separated by spaces.
std::string Hex(const Decimal& d) {
  const ZUVString packed = d.GetPacked();
  std::string out;
  for (uint32_t i = 0; i < packed.GetLength(); i++) {
    char buffer[4];
    // The cast to uint8_t has to come first: a negative char widened straight to unsigned would
    // print as FFFFFFF4 instead of F4 and no longer fit the buffer of two digits and a terminator.
    std::snprintf(buffer, sizeof buffer, "%02X", unsigned(uint8_t(packed.GetChar(i))));
    if (!out.empty()) out.push_back(' ');
    out.append(buffer);
  }
  return out;
}

std::string Text(const Decimal& d) { return d.ToText().ToStdString(); }

// The precision and scale given to the constructor survive the Assign, because assigning a text
// keeps the receiver's own. Tests rely on this to get numbers with less or more room than the
// default.
Decimal Read(const char* text, int32_t precision = 38, int32_t scale = 8) {
  Decimal d(precision, scale);
  d.Assign(TextPiece(text));
  return d;
}

TEST(DecimalTest, DefaultsAndConstruction) {
  Decimal d;
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_TRUE(d.IsZero());
  EXPECT_EQ(d.GetPrecision(), 38);
  EXPECT_EQ(d.GetScale(), 8);

  struct Row {
    int32_t precision, scale, wantPrecision, wantScale;
  };
  // A pair outside the limits is not clamped but replaced as a whole by 0 and 0. The rows show the
  // limits: precision up to 100, and scale from 0 up to the precision, so 100 with 100 passes
  // while 10 with 11 does not.
  const Row rows[] = {
      {1, 0, 1, 0},    {100, 100, 100, 100}, {50, 25, 50, 25}, {0, 0, 0, 0},
      {101, 5, 0, 0},  {10, 11, 0, 0},       {10, -1, 0, 0},   {-3, 0, 0, 0},
  };
  for (const Row& r : rows) {
    Decimal x(r.precision, r.scale);
    EXPECT_EQ(x.GetPrecision(), r.wantPrecision) << r.precision << "," << r.scale;
    EXPECT_EQ(x.GetScale(), r.wantScale) << r.precision << "," << r.scale;
    EXPECT_TRUE(x.IsEmpty());
  }
}

TEST(DecimalTest, PackedForms) {
  struct Row {
    const char* text;
    const char* hex;
  };
  // The rows fit one layout of signed bytes. The lead byte is 6E, 6F or 70 for negative, zero and
  // positive. Next comes the power of ten of the first digit, moved away from zero by 10: 123.45
  // has power 2, giving 12 or 0C, and 0.05 has power -2, giving -12 or F4. Then come digit pairs
  // plus 10, the last filled with a zero: 12, 34, 50 become 22, 44, 60, or 16 2C 3C. A negative
  // number has the bytes after the lead negated, so 0C turns into F4. Zeros at either end leave no
  // trace.
  const Row rows[] = {
      {"0", "6F"},
      {"123.45", "70 0C 16 2C 3C"},
      {"-123.45", "6E F4 EA D4 C4"},
      {"-12.34", "6E F5 EA D4"},
      {"0.05", "70 F4 3C"},
      {"0.001", "70 F3 14"},
      {"1200", "70 0D 16"},
      {"-1000", "6E F3 EC"},
      {"1.01", "70 0A 14 14"},
      {"-1", "6E F6 EC"},
      {"9.96", "70 0A 6D 46"},
      {"  -0012.3400  ", "6E F5 EA D4"},
      {"1.0", "70 0A 14"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Hex(Decimal(r.text)), r.hex) << "'" << r.text << "'";
}

TEST(DecimalTest, ReadingTexts) {
  // Under the default precision and scale there is room for 38 - 8 = 30 integer digits, so thirty
  // sevens just fit and one more overflows. Leading zeros do not use up that room. Both strings
  // must outlive the rows, which keep pointers from c_str().
  const std::string thirty(30, '7');
  const std::string thirtyOne(31, '7');
  struct Row {
    std::string text;
    const char* want;  // ToText; "<empty>" for the empty form
  };
  // Where reading stops decides whether a stray character matters. In 1.12345678x9 the x stands in
  // the ninth fraction place, which is still read, so the text fails. In 1.123456784x the ninth
  // place holds the 4, reading ends there, and the x is not looked at.
  const Row rows[] = {
      // No significant digit gives zero, whatever the sign.
      {"-0", "0"}, {"000", "0"}, {".", "0"}, {"+", "0"}, {"-", "0"}, {"  ", "0"},
      {"0.00", "0"}, {"-0.000", "0"},
      {"+5", "5"}, {"5  ", "5"}, {"  -0012.3400  ", "-12.34"}, {"1.50", "1.5"},
      {"123.45", "123.45"}, {"0.05", "0.05"}, {"-1000", "-1000"}, {"1200", "1200"},
      {".5", "0.5"}, {"00.001", "0.001"},
      // The scale plus one digit is kept only from 5 up; reading stops after it.
      {"1.123456784", "1.12345678"}, {"1.123456785", "1.123456785"},
      {"1.1234567891", "1.123456789"}, {"0.0000000007", "0"}, {"0.000000005", "0.000000005"},
      {"0.000000004", "0"}, {"1.123456784.5", "1.12345678"}, {"1.12345678x9", "<empty>"},
      {"1.123456784x", "1.12345678"},
      // Failures.
      {"12.3.4", "0"}, {"1..", "0"}, {thirty, thirty.c_str()}, {thirtyOne, "<empty>"},
      {"000" + thirty, thirty.c_str()}, {"1e5", "<empty>"}, {"5-", "<empty>"},
      {"1,000", "<empty>"}, {"\t1", "<empty>"}, {"1 2", "<empty>"}, {"--1", "<empty>"},
      {"+-1", "<empty>"}, {"1.5+", "<empty>"}, {"- 5", "<empty>"}, {"abc", "<empty>"},
      {"1.2 .", "<empty>"}, {"", "<empty>"},
  };
  for (const Row& r : rows) {
    const Decimal d(r.text.c_str());
    if (std::string(r.want) == "<empty>") {
      EXPECT_TRUE(d.IsEmpty()) << "'" << r.text << "' gave " << Text(d);
    } else {
      EXPECT_FALSE(d.IsEmpty()) << "'" << r.text << "'";
      EXPECT_EQ(Text(d), r.want) << "'" << r.text << "'";
    }
  }
  // A second point gives the zero form, not the empty one.
  EXPECT_EQ(Hex(Decimal("12.3.4")), "6F");
}

TEST(DecimalTest, ReadingUnderOtherPrecisionAndScale) {
  struct Row {
    const char* text;
    int32_t precision, scale;
    const char* want;
  };
  // Precision 5 with scale 2 leaves three integer digits, so 123.45 fits and 1234 does not. The
  // digit after the scale is kept unrounded from 5 up: 123.456 stays whole, while 123.454 loses
  // its 4. Equal precision and scale leave no integer digits at all, so even 1 fails under 3 and
  // 3.
  const Row rows[] = {
      {"123.45", 5, 2, "123.45"}, {"1234", 5, 2, "<empty>"}, {"123.456", 5, 2, "123.456"},
      {"123.454", 5, 2, "123.45"}, {"12345", 5, 0, "12345"}, {"123456", 5, 0, "<empty>"},
      {"0.5", 5, 0, "0.5"},        {"0.4", 5, 0, "0"},        {"1", 3, 3, "<empty>"},
      {"0.123", 3, 3, "0.123"},    {"1", 0, 0, "<empty>"},
  };
  for (const Row& r : rows) {
    const Decimal d = Read(r.text, r.precision, r.scale);
    // Checked before the branch on purpose of coverage: a failed read empties the value but must
    // leave the precision as it was.
    EXPECT_EQ(d.GetPrecision(), r.precision);
    if (std::string(r.want) == "<empty>") {
      EXPECT_TRUE(d.IsEmpty()) << r.text << " " << r.precision << "," << r.scale;
    } else {
      EXPECT_EQ(Text(d), r.want) << r.text << " " << r.precision << "," << r.scale;
    }
  }
}

TEST(DecimalTest, IntegersAndDoubles) {
  EXPECT_EQ(Text(Decimal(int32_t(0))), "0");
  EXPECT_EQ(Hex(Decimal(int32_t(0))), "6F");
  // The literal 2147483648 does not fit a 32-bit int, so the smallest value is reached by
  // subtracting 1 from -2147483647.
  EXPECT_EQ(Text(Decimal(int32_t(-2147483647 - 1))), "-2147483648");
  EXPECT_EQ(Text(Decimal(uint32_t(4294967295u))), "4294967295");
  EXPECT_EQ(Text(Decimal(int32_t(-1000))), "-1000");

  struct Row {
    double value;
    const char* want;
  };
  // Doubles arrive with six fraction digits, fewer than the scale of 8 would allow: a third
  // becomes 0.333333 and 0.0000004 vanishes to zero. The limit is on the fraction and not on
  // significant digits, as 123456789 comes through whole. 1e40 needs 41 integer digits and there
  // is room for 30.
  const Row rows[] = {
      {1.5, "1.5"}, {-0.25, "-0.25"}, {0.1, "0.1"}, {1.0 / 3.0, "0.333333"},
      {0.0000004, "0"}, {123456789.0, "123456789"}, {1e40, "<empty>"},
  };
  for (const Row& r : rows) {
    Decimal d;
    d.Assign(r.value);
    if (std::string(r.want) == "<empty>") {
      EXPECT_TRUE(d.IsEmpty()) << r.value;
    } else {
      EXPECT_EQ(Text(d), r.want) << r.value;
    }
  }
  // A number with room for 50 integer digits takes 1e40.
  Decimal wide(75, 25);
  wide.Assign(1e40);
  // Only the digit count is compared, because the double nearest to 1e40 is not exactly that power
  // of ten and its text would show other digits.
  EXPECT_EQ(wide.IntegerDigits(), 41);
}

TEST(DecimalTest, ToIntegers) {
  struct Row {
    const char* text;
    int32_t want;
  };
  // Conversion cuts the fraction off toward zero, so -7.9 gives -7 and not -8, and 123.99 gives
  // 123. The empty form converts to 0 like zero itself, so a caller cannot tell the two apart from
  // the integer.
  const Row rows[] = {{"-7.9", -7}, {"7.9", 7}, {"", 0}, {"0", 0}, {"123.99", 123},
                      {"-0.5", 0},  {"1200", 1200}};
  for (const Row& r : rows) EXPECT_EQ(Decimal(r.text).ToSigned(), r.want) << r.text;
  // This value is above the int32_t range, so it shows that the unsigned conversion does not pass
  // through the signed limit.
  EXPECT_EQ(Decimal("4294967295").ToUnsigned(), 4294967295u);
  EXPECT_EQ(Decimal("42.7").ToUnsigned(), 42u);
}

TEST(DecimalTest, OrderOfPackedForms) {
  // Ascending; the empty form is below everything.
  const char* const ascending[] = {"",   "-1000", "-1.01", "-1",    "-0.5", "-0.001",
                                   "0",  "0.001", "0.05",  "1",     "1.01", "9.96",
                                   "10", "123.45", "1200", "1200.5"};
  const size_t n = sizeof ascending / sizeof ascending[0];
  // Each entry meets each entry, itself included, so both directions of a pair and equality are
  // covered. The position in the list is the expected order, which means a new entry must go in at
  // its right place. Neighbours such as -1.01 and -1 matter most: they share their leading digits,
  // and for negative numbers the one with more digits is the smaller.
  for (size_t i = 0; i < n; i++) {
    for (size_t j = 0; j < n; j++) {
      const Decimal a(ascending[i]);
      const Decimal b(ascending[j]);
      // Compare has to return exactly -1, 0 or 1 here, not just a number with the right sign.
      const int32_t want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(a.Compare(b), want) << "'" << ascending[i] << "' vs '" << ascending[j] << "'";
      EXPECT_EQ(a < b, want < 0);
      EXPECT_EQ(a > b, want > 0);
      EXPECT_EQ(a == b, want == 0);
    }
  }
  // Empty and zero stay apart in comparisons, with empty even below large negative numbers. The
  // lines after this one put a plain integer on either side of the operator.
  EXPECT_FALSE(Decimal("") == Decimal("0"));
  EXPECT_TRUE(Decimal("0.5") < 1);
  EXPECT_TRUE(Decimal("1.5") > 1);
  EXPECT_TRUE(0 < Decimal("0.5"));
  EXPECT_TRUE(2 > Decimal("1.5"));
  EXPECT_TRUE(Decimal("") < -1000000);
}

TEST(DecimalTest, DigitCounts) {
  struct Row {
    const char* text;
    int32_t integerDigits, fractionDigits;
  };
  // Integer digits count up to the decimal point, so 1200 has four although its trailing zeros are
  // not stored. Fraction digits count from the point, leading zeros included: 0.05 has two and no
  // integer digit. Zero and empty have none of either.
  const Row rows[] = {{"1200", 4, 0}, {"0.05", 0, 2},   {"123.45", 3, 2}, {"0", 0, 0},
                      {"", 0, 0},     {"-12.34", 2, 2}, {"1.5", 1, 1},    {"10.01", 2, 2}};
  for (const Row& r : rows) {
    const Decimal d(r.text);
    EXPECT_EQ(d.IntegerDigits(), r.integerDigits) << r.text;
    EXPECT_EQ(d.FractionDigits(), r.fractionDigits) << r.text;
  }
}

TEST(DecimalTest, Round) {
  struct Row {
    const char* text;
    int32_t places;
    const char* want;
  };
  // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. A carry may run through all digits
  // and add one, as when 99.995 becomes 100, or make a digit where none was, as when 0.005 becomes
  // 0.01. Places of -1 or 20, outside the scale of 8, act like 8: 1.123456785 becomes 1.12345679
  // both times.
  const Row rows[] = {
      {"9.96", 1, "10"},           {"-2.5", 0, "-3"},          {"2.5", 0, "3"},
      {"0.5", 0, "1"},             {"0.005", 2, "0.01"},       {"0.0006", 2, "0"},
      {"0.0049", 2, "0"},          {"0.04", 0, "0"},           {"1.123456785", 8, "1.12345679"},
      {"1.123456785", 20, "1.12345679"}, {"1.123456785", -1, "1.12345679"},
      {"1.24", 1, "1.2"},          {"1.25", 1, "1.3"},         {"-1.25", 1, "-1.3"},
      {"99.995", 2, "100"},        {"1.2", 5, "1.2"},          {"1.2", 1, "1.2"},
      {"-0.999", 2, "-1"},         {"19.95", 1, "20"},         {"123.456", 0, "123"},
      {"0", 2, "0"},
  };
  for (const Row& r : rows) {
    Decimal d(r.text);
    d.Round(r.places);
    EXPECT_EQ(Text(d), r.want) << r.text << " to " << r.places;
  }
  Decimal empty;
  empty.Round(2);
  EXPECT_TRUE(empty.IsEmpty());
  Decimal zero("0.0006");
  zero.Round(2);
  // The text 0 alone would not prove this: a number rounded away to nothing must end as the single
  // zero byte, the same bytes as a zero that was read.
  EXPECT_EQ(Hex(zero), "6F");

  // A carry beyond the integer room overflows.
  Decimal tight = Read("99.996", 4, 2);
  // Precision 4 and scale 2 leave two integer digits, and the read keeps the third fraction digit
  // because it is 6. Rounding to two places would give 100, which needs three integer digits, so
  // the value becomes empty.
  EXPECT_EQ(Text(tight), "99.996");
  tight.Round(2);
  EXPECT_TRUE(tight.IsEmpty());
}

struct ArithmeticRow {
  const char* a;
  char op;
  const char* b;
  const char* want;  // "<empty>" for the empty form
};

// The first operand is both receiver and result, so the outcome follows its precision and scale
// wherever an operation rounds. Both operands are read under the same pair here; tests that need
// different pairs build their numbers themselves.
void CheckArithmetic(const ArithmeticRow& r, int32_t precision = 38, int32_t scale = 8) {
  Decimal a = Read(r.a, precision, scale);
  const Decimal b = Read(r.b, precision, scale);
  switch (r.op) {
    case '+': a.Add(b); break;
    case '-': a.Subtract(b); break;
    case '*': a.Multiply(b); break;
    case '/': a.Divide(b); break;
  }
  const std::string label = std::string(r.a) + " " + r.op + " " + r.b;
  if (std::string(r.want) == "<empty>") {
    EXPECT_TRUE(a.IsEmpty()) << label << " gave " << Text(a);
  } else {
    EXPECT_FALSE(a.IsEmpty()) << label;
    EXPECT_EQ(Text(a), r.want) << label;
  }
}

TEST(DecimalTest, AddAndSubtract) {
  const std::string nines(30, '9');
  // The thirty nines fill the integer room completely, so adding 1 carries into a 31st digit and
  // empties the result, and subtracting -1 does the same. Taking 1 away stays inside. With equal
  // scales nothing is rounded: 1.123456785 plus 1 keeps its ninth fraction digit.
  const ArithmeticRow rows[] = {
      {"1", '+', "2", "3"},           {"0.1", '+', "0.2", "0.3"},
      {"99.99", '+', "0.01", "100"},  {"-5", '+', "3", "-2"},
      {"5", '+', "-3", "2"},          {"3", '+', "-5", "-2"},
      {"-3", '+', "-5", "-8"},        {"1.5", '+', "-1.5", "0"},
      {"1000", '+', "0.001", "1000.001"}, {"0.001", '+', "1000", "1000.001"},
      {"123.45", '-', "23.45", "100"}, {"1", '-', "1.01", "-0.01"},
      {"-1", '-', "-1", "0"},         {"1000", '-', "0.001", "999.999"},
      {"0.001", '-', "1000", "-999.999"}, {"5", '-', "-3", "8"},
      {"-5", '-', "3", "-8"},         {"-5", '-', "-8", "3"},
      {"100", '-', "99.99", "0.01"},  {"1.123456785", '+', "1", "2.123456785"},
      {nines.c_str(), '+', "1", "<empty>"}, {nines.c_str(), '-', "-1", "<empty>"},
      {nines.c_str(), '-', "1", "999999999999999999999999999998"},
      // An empty or zero operand leaves the receiver as it is.
      {"5", '+', "", "5"},            {"5", '-', "0", "5"},
      {"", '+', "", "<empty>"},
      // A zero or empty receiver becomes the operand (negated for Subtract).
      {"0", '+', "7.5", "7.5"},       {"", '+', "-7.5", "-7.5"},
      {"0", '-', "7.5", "-7.5"},      {"", '-', "-7.5", "7.5"},
  };
  for (const ArithmeticRow& r : rows) CheckArithmetic(r);
  // Digits that cancel out must leave the one-byte zero form, not a positive or negative lead byte
  // without digits.
  EXPECT_EQ(Hex(Decimal("1.5") + Decimal("-1.5")), "6F");
}

TEST(DecimalTest, AddToZeroTakesOperandPrecisionAndScale) {
  // A zero receiver and an empty one take the same path: the operand replaces the receiver whole,
  // with its precision of 50 and scale of 25. Subtract does the same and then turns the sign.
  for (const char* receiverText : {"0", ""}) {
    Decimal a = Read(receiverText, 10, 2);
    const Decimal b = Read("1.5", 50, 25);
    a.Add(b);
    EXPECT_EQ(a.GetPrecision(), 50);
    EXPECT_EQ(a.GetScale(), 25);
    EXPECT_EQ(Text(a), "1.5");

    Decimal c = Read(receiverText, 10, 2);
    c.Subtract(b);
    EXPECT_EQ(c.GetPrecision(), 50);
    EXPECT_EQ(c.GetScale(), 25);
    EXPECT_EQ(Text(c), "-1.5");
  }
  // A zero operand leaves the receiver's precision and scale alone.
  Decimal d = Read("3", 10, 2);
  d.Add(Read("0", 50, 25));
  EXPECT_EQ(d.GetPrecision(), 10);
  EXPECT_EQ(Text(d), "3");
}

TEST(DecimalTest, SumRoundsOnlyForAFinerOperand) {
  // The operand's scale is finer: the sum is rounded to the receiver's scale.
  Decimal a = Read("1.5", 10, 2);
  // The exact sum is 1.625, and the operand's scale of 8 is finer than 2, so the result is rounded
  // half up to 1.63. The difference below goes the same way, from 1.375 to 1.38.
  a.Add(Read("0.125", 38, 8));
  EXPECT_EQ(Text(a), "1.63");
  Decimal s = Read("1.5", 10, 2);
  s.Subtract(Read("0.125", 38, 8));
  EXPECT_EQ(Text(s), "1.38");
  // The operand's scale is not finer: the exact sum is kept.
  Decimal b = Read("1.5", 38, 8);
  b.Add(Read("0.125", 10, 2));  // read keeps the third digit (5)
  EXPECT_EQ(Text(b), "1.625");
  Decimal c = Read("0.125", 10, 2);
  // Both scales are 2, so no rounding happens and the result keeps three fraction digits, one more
  // than its scale. A maintainer cannot take the scale as a strict limit on stored digits.
  c.Add(Read("1", 10, 2));
  EXPECT_EQ(Text(c), "1.125");
}

TEST(DecimalTest, Multiply) {
  // Products are rounded to the receiver's scale of 8: 1.23456789 times 1.1 is 1.358024679 and
  // ends as 1.35802468. In the integer rows, factors of 15 and 16 digits give a product of 30 or
  // 31. 3 and 3 as leading digits give 9 and stay at 30, while 5 and 2 give 10, carry into the
  // 31st digit and overflow, so the room can only be judged fully once the product is known.
  const ArithmeticRow rows[] = {
      {"2", '*', "3", "6"},          {"1.5", '*', "1.5", "2.25"},
      {"-2", '*', "3", "-6"},        {"-2", '*', "-3", "6"},
      {"2", '*', "-3", "-6"},        {"0.1", '*', "0.1", "0.01"},
      {"12.5", '*', "8", "100"},     {"9", '*', "9", "81"},
      {"99", '*', "99", "9801"},     {"0.00001", '*', "0.00001", "0"},
      {"0.0001", '*', "0.00005", "0.00000001"}, {"1.23456789", '*', "1.1", "1.35802468"},
      {"123.45", '*', "0.01", "1.2345"},
      // Zero and empty.
      {"0", '*', "5", "0"},          {"", '*', "5", "<empty>"},
      {"5", '*', "0", "0"},          {"5", '*', "", "<empty>"},
      // Integer room: the exponent check before and after the product.
      {"1000000000000000", '*', "1000000000000000", "<empty>"},
      {"100000000000000", '*', "1000000000000000", "100000000000000000000000000000"},
      {"500000000000000", '*', "2000000000000000", "<empty>"},
      {"300000000000000", '*', "3000000000000000", "900000000000000000000000000000"},
  };
  for (const ArithmeticRow& r : rows) CheckArithmetic(r);
  EXPECT_EQ(Text(Decimal("1.5") * 4), "6");
  EXPECT_EQ(Text(Decimal("1.5") * Decimal("-2")), "-3");
  // Multiplying a zero receiver leaves it as it was, its precision included.
  Decimal zero = Read("0", 10, 2);
  // Unlike Add, Multiply does not take over the operand's precision when the receiver is zero.
  zero.Multiply(Read("5", 50, 25));
  EXPECT_EQ(Hex(zero), "6F");
  EXPECT_EQ(zero.GetPrecision(), 10);
}

TEST(DecimalTest, Divide) {
  // Quotients are rounded at the eighth fraction place, halves up: 0.00000001 by 2 is half a unit
  // there and becomes a whole one, while by 3 it falls to zero. The receiver is looked at before
  // the divisor, which is why zero divided by zero stays zero. A quotient of 31 integer digits
  // overflows, as when the 30-digit number is divided by 0.1.
  const ArithmeticRow rows[] = {
      {"6", '/', "3", "2"},            {"2", '/', "3", "0.66666667"},
      {"1", '/', "7", "0.14285714"},   {"-1", '/', "4", "-0.25"},
      {"1", '/', "-4", "-0.25"},       {"-1", '/', "-4", "0.25"},
      {"10", '/', "4", "2.5"},         {"100", '/', "0.5", "200"},
      {"1", '/', "0.00000001", "100000000"}, {"9.99", '/', "0.001", "9990"},
      {"0.00000001", '/', "2", "0.00000001"}, {"0.00000001", '/', "3", "0"},
      {"0.00000001", '/', "100000", "0"},     {"1", '/', "3", "0.33333333"},
      {"2", '/', "0.3", "6.66666667"},
      // Zero or empty receivers are unchanged, even by a zero divisor.
      {"0", '/', "3", "0"},            {"", '/', "3", "<empty>"},
      {"0", '/', "0", "0"},            {"", '/', "", "<empty>"},
      // Division by zero or empty with 30 digits of room.
      {"5", '/', "0", "<empty>"},      {"5", '/', "", "<empty>"},
      // Integer room.
      {"100000000000000000000000000000", '/', "0.1", "<empty>"},
      {"10000000000000000000000000000", '/', "0.1", "100000000000000000000000000000"},
  };
  for (const ArithmeticRow& r : rows) CheckArithmetic(r);

  // At scale 2 the same rule shows with short numbers: 1 by 8 is 0.125 and becomes 0.13, 1 by 200
  // is 0.005 and becomes 0.01, and 1 by 300 drops to zero.
  const ArithmeticRow scaleTwo[] = {
      {"2", '/', "3", "0.67"}, {"1", '/', "8", "0.13"}, {"-1", '/', "8", "-0.13"},
      {"1", '/', "300", "0"},  {"1", '/', "200", "0.01"},
  };
  for (const ArithmeticRow& r : scaleTwo) CheckArithmetic(r, 10, 2);

  // Fifty integer digits of room: division by zero gives fifty 9s.
  for (const char* divisor : {"0", ""}) {
    Decimal a = Read("5", 50, 0);
    a.Divide(Read(divisor, 50, 0));
    EXPECT_EQ(Text(a), std::string(50, '9'));
  }
}

TEST(DecimalTest, BinaryOperatorsKeepLeftPrecisionAndScale) {
  const Decimal left = Read("2", 10, 2);
  const Decimal right = Read("3", 38, 8);
  // The operator works on a copy of the left side, so the quotient is rounded to the left scale of
  // 2 although the right side has 8.
  const Decimal quotient = left / right;
  EXPECT_EQ(Text(quotient), "0.67");
  EXPECT_EQ(quotient.GetPrecision(), 10);
  EXPECT_EQ(Text(left + right), "5");
  EXPECT_EQ(Text(left - right), "-1");
  EXPECT_EQ(Text(left * right), "6");
  EXPECT_EQ(Text(left), "2");  // operands untouched
}

TEST(DecimalTest, Decrement) {
  Decimal a("5");
  // The return value is the number before the step, as with a postfix decrement; the object itself
  // holds the new value. The step may cross zero, so 0.5 becomes -0.5.
  const Decimal before = a.Decrement();
  EXPECT_EQ(Text(before), "5");
  EXPECT_EQ(Text(a), "4");
  Decimal b("0.5");
  b.Decrement();
  EXPECT_EQ(Text(b), "-0.5");
  Decimal zero("0");
  const Decimal zeroBefore = zero.Decrement();
  EXPECT_EQ(Text(zeroBefore), "0");
  EXPECT_EQ(Text(zero), "-1");
}

TEST(DecimalTest, PackedAccessAndCopies) {
  Decimal a("123.45");
  Decimal b;
  b.SetPacked(a.GetPacked());
  EXPECT_EQ(Text(b), "123.45");
  EXPECT_EQ(a.Compare(b), 0);

  Decimal c = Read("1.5", 50, 25);
  Decimal d;
  // Assigning another Decimal takes its precision and scale along, so the default 38 and 8 of the
  // receiver are lost.
  d.Assign(c);
  EXPECT_EQ(d.GetPrecision(), 50);
  EXPECT_EQ(d.GetScale(), 25);
  EXPECT_EQ(Text(d), "1.5");

  // A text assignment keeps precision and scale.
  c.Assign(TextPiece("7"));
  EXPECT_EQ(c.GetPrecision(), 50);
  EXPECT_EQ(Text(c), "7");

  // Garbage set without checks is read without crashing.
  Decimal junk;
  // The first byte, p, is 70, the lead byte of a positive number, so the value does not give
  // itself away at once. 7F would stand for the digit pair 117, beyond 99. The length is passed
  // explicitly, and no result is asserted after this point: each call only has to return.
  junk.SetPacked(ZUVString("p\x01\x7F\x80", 4));
  (void)junk.ToText();
  junk.Add(Decimal("1"));
  junk.Multiply(Decimal("3"));
  junk.Divide(Decimal("7"));
  junk.Round(2);
}

}  // namespace
}  // namespace zuv
