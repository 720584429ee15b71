/*
 * Turns ODBC failures into text for a Database and keeps the rule for which SQLSTATEs mean a lost
 * connection. ReportODBCFailure first records a general line, then lets the driver's own words
 * replace it as error text when the statement has a record. Records belong to the last call on a
 * handle, so they must be read before the handle is used again or freed.
 */
#include "database/odbc_diagnostics.h"

#include "database/database.h"

namespace zuv {

ZUVString ODBCDiagnostic::Describe() const {
  if (IsEmpty()) return ZUVString();
  ZUVString text{TextPiece(state)};
  if (!message.empty()) {
    if (!text.IsEmpty()) text += " ";
    text += TextPiece(message);
  }
  return text;
}

ODBCDiagnostic ReadODBCDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
  ODBCDiagnostic diagnostic;
  if (handle == SQL_NULL_HANDLE) return diagnostic;
  SQLCHAR state[6] = {0};
  SQLCHAR message[1025] = {0};
  SQLINTEGER nativeError = 0;
  SQLSMALLINT length = 0;
  // One byte less than the array is offered, so the last zero stays and the text is terminated; a
  // message cut short still counts as success.
  const SQLRETURN rc =
      SQLGetDiagRec(handleType, handle, 1, state, &nativeError, message, sizeof message - 1, &length);
  if (!SQL_SUCCEEDED(rc)) return diagnostic;
  diagnostic.state.assign(reinterpret_cast<const char*>(state));
  diagnostic.message.assign(reinterpret_cast<const char*>(message));
  while (!diagnostic.message.empty() &&
         (diagnostic.message.back() == '\n' || diagnostic.message.back() == '\r' || diagnostic.message.back() == ' ')) {
    diagnostic.message.pop_back();
  }
  return diagnostic;
}

bool IsConnectionLostState(const std::string& state) {
  if (state.size() != 5) return false;
  // 08xxx: connection exceptions; 57P01..57P03: the server shut down or is
  // starting; HY000 with a lost socket is caught by the dead-connection check.
  return state.compare(0, 2, "08") == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

ResultCode ReportODBCFailure(Database& db, SQLRETURN rc, TextPiece description, TextPiece operation,
                             TextPiece statement, SQLHSTMT statementHandle, ODBCDiagnostic* diagnostic) {
  ZUVString line("ODBC: (");
  line += ZUVString::FromSigned(rc);
  line += ") ";
  line += description;
  if (!operation.empty()) {
    line += "  Function: ";
    line += operation;
  }
  if (!statement.empty()) {
    line += "  SQL: ";
    line += statement;
  }
  db.LogError(line);
  db.SetErrorText(line);
  // Without a statement there is no record to read, and *diagnostic keeps what the caller had in
  // it.
  if (statementHandle == SQL_NULL_HSTMT) return kMODr;
  const ODBCDiagnostic record = ReadODBCDiagnostic(SQL_HANDLE_STMT, statementHandle);
  if (diagnostic != nullptr) *diagnostic = record;
  const ZUVString text = record.Describe();
  if (!text.IsEmpty()) {
    db.SetErrorText(text);
    ZUVString second("ODBC: (");
    second += operation;
    second += ") ";
    second += text;
    db.LogError(second);
  }
  return kMODr;
}

SQLRETURN ODBCStatementHandle::Allocate(SQLHDBC connection) {
  // A handle still held is freed first, since the allocation overwrites handle_.
  Free();
  return SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_);
}

void ODBCStatementHandle::Free() {
  if (handle_ != SQL_NULL_HSTMT) {
    SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    // Cleared so that the destructor or a second Free does not free it again.
    handle_ = SQL_NULL_HSTMT;
  }
}

}  // namespace zuv
