/*
 * Runs a manager's table work on one connection leased from a pool. Connect fills session_;
 * without it the table calls fail and the capability and type queries answer zero or an error.
 * Table lists come from the session's catalog when it has one, otherwise from the driver, and
 * CreateTable and DropTable make that catalog forget the table they touched. Each table operation
 * owns its statement handle until it returns, and gives the diagnostic of a failed call to the
 * session before that.
 */
#include "database/odbc_driver_connector.h"

#include <sqlext.h>

#include "database/field_types.h"
#include "database/odbc_back_end.h"
#include "database/odbc_diagnostics.h"
#include "database/odbc_identifiers.h"
#include "logging/log_file.h"

namespace zuv {

namespace {

void Log(LogFile* log, const ZUVString& line) {
  if (log != nullptr) log->LogError(line);
}

void LogDiagnostic(LogFile* log, const char* operation, SQLHSTMT statement) {
  const ZUVString text = ReadODBCDiagnostic(SQL_HANDLE_STMT, statement).Describe();
  if (text.IsEmpty()) return;
  ZUVString line("ODBC: (");
  line += operation;
  line += ") ";
  line += text;
  Log(log, line);
}

void SetTimeout(SQLHSTMT statement, uint32_t seconds) {
  // Zero seconds leaves the driver's own setting alone. ODBC takes integer attributes in the
  // pointer argument, hence the cast; the result is ignored, so a driver that refuses the
  // attribute still runs the statement.
  if (seconds != 0) {
    SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(uintptr_t(seconds)), 0);
  }
}

}  // namespace

ODBCDriverConnector::ODBCDriverConnector(ODBCConnectionPool* pool) : pool_(pool) {}

ODBCDriverConnector::~ODBCDriverConnector() {
  if (session_) pool_->Release(std::move(session_));
}

ResultCode ODBCDriverConnector::Connect(const ZUVString& dataSource, const ZUVString& user,
                                        const ZUVString& password, LogFile* log) {
  // A lease already held is kept whatever the arguments say; another data source or user needs
  // Disconnect first.
  if (session_) return kSuccess;
  return pool_->Acquire(dataSource, user, password, log, &session_);
}

ResultCode ODBCDriverConnector::Disconnect(LogFile*) {
  // Ownership goes back to the pool; with nothing leased the call just succeeds.
  if (session_) pool_->Release(std::move(session_));
  return kSuccess;
}

uint32_t ODBCDriverConnector::GetCapabilities() const {
  return session_ ? session_->GetSource().capabilities : 0;
}

uint32_t ODBCDriverConnector::GetCursorCapabilities() const {
  return session_ ? session_->GetSource().cursorCapabilities : 0;
}

bool ODBCDriverConnector::ListTables(std::vector<ZUVString>* names, LogFile* log) {
  if (!session_) return false;
  if (session_->GetCatalog().GetTables(names)) return true;
  // A separate list, so that the catalog is given only what this query returned and a failed query
  // adds nothing to *names.
  std::vector<ZUVString> listed;
  if (!QueryTables(&listed, log)) return false;
  session_->GetCatalog().PutTables(listed);
  names->insert(names->end(), listed.begin(), listed.end());
  return true;
}

bool ODBCDriverConnector::QueryTables(std::vector<ZUVString>* names, LogFile* log) {
  ODBCStatementHandle statement;
  if (!SQL_SUCCEEDED(statement.Allocate(session_->GetHandle()))) {
    Log(log, "ODBC: Statement handle allocation failed.");
    return false;
  }
  SetTimeout(statement.Get(), session_->GetStatementTimeout());
  // Null catalog, schema and table names set no restriction; the type "TABLE" leaves out views and
  // system tables.
  SQLRETURN rc = SQLTables(statement.Get(), nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"TABLE", SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    Log(log, "ODBC: SQLTables failed.");
    LogDiagnostic(log, "ListTables", statement.Get());
    ODBCDiagnostic diagnostic = ReadODBCDiagnostic(SQL_HANDLE_STMT, statement.Get());
    session_->CheckAfterFailure(diagnostic);
    return false;
  }
  // Bounded: a data source lists at most this many tables to a manager.
  for (int row = 0; row < 100000 && SQL_SUCCEEDED(rc = SQLFetch(statement.Get())); ++row) {
    char name[129] = {0};
    SQLLEN indicator = 0;
    // Column 3 of the SQLTables result is the table name; a row whose name is null, empty or
    // unreadable is passed over.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 3, SQL_C_CHAR, name, sizeof name, &indicator)) ||
        indicator == SQL_NULL_DATA || name[0] == 0) {
      continue;
    }
    names->push_back(ZUVString(name));
  }
  return true;
}

ResultCode ODBCDriverConnector::CreateTable(const ZUVString& name, LogFile* log) {
  if (!session_) return kMUnk;
  const ODBCDataSource& source = session_->GetSource();
  ODBCStatementHandle statement;
  if (!SQL_SUCCEEDED(statement.Allocate(session_->GetHandle()))) {
    Log(log, "ODBC: Statement handle allocation failed.");
    return kMUnk;
  }
  SetTimeout(statement.Get(), session_->GetStatementTimeout());
  // The column type of ZUVIDFIELD: the first the data source has.
  const ODBCTypeMap& types = source.types;
  ZUVString type;
  // An auto-unique type is preferred and its name is used without a size; the candidates below are
  // then not looked up.
  for (uint32_t code : {kTypeSQLInteger, kTypeSQLReal, kTypeSQLDouble}) {
    if (const ODBCTypeInfo* info = types.Find((code << 16) | kFieldAutoUnique)) {
      type = info->name;
      break;
    }
  }
  struct Candidate {
    uint32_t code;
    int suffix;  // 0 none, 1 "(size,0)", 2 "(0)", 3 "(25)"
  };
  // Tried in order when no auto-unique type was found; the first one in the type map wins. If that
  // is a decimal entry named DECIMAL with column size 15, the type becomes "DECIMAL(15,0)";
  // character types get the fixed length 25 instead of the entry's size.
  const Candidate candidates[] = {{kTypeSQLInteger, 0}, {kTypeSQLDecimal, 1}, {kTypeSQLFloat, 2},
                                  {kTypeSQLReal, 0},    {kTypeSQLDouble, 0},  {kTypeSQLNumeric, 1},
                                  {kTypeSQLBigInt, 0},  {kTypeSQLVarChar, 3}, {kTypeSQLChar, 3},
                                  {kTypeSQLLongVarChar, 0}, {kTypeSQLSmallInt, 0}, {kTypeSQLTinyInt, 0}};
  for (const Candidate& candidate : candidates) {
    if (!type.IsEmpty()) break;
    const ODBCTypeInfo* info = types.Find(candidate.code << 16);
    if (info == nullptr) continue;
    type = info->name;
    if (candidate.suffix == 1) {
      type += "(";
      type += ZUVString::FromUnsigned(info->columnSize);
      type += ",0)";
    } else if (candidate.suffix == 2) {
      type += "(0)";
    } else if (candidate.suffix == 3) {
      type += "(25)";
    }
  }
  if (type.IsEmpty()) {
    Log(log, "ODBC: No suitable field type could be found for ZUVIDFIELD.");
    return kMNtF;
  }
  ZUVString sql("CREATE TABLE ");
  ZUVString constraint = name;
  constraint += "PK";
  if (!QuoteODBCIdentifier(name, source, &sql)) {
    Log(log, "ODBC: Statement execution failed.");
    return kMODr;
  }
  sql += " (";
  QuoteODBCIdentifier(kUniqueIDFieldName, source, &sql);
  sql += " ";
  sql += type;
  sql += " NOT NULL";
  // With this capability bit the column becomes a named primary key: table Orders, if no quotes
  // are needed, gets the constraint OrdersPK. Without it the column is only NOT NULL.
  if (source.capabilities & 0x0010) {
    sql += " CONSTRAINT ";
    if (!QuoteODBCIdentifier(constraint, source, &sql)) {
      Log(log, "ODBC: Statement execution failed.");
      return kMODr;
    }
    sql += " PRIMARY KEY";
  }
  sql += ")";
  const SQLRETURN rc = SQLExecDirect(statement.Get(), (SQLCHAR*)sql.GetCString(), SQLINTEGER(sql.GetLength()));
  // Done before the result is checked, so it also happens on failure, when the effect on the
  // server may be unknown, as after a timeout.
  session_->GetCatalog().ForgetTable(name);
  if (!SQL_SUCCEEDED(rc)) {
    const ODBCDiagnostic diagnostic = ReadODBCDiagnostic(SQL_HANDLE_STMT, statement.Get());
    session_->CheckAfterFailure(diagnostic);
    // Another process sharing the data source may have made the table just
    // now: then it is there, as asked.
    std::vector<ZUVString> tables;
    // QueryTables and not ListTables, since a cached list could predate the other process's table.
    // It uses a statement of its own, so the record of the failed CREATE is still there for
    // LogDiagnostic below.
    if (!session_->IsBroken() && QueryTables(&tables, log)) {
      for (const ZUVString& table : tables) {
        if (table.Equals(name)) return kSuccess;
      }
    }
    Log(log, "ODBC: Statement execution failed.");
    LogDiagnostic(log, "CreateDatabase", statement.Get());
    return kMODr;
  }
  return kSuccess;
}

ResultCode ODBCDriverConnector::DropTable(const ZUVString& name, LogFile* log) {
  if (!session_) return kMUnk;
  ODBCStatementHandle statement;
  if (!SQL_SUCCEEDED(statement.Allocate(session_->GetHandle()))) {
    Log(log, "ODBC: Statement handle allocation failed.");
    return kMUnk;
  }
  SetTimeout(statement.Get(), session_->GetStatementTimeout());
  ZUVString sql("DROP TABLE ");
  if (!QuoteODBCIdentifier(name, session_->GetSource(), &sql)) {
    Log(log, "ODBC: Statement execution failed.");
    return kMUnk;
  }
  const SQLRETURN rc = SQLExecDirect(statement.Get(), (SQLCHAR*)sql.GetCString(), SQLINTEGER(sql.GetLength()));
  session_->GetCatalog().ForgetTable(name);
  // Unlike in CreateTable, the failure is final: the table list is not consulted to see whether
  // the table is already gone.
  if (!SQL_SUCCEEDED(rc)) {
    Log(log, "ODBC: Statement execution failed.");
    LogDiagnostic(log, "DeleteDatabase", statement.Get());
    session_->CheckAfterFailure(ReadODBCDiagnostic(SQL_HANDLE_STMT, statement.Get()));
    return kMUnk;
  }
  return kSuccess;
}

std::unique_ptr<DatabaseBackEnd> ODBCDriverConnector::MakeBackEnd() {
  // The back end borrows the session, which stays owned here, so it must not use it after
  // Disconnect or after the connector is gone. Before Connect the pointer passed is null.
  return std::make_unique<ODBCBackEnd>(session_.get());
}

uint32_t ODBCDriverConnector::GetTypeCount() const {
  return session_ ? session_->GetSource().types.GetCount() : 0;
}

ResultCode ODBCDriverConnector::GetTypeByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const {
  if (!session_) {
    // The outputs are reset so that the caller does not read stale values; either pointer may be
    // null on this path.
    if (name) name->Clear();
    if (descriptor) *descriptor = 0;
    return kMODr;
  }
  return session_->GetSource().types.GetByIndex(index, name, descriptor);
}

ResultCode ODBCDriverConnector::GetTypeByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const {
  if (!session_) {
    if (name) name->Clear();
    if (descriptor) *descriptor = 0;
    return kMODr;
  }
  return session_->GetSource().types.GetByCode(key, name, descriptor);
}

ResultCode ODBCDriverConnector::FindTypeByName(const ZUVString& name, uint32_t* descriptor) const {
  if (!session_) {
    // No session reads as an unknown name, kMNtF, not as kMODr like the two lookups above.
    if (descriptor) *descriptor = 0;
    return kMNtF;
  }
  return session_->GetSource().types.FindByName(name, descriptor);
}

std::unique_ptr<ODBCConnector> MakeODBCConnector() { return std::make_unique<ODBCDriverConnector>(); }

}  // namespace zuv
