// ODBCBackEnd: the back end of a Database that is a table of an ODBC data
// source. Every operation is one SQL statement (or a catalog call) on the
// session's connection; values never enter the statement text: they are
// bound to `?` markers in the column's type, and table and field names are
// checked and quoted (odbc_identifiers.h). The Database's own statement
// holds the cursor of the last search and goes back to its connection for
// the next Database when this one ends; other operations use a statement of
// their own. Failures leave the driver's SQLSTATE and message in the error
// text and tell the session, which checks whether the connection is gone.
// One object per Database, used by the thread that uses that Database.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "database/database_back_end.h"
#include "database/odbc_catalog_cache.h"
#include "database/odbc_diagnostics.h"
#include "database/odbc_values.h"

namespace zuv {

class Field;
class ODBCSession;

// Statement cursor word bits above the cursor type.
constexpr uint32_t kCursorFetchNext = 0x10000000;
constexpr uint32_t kCursorFetchAbsolute = 0x20000000;
constexpr uint32_t kCursorFetchRelative = 0x40000000;

// The longest text read from one column; longer texts are cut there.
constexpr uint32_t kMaxODBCTextLength = 16u << 20;

class ODBCBackEnd : public DatabaseBackEnd {
 public:
  // REQUIRES: session outlives the back end.
  explicit ODBCBackEnd(ODBCSession* session);
  ODBCBackEnd(const ODBCBackEnd&) = delete;
  ODBCBackEnd& operator=(const ODBCBackEnd&) = delete;
  ~ODBCBackEnd() override;

  bool IsODBC() const override { return true; }
  ResultCode OpenDatabase(Database& db, uint16_t mode) override;
  ResultCode CloseDatabase(Database& db) override;
  ResultCode AddField(Database& db, const ZUVString& name, FieldDescriptor descriptor) override;
  ResultCode DeleteField(Database& db, const ZUVString& name) override;
  ResultCode AddNewRecord(Database& db) override;
  ResultCode UpdateRecord(Database& db) override;
  ResultCode DeleteRecordByID(Database& db, const void* id, uint32_t size, uint32_t bufferType) override;
  ResultCode DeleteAllRecords(Database& db) override;
  uint32_t GetRecordCount(Database& db) override;
  ResultCode ExecuteSearch(Database& db, const ParsedSearch& search) override;
  ResultCode ClearSearch(Database& db) override;
  uint32_t GetResultCount(Database& db) override;
  ResultCode Move(Database& db, RecordMove move) override;
  ResultCode MoveToRecord(Database& db, const void* id, uint32_t size, uint32_t bufferType) override;
  ResultCode Jump(Database& db, uint32_t count) override;
  ResultCode SetLockStatus(Database& db, uint16_t lockType) override;
  ResultCode ForEachExportRecord(Database& db, const std::function<void()>& onRecord) override;

  // The search state: the WHERE part and the whole statement of the last
  // search, with `?` where its values go, and the values.
  const ZUVString& GetWhereClause() const { return where_; }
  const ZUVString& GetSearchStatement() const { return searchStatement_; }
  const ODBCValues& GetSearchValues() const { return searchValues_; }
  // The statement cursor word (cursor type, fetch bits).
  uint32_t GetCursorWord() const { return cursorWord_; }
  // Chooses the Database's cursor as if the driver offered only the cursor
  // capabilities caps (forward-only: 0x3000; static relative-only: 0x000B).
  // REQUIRES: called before the first operation; caps within the driver's.
  void ForceCursorCapabilities(uint32_t caps) {
    forcedCapabilities_ = caps;
    forceCapabilities_ = true;
  }

 private:
  // The Database's own statement, allocated with its cursor type on first use.
  ResultCode EnsureStatement(Database& db);
  // A new statement with the time-out set; reports "SQLAllocHandle failed.".
  ResultCode NewStatement(Database& db, const char* operation, ODBCStatementHandle* statement);
  // Reports a failure and runs the session's health check.
  ResultCode Fail(Database& db, SQLRETURN rc, TextPiece description, TextPiece operation, TextPiece sql,
                  SQLHSTMT statement);
  // Table and field names as SQL text; false with the error text set.
  bool AppendTable(Database& db, ZUVString* sql);
  bool AppendName(Database& db, TextPiece name, ZUVString* sql);
  // "SELECT * FROM t", or the field list when the table has other columns.
  bool AppendSelect(Database& db, ZUVString* sql);
  // The first column of the first row of sql as text; false (reported) when
  // the statement fails or gives no row.
  bool QueryText(Database& db, const char* operation, const ZUVString& sql, ODBCValues& values, std::string* text);
  // Closes the cursor of the Database's statement and unbinds its values,
  // when a statement ran on it since.
  void ResetStatement();
  // Runs sql with values on statement; the statement's own return code.
  SQLRETURN Execute(SQLHSTMT statement, const ZUVString& sql, ODBCValues& values);
  // The unique-ID field and the ID buffer as a bound value.
  ResultCode IDValue(Database& db, const Field& idField, const void* id, uint32_t size, uint32_t bufferType,
                     ODBCValue* value);
  Field* UniqueIDField(Database& db, uint32_t* position);

  ResultCode Fetch(Database& db, SQLSMALLINT orientation, SQLLEN offset, const char* operation, bool populate);
  // Fills the record buffer from the current row of statement.
  ResultCode PopulateFields(Database& db, SQLHSTMT statement);
  ResultCode MoveFirst(Database& db, bool populate, const char* operation);
  // The table's columns and indexes, from the catalog cache when useCache
  // and it has them, else from the driver's catalog (then cached).
  ResultCode ReadDescription(Database& db, const ZUVString& table, bool useCache,
                             ODBCTableDescription* description);
  ResultCode ReadIndexes(Database& db, const ZUVString& table, std::vector<ODBCIndexRow>* indexes);
  FieldDescriptor DescriptorOf(Database& db, const ODBCColumnRow& row) const;

  ODBCSession* const session_;
  ODBCStatementHandle statement_;
  bool statementReady_ = false;
  bool statementBusy_ = false;  // a statement ran on statement_ since the last reset
  bool forceCapabilities_ = false;
  uint32_t forcedCapabilities_ = 0;
  uint32_t cursorWord_ = 0;
  bool fresh_ = true;
  bool allColumnsAreFields_ = true;
  ZUVString where_;
  ZUVString searchStatement_;
  ODBCValues searchValues_;  // the values of where_
  ODBCValues boundValues_;   // bound to statement_ while its cursor is open
  static constexpr size_t kReadChunk = 65536;  // text read in pieces of this size
  std::unique_ptr<char[]> readBuffer_;
};

}  // namespace zuv
