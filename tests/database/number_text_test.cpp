// The export's number text from the packed form against Decimal::ToText,
// over chosen values and over arbitrary packed bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "database/number_text.h"
#include "database/sortable_number.h"
#include "support/decimal.h"

namespace zuv::testing {
namespace {

// Compares the export's two direct number writers with the text that Decimal gives for the same
// value. Appended and AppendedSortable start from a line that already holds x and a tab, so a
// writer that replaced the line would be caught; Expected builds the reference by loading the
// packed bytes into a Decimal. The tests feed chosen values first, then random bytes, which need
// not form a proper number.
std::string Appended(const ZUVString& packed) {
  ZUVString line("x\t");
  AppendNumberText(packed, &line);
  return line.ToStdString();
}

std::string AppendedSortable(const ZUVString& sortable) {
  ZUVString line("x\t");
  AppendSortableNumberText(sortable, &line);
  return line.ToStdString();
}

std::string Expected(const ZUVString& packed) {
  Decimal value;
  value.SetPacked(packed);
  return "x\t" + value.ToText().ToStdString();
}

TEST(NumberTextTest, ChosenValuesGiveTheDecimalText) {
  struct Case {
    int32_t precision, scale;
    const char* text;
  };
  const Case cases[] = {
      {50, 2, "0"},          {50, 2, "1.5"},        {50, 2, "-0.25"},   {50, 2, "20"},
      {50, 2, "100000.99"},  {50, 0, "12345678901234567890"},          {50, 25, "0.0000000000000000000000001"},
      {50, 25, "-3.1415926535897932384626433"}, {50, 3, "1000"},       {50, 3, "-0.001"},
      {75, 25, "99999999999999999999999999999999999999999999999999.5"}, {50, 2, ""},
      {100, 0, "1000000000000000000000000000000000000000000000000000"},
      {50, 4, "7.0500"},     {50, 2, "-0"},         {50, 2, "0.10"},    {50, 10, "123.0000000001"},
  };
  for (const Case& c : cases) {
    Decimal value(c.precision, c.scale);
    value.Assign(TextPiece(c.text));
    // The expected text comes from the value and not from c.text, so spellings such as 7.0500 or
    // -0 need not survive as written.
    EXPECT_EQ(Appended(value.GetPacked()), "x\t" + value.ToText().ToStdString()) << c.text;
    EXPECT_EQ(AppendedSortable(SortableFromPacked(value.GetPacked())), "x\t" + value.ToText().ToStdString())
        << c.text;
  }
}

TEST(NumberTextTest, ArbitraryPackedBytesGiveTheDecimalText) {
  // The fixed seed gives the same bytes in each run, so the round number printed on failure leads
  // back to the same input.
  std::mt19937 random(7);
  // q is not one of the three markers, so about a quarter of the inputs start with an unknown one.
  const char markers[] = {Decimal::kPositiveMarker, Decimal::kNegativeMarker, Decimal::kZeroMarker, 'q'};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(1, markers[random() % 4]);
    const uint32_t length = random() % 40;
    for (uint32_t i = 0; i < length; ++i) bytes.push_back(char(random() % 256));
    const ZUVString packed(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(Appended(packed), Expected(packed)) << round;
  }
  // Arbitrary stored forms, as a damaged record may hold them.
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(1, markers[random() % 4]);
    // A stored form gets two leading marker bytes before 0 to 69 random ones, where the packed
    // form above had one.
    bytes.push_back(markers[random() % 4]);
    const uint32_t length = random() % 70;
    for (uint32_t i = 0; i < length; ++i) bytes.push_back(char(random() % 256));
    const ZUVString sortable(bytes.data(), uint32_t(bytes.size()));
    ASSERT_EQ(AppendedSortable(sortable), Expected(PackedFromSortable(sortable))) << round;
  }
  EXPECT_EQ(AppendedSortable(ZUVString()), Expected(PackedFromSortable(ZUVString())));
  // Longer than the stack buffers take, and the empty form.
  const std::string longer = std::string(1, Decimal::kPositiveMarker) + std::string(200, char(30));
  EXPECT_EQ(Appended(ZUVString(longer.data(), uint32_t(longer.size()))),
            Expected(ZUVString(longer.data(), uint32_t(longer.size()))));
  EXPECT_EQ(Appended(ZUVString()), "x\t");
}

}  // namespace
}  // namespace zuv::testing
