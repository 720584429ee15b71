// ODBC diagnostics: the first diagnostic record of a handle, the failure
// texts and log lines of ODBC operations on a Database, and the statement
// handle a single operation owns. Used by the thread that uses the handle.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "core/result_code.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class Database;

// The first diagnostic record of a handle; empty texts when there is none.
struct ODBCDiagnostic {
  std::string state;    // the five-character SQLSTATE
  std::string message;  // at most 1024 bytes
  bool IsEmpty() const { return state.empty() && message.empty(); }
  // "SQLSTATE message", or the empty text.
  ZUVString Describe() const;
};
ODBCDiagnostic ReadODBCDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle);

// An SQLSTATE that tells the connection is gone (class 08, server shut down).
bool IsConnectionLostState(const std::string& state);

// Records an ODBC failure on db: the line "ODBC: (" + rc + ") " +
// description, "  Function: " + operation and "  SQL: " + statement when
// known, logged at level Error; then, with a statement handle, its first
// diagnostic becomes the error text (SQLSTATE and message) and is logged as
// "ODBC: (" + operation + ") " + that text. Without one the first line is the
// error text. Answers 'MODr'; *diagnostic (when given) gets the record.
ResultCode ReportODBCFailure(Database& db, SQLRETURN rc, TextPiece description, TextPiece operation,
                             TextPiece statement, SQLHSTMT statementHandle,
                             ODBCDiagnostic* diagnostic = nullptr);

// A statement handle freed when it goes out of scope.
class ODBCStatementHandle {
 public:
  ODBCStatementHandle() = default;
  ~ODBCStatementHandle() { Free(); }
  ODBCStatementHandle(const ODBCStatementHandle&) = delete;
  ODBCStatementHandle& operator=(const ODBCStatementHandle&) = delete;

  // Allocates on the connection; the return code of the allocation.
  SQLRETURN Allocate(SQLHDBC connection);
  void Free();
  SQLHSTMT Get() const { return handle_; }
  // Takes a handle to free; gives the handle up (not freed).
  void Adopt(SQLHSTMT handle) {
    Free();
    handle_ = handle;
  }
  SQLHSTMT Release() {
    SQLHSTMT handle = handle_;
    handle_ = SQL_NULL_HSTMT;
    return handle;
  }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

}  // namespace zuv
