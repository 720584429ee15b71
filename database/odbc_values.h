// Values bound to the `?` markers of an ODBC statement: each keeps its bytes
// and length indicator for as long as the statement may read them, so a
// statement text never holds a value. Conversions from the record buffer's
// fields and strict parsing of search values into the column's type. Pure
// values; used by the thread that uses the statement.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result_code.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class Field;

struct ODBCValue {
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 1;
  SQLSMALLINT digits = 0;
  std::string text;
  int32_t integer = 0;
  double real = 0.0;
  unsigned char bit = 0;
  SQLLEN indicator = 0;

  static ODBCValue Text(std::string text, SQLSMALLINT sqlType);
  static ODBCValue Integer(int32_t value, SQLSMALLINT sqlType);
  static ODBCValue Real(double value);
  static ODBCValue Bit(bool value);
  // A decimal text for a NUMERIC or BIGINT column.
  static ODBCValue Number(std::string text, SQLSMALLINT sqlType);
};

using ODBCValues = std::vector<ODBCValue>;

// Binds every value to the marker of its position (from 1).
// REQUIRES: values outlives the statement's use of them and is not resized.
SQLRETURN BindODBCValues(SQLHSTMT statement, ODBCValues& values);

// The value a field of the record buffer holds, typed for its column.
ODBCValue ODBCValueOfField(const Field& field);

// Strict texts of numbers: an optional sign and digits within the signed
// 32-bit range; a decimal number (digits with at most one point); a
// floating-point number (decimal, optional exponent, finite).
bool ParseStrictInteger(TextPiece text, int32_t* value);
bool IsStrictDecimal(TextPiece text);
bool ParseStrictReal(TextPiece text, double* value);
// The truth words of searches: T, TRUE, 1, Y, YES and F, FALSE, 0, N, NO.
bool ParseStrictTruth(TextPiece text, bool* value);

// A search or ID value given as text, converted to the column's type of the
// field (its type code); false when the text is not a value of that type.
bool ODBCValueOfText(uint32_t typeCode, TextPiece text, ODBCValue* value);

// The text with the LIKE escape "!" put before "!", "%" and "_".
std::string EscapeLikeText(TextPiece text);

}  // namespace zuv
