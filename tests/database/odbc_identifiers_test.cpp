// Names and values in SQL text: which names are written bare and which are
// quoted, names that cannot be written, catalog patterns, LIKE escapes and
// the strict parsing of search values.
#include <gtest/gtest.h>
#include <sqlext.h>

#include "database/field_types.h"
#include "database/odbc_identifiers.h"
#include "database/odbc_values.h"

namespace zuv {
namespace {

// The escape is a single backslash. The keywords are in capitals, so the cases "select" and
// "Order" below also show that keywords match in any letter case.
ODBCDataSource Source(const char* quote, SQLUSMALLINT identifierCase) {
  ODBCDataSource source;
  source.identifierQuote = quote;
  source.identifierCase = identifierCase;
  source.searchPatternEscape = "\\";
  source.keywords = {"SELECT", "ORDER", "USER"};
  return source;
}

// A refusal becomes the marker "<refused>", so one table of expected texts covers both outcomes
// and the contents of sql after a failed call are never looked at.
std::string Quoted(const char* name, const ODBCDataSource& source) {
  ZUVString sql;
  if (!QuoteODBCIdentifier(name, source, &sql)) return "<refused>";
  return sql.ToStdString();
}

// Each name is judged together with its source. "People" stays bare where case is kept but is
// quoted under SQL_IC_LOWER, and "a`b" can be quoted with double quotes but not with backticks.
// Having a quote character is not enough: "a b" is refused even so. The rows hold references to
// the four sources, which must therefore outlive the table.
TEST(ODBCIdentifiersTest, PlainNamesStayBareOthersAreQuoted) {
  const ODBCDataSource folding = Source("\"", SQL_IC_LOWER);
  const ODBCDataSource mixed = Source("\"", SQL_IC_MIXED);
  const ODBCDataSource noQuotes = Source("", SQL_IC_MIXED);
  const ODBCDataSource backtick = Source("`", SQL_IC_MIXED);
  const struct {
    const char* name;
    const ODBCDataSource& source;
    const char* sql;
  } cases[] = {
      {"people", folding, "people"},
      {"People", folding, "\"People\""},  // the driver would fold it
      {"People", mixed, "People"},
      {"select", mixed, "\"select\""},     // a keyword
      {"Order", mixed, "\"Order\""},
      {"_x1", mixed, "_x1"},
      {"1abc", mixed, "\"1abc\""},         // starts with a digit
      {"a[b]", mixed, "\"a[b]\""},
      {"a`b", mixed, "\"a`b\""},
      {"a`b", backtick, "<refused>"},      // the quote inside the name
      {"ab^c", backtick, "`ab^c`"},
      {"a b", mixed, "<refused>"},         // not a normalised name
      {"a\"b", mixed, "<refused>"},
      {"a;b", mixed, "<refused>"},
      {"", mixed, "<refused>"},
      {"select", noQuotes, "<refused>"},   // needs quotes the driver lacks
      {"plain", noQuotes, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.name, c.source), c.sql) << c.name;
}

// The escape character needs escaping as well as the two wildcards: a_b%c\d becomes a\_b\%c\\d.
TEST(ODBCIdentifiersTest, CatalogPatternsEscapeTheirWildcards) {
  const ODBCDataSource source = Source("\"", SQL_IC_MIXED);
  EXPECT_EQ(ODBCCatalogPattern("a_b%c\\d", source).ToStdString(), "a\\_b\\%c\\\\d");
  EXPECT_EQ(ODBCCatalogPattern("plain", source).ToStdString(), "plain");
}

TEST(ODBCValuesTest, LikeEscapesAndStrictNumbers) {
  // LIKE text takes "!" as its escape whatever the data source, and a "!" in the text is doubled.
  EXPECT_EQ(EscapeLikeText("50%_off!"), "50!%!_off!!");
  // The three columns nest: whatever passes as integer also passes as decimal, and every decimal
  // as real. 2147483648 is one above the largest int32_t, so only the integer column fails. " 1",
  // "0x10" and "inf" are forms strtod would accept, so they pin down that the parser is stricter.
  const struct {
    const char* text;
    bool integer, decimal, real;
  } cases[] = {
      {"12", true, true, true},          {"-7", true, true, true},
      {"+3", true, true, true},          {"2147483648", false, true, true},
      {"1.5", false, true, true},        {"1e3", false, false, true},
      {"1 OR 1=1", false, false, false}, {"1;", false, false, false},
      {"", false, false, false},         {" 1", false, false, false},
      {"0x10", false, false, false},     {"inf", false, false, false},
      {"1.2.3", false, false, false},    {"-", false, false, false},
  };
  for (const auto& c : cases) {
    int32_t integer = 0;
    double real = 0;
    EXPECT_EQ(ParseStrictInteger(c.text, &integer), c.integer) << c.text;
    EXPECT_EQ(IsStrictDecimal(c.text), c.decimal) << c.text;
    EXPECT_EQ(ParseStrictReal(c.text, &real), c.real) << c.text;
  }
  bool truth = false;
  EXPECT_TRUE(ParseStrictTruth("yes", &truth) && truth);
  // truth is still true from the call before, so this also proves that "F" writes false instead of
  // leaving the output alone.
  EXPECT_TRUE(ParseStrictTruth("F", &truth) && !truth);
  EXPECT_FALSE(ParseStrictTruth("1 OR 1=1", &truth));
  ODBCValue value;
  // ASSERT ends the test when a conversion fails, because the fields of value checked next would
  // mean nothing.
  ASSERT_TRUE(ODBCValueOfText(kTypeSQLInteger, "42", &value));
  EXPECT_EQ(value.cType, SQL_C_SLONG);
  EXPECT_EQ(value.integer, 42);
  // Numerics stay text, which avoids rounding, and lose trailing zeros of the fraction.
  ASSERT_TRUE(ODBCValueOfText(kTypeSQLNumeric, "3.250", &value));
  EXPECT_EQ(value.text, "3.25");
  EXPECT_FALSE(ODBCValueOfText(kTypeSQLBigInt, "3.5", &value));
  EXPECT_FALSE(ODBCValueOfText(kTypeSQLDateTime, "2020-01-01", &value));
  // The apostrophe comes back single: the conversion does no SQL quoting.
  ASSERT_TRUE(ODBCValueOfText(kTypeSQLVarChar, "it's", &value));
  EXPECT_EQ(value.text, "it's");
}

}  // namespace
}  // namespace zuv
