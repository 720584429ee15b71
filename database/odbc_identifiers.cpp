/*
 * Decides how a name enters SQL text: bare, between the driver's quotes, or not at all.
 * QuoteODBCIdentifier makes its checks before the first append, so a refusal leaves *sql
 * untouched. ODBCCatalogPattern serves catalog calls instead, where a name is matched as a
 * pattern.
 */
#include "database/odbc_identifiers.h"

#include <sqlext.h>

namespace zuv {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The kept characters of normalised names.
bool IsKept(char c) { return IsDigit(c) || (c >= 'A' && c <= 'z'); }

bool IsPlainIdentifier(std::string_view name, const ODBCDataSource& source) {
  if (name.empty() || !(IsLetter(name[0]) || name[0] == '_')) return false;
  bool upper = false, lower = false;
  std::string word;
  word.reserve(name.size());
  for (char c : name) {
    if (!(IsLetter(c) || IsDigit(c) || c == '_')) return false;
    if (c >= 'A' && c <= 'Z') upper = true;
    if (c >= 'a' && c <= 'z') lower = true;
    word.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  }
  if (source.identifierCase == SQL_IC_LOWER && upper) return false;
  // Under SQL_IC_UPPER "Order1" has lower-case letters, so it is not plain and needs quotes.
  if (source.identifierCase == SQL_IC_UPPER && lower) return false;
  return source.keywords.count(word) == 0;
}

}  // namespace

bool QuoteODBCIdentifier(TextPiece name, const ODBCDataSource& source, ZUVString* sql) {
  const std::string_view text = name.view();
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsKept(c)) return false;
  }
  if (IsPlainIdentifier(text, source)) {
    sql->Append(name);
    return true;
  }
  const std::string& quote = source.identifierQuote;
  // A quote inside the name would end it early; such a name is refused, not doubled.
  if (quote.empty() || text.find(quote) != std::string_view::npos) return false;
  sql->Append(TextPiece(quote));
  sql->Append(name);
  sql->Append(TextPiece(quote));
  return true;
}

ZUVString ODBCCatalogPattern(TextPiece name, const ODBCDataSource& source) {
  const std::string& escape = source.searchPatternEscape;
  ZUVString pattern;
  pattern.Reserve(name.size() * 2);
  for (char c : name.view()) {
    const bool special = c == '_' || c == '%' || (!escape.empty() && escape.size() == 1 && c == escape[0]);
    // With the escape "\", "A_B" becomes "A\_B"; with an empty escape the name passes unchanged.
    if (special && !escape.empty()) pattern += TextPiece(escape);
    pattern += TextPiece(&c, 1);
  }
  return pattern;
}

}  // namespace zuv
