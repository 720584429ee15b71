/*
 * Turns fields and text into statement parameters. ODBCValueOfField converts a field,
 * ODBCValueOfText parses text for a column type, and both build ODBCValue objects that
 * BindODBCValues hands to the driver by address. The values must therefore stay alive, unmoved and
 * unchanged until the statement has run. The strict parsers accept a whole text or nothing, and
 * those with an output write it only on success.
 */
#include "database/odbc_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "database/field.h"
#include "database/field_types.h"
#include "database/odbc_data_source.h"
#include "support/decimal.h"

namespace zuv {

ODBCValue ODBCValue::Text(std::string text, SQLSMALLINT sqlType) {
  ODBCValue value;
  value.cType = SQL_C_CHAR;
  value.sqlType = sqlType;
  value.text = std::move(text);
  // ODBC drivers may reject a character parameter of column size 0, so empty text declares 1; the
  // indicator still carries the real length 0.
  value.columnSize = value.text.empty() ? 1 : value.text.size();
  return value;
}

ODBCValue ODBCValue::Integer(int32_t number, SQLSMALLINT sqlType) {
  ODBCValue value;
  value.cType = SQL_C_SLONG;
  value.sqlType = sqlType;
  value.integer = number;
  value.columnSize = 10;
  return value;
}

ODBCValue ODBCValue::Real(double number) {
  ODBCValue value;
  value.cType = SQL_C_DOUBLE;
  value.sqlType = SQL_DOUBLE;
  value.real = number;
  value.columnSize = 15;
  return value;
}

ODBCValue ODBCValue::Bit(bool truth) {
  ODBCValue value;
  value.cType = SQL_C_BIT;
  value.sqlType = SQL_BIT;
  value.bit = truth ? 1 : 0;
  value.columnSize = 1;
  return value;
}

ODBCValue ODBCValue::Number(std::string text, SQLSMALLINT sqlType) {
  ODBCValue value;
  value.cType = SQL_C_CHAR;
  value.sqlType = sqlType;
  // Only digits are counted, not the sign or the point: "-12.50" gives column size 4 and 2 decimal
  // places.
  SQLULEN digits = 0, fraction = 0;
  bool afterPoint = false;
  for (char c : text) {
    if (c == '.') afterPoint = true;
    if (c >= '0' && c <= '9') {
      ++digits;
      if (afterPoint) ++fraction;
    }
  }
  value.text = std::move(text);
  value.columnSize = digits == 0 ? 1 : digits;
  value.digits = SQLSMALLINT(fraction);
  return value;
}

SQLRETURN BindODBCValues(SQLHSTMT statement, ODBCValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    ODBCValue& value = values[i];
    SQLPOINTER data;
    SQLLEN length = 0;
    switch (value.cType) {
      case SQL_C_SLONG:
        data = &value.integer;
        break;
      case SQL_C_DOUBLE:
        data = &value.real;
        break;
      case SQL_C_BIT:
        data = &value.bit;
        break;
      default:
        data = value.text.data();
        length = SQLLEN(value.text.size());
        break;
    }
    // The driver reads data and indicator through these pointers at execution, not now. Text
    // carries its byte count, so no terminator is needed; for the fixed-size C types 0 only says
    // that the value is not NULL.
    value.indicator = value.cType == SQL_C_CHAR ? SQLLEN(value.text.size()) : 0;
    // Parameters are numbered from 1. A failure returns at once and leaves the earlier ones bound.
    const SQLRETURN rc = SQLBindParameter(statement, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, value.cType,
                                          value.sqlType, value.columnSize, value.digits, data, length,
                                          &value.indicator);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

ODBCValue ODBCValueOfField(const Field& field) {
  const uint32_t code = TypeCodeOf(field.GetDescriptor());
  const SQLSMALLINT sqlType = SQLSMALLINT(SQLTypeOfTypeCode(code));
  switch (field.GetKind()) {
    case FieldKind::kBoolean:
      return ODBCValue::Bit(static_cast<const BooleanField&>(field).GetValue());
    case FieldKind::kInteger:
      return ODBCValue::Integer(static_cast<const IntegerField&>(field).GetValue(), sqlType);
    case FieldKind::kUInteger:
      // Sent as digits with type BIGINT, since a value above 2147483647 does not fit the int32_t
      // that Integer takes.
      return ODBCValue::Number(std::to_string(static_cast<const UIntegerField&>(field).GetValue()), SQL_BIGINT);
    case FieldKind::kFloat:
      return ODBCValue::Real(static_cast<const FloatField&>(field).GetValue());
    case FieldKind::kNumber: {
      ZUVString text = static_cast<const NumberField&>(field).GetValue().ToText();
      // An empty number goes out as 0, not as NULL or as text without digits.
      if (text.IsEmpty()) text = "0";
      return ODBCValue::Number(text.ToStdString(), sqlType);
    }
    case FieldKind::kText:
    case FieldKind::kLongText:
      return ODBCValue::Text(static_cast<const TextField&>(field).GetValue().ToStdString(), sqlType);
    case FieldKind::kNone:
      break;
  }
  return ODBCValue::Text(std::string(), SQL_VARCHAR);
}

bool ParseStrictInteger(TextPiece text, int32_t* value) {
  const std::string_view s = text.view();
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // One to ten digits after the sign, leading zeros included. Ten digits cannot overflow the
  // int64_t, so the range check below sees the true number: "2147483648" passes here and fails
  // there, while "-2147483648" is accepted.
  if (i == s.size() || s.size() - i > 10) return false;
  int64_t number = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    number = number * 10 + (s[i] - '0');
  }
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *value = int32_t(number);
  return true;
}

bool IsStrictDecimal(TextPiece text) {
  const std::string_view s = text.view();
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    // One point may stand anywhere, so "5." and ".5" pass, while a lone "." fails at the digit
    // count.
    if (s[i] == '.' && !point) {
      point = true;
    } else if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && digits <= 75;
}

bool ParseStrictReal(TextPiece text, double* value) {
  const std::string_view s = text.view();
  if (s.empty() || s.size() > 64) return false;
  // Keeps out forms that strtod itself would take: leading spaces, hexadecimal, "inf" and "nan".
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
  }
  const std::string copy(s);
  char* end = nullptr;
  errno = 0;
  const double number = std::strtod(copy.c_str(), &end);
  // strtod must use up the whole copy, so "1e" and "1-2" fail; "1e400" sets ERANGE and fails too.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(number)) return false;
  *value = number;
  return true;
}

bool ParseStrictTruth(TextPiece text, bool* value) {
  const ZUVString word(text);
  // Only the listed words count, in any letter case; other text such as "2" is refused, not taken
  // as false.
  for (const char* truth : {"T", "TRUE", "1", "Y", "YES"}) {
    if (word.EqualsIgnoreCase(truth)) {
      *value = true;
      return true;
    }
  }
  for (const char* falsehood : {"F", "FALSE", "0", "N", "NO"}) {
    if (word.EqualsIgnoreCase(falsehood)) {
      *value = false;
      return true;
    }
  }
  return false;
}

bool ODBCValueOfText(uint32_t typeCode, TextPiece text, ODBCValue* value) {
  const SQLSMALLINT sqlType = SQLSMALLINT(SQLTypeOfTypeCode(typeCode));
  switch (KindOfTypeCode(typeCode)) {
    case FieldKind::kBoolean: {
      bool truth = false;
      if (!ParseStrictTruth(text, &truth)) return false;
      *value = ODBCValue::Bit(truth);
      return true;
    }
    case FieldKind::kInteger: {
      int32_t number = 0;
      if (!ParseStrictInteger(text, &number)) return false;
      *value = ODBCValue::Integer(number, sqlType);
      return true;
    }
    case FieldKind::kFloat: {
      double number = 0.0;
      if (!ParseStrictReal(text, &number)) return false;
      *value = ODBCValue::Real(number);
      return true;
    }
    case FieldKind::kNumber: {
      // Stops text such as "1e5" before Decimal sees it.
      if (!IsStrictDecimal(text)) return false;
      Decimal number(75, 25);
      number.Assign(text);
      ZUVString written = number.ToText();
      if (written.IsEmpty()) return false;
      if (typeCode == kTypeSQLBigInt) {
        // Looks at the text Decimal wrote, not at the input; a point there refuses the value
        // instead of rounding it.
        for (char c : written.View()) {
          if (c == '.') return false;  // a BIGINT has no places
        }
      }
      *value = ODBCValue::Number(written.ToStdString(), sqlType);
      return true;
    }
    case FieldKind::kText:
    case FieldKind::kLongText:
      *value = ODBCValue::Text(std::string(text.view()), sqlType);
      return true;
    default:
      return false;
  }
}

std::string EscapeLikeText(TextPiece text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text.view()) {
    // Meant for a LIKE whose statement names '!' as its escape: "50%_a!" becomes "50!%!_a!!". The
    // '!' itself is doubled, or it would act on the character after it.
    if (c == '!' || c == '%' || c == '_') escaped.push_back('!');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace zuv
