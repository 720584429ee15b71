/*
 * Runs a Database's field, record, search and move operations as SQL and ODBC catalog calls on one
 * session. Opening turns the table's columns into fields; a search builds a SELECT with bound
 * values and runs it on the shared statement_, and moves then fetch from that result set into the
 * fields by column position. Record changes, counts and the export use statements of their own,
 * while adding or deleting a field takes the shared one and closes its result set. The text and
 * values of the last search are kept so that counts and exports can repeat it.
 */
#include "database/odbc_back_end.h"

#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "database/buffer_reads.h"
#include "database/database.h"
#include "database/field.h"
#include "database/odbc_connection_pool.h"
#include "database/odbc_data_source.h"
#include "database/odbc_identifiers.h"
#include "database/search_text.h"

namespace zuv {

namespace {

constexpr const char* kNotSupported = "The ODBC driver does not support this operation.";
constexpr const char* kNoTypeMapping = "ODBC data type mapping not found.";
constexpr const char* kNotUniqueIDType = "This field type is not supported as a unique ID.";
constexpr const char* kNotConvertible = "The specified buffer type cannot be converted to the required field type.";
constexpr const char* kNoUniqueIDField = "No unique ID field was found.";
constexpr const char* kBadName = "The name cannot be written as an identifier of this data source.";

// Attempts of an insert whose new unique ID met a concurrent insert; between
// two, a random pause of up to kInsertPauseMicros times the attempt number.
constexpr int kInsertAttempts = 64;
// The range grows so that competing inserts drift apart: 0 to 99 microseconds after the first
// failed attempt, 0 to 999 after the tenth.
constexpr int kInsertPauseMicros = 100;

// The ID buffer as text: texts as given, 32-bit integers in decimal, a
// double formatted; false for another buffer type.
bool IDText(const void* id, uint32_t size, uint32_t bufferType, ZUVString* text) {
  // The size matters for the text kinds alone. For the numeric kinds it is not looked at, so the
  // buffer must hold a whole value of its type.
  if (bufferType == kBufferCountedText || bufferType == kBufferTerminatedText) {
    *text = TextFromBuffer(id, size, bufferType);
  } else if (bufferType == kBufferUnsigned) {
    *text = ZUVString::FromUnsigned(ReadUnsigned(id));
  } else if (bufferType == kBufferSigned) {
    *text = ZUVString::FromSigned(ReadSigned(id));
  } else if (bufferType == kBufferDouble) {
    *text = FormatDouble(ReadDouble(id));
  } else {
    return false;
  }
  return true;
}

// The types a record can be addressed by in a WHERE clause. UpdateRecord and IDValue refuse the
// others, such as binary, date and wide text types, before a statement is sent.
bool IsUniqueIDKind(uint32_t code) {
  switch (code) {
    case kTypeSQLChar:
    case kTypeSQLVarChar:
    case kTypeSQLLongVarChar:
    case kTypeSQLNumeric:
    case kTypeSQLDecimal:
    case kTypeSQLInteger:
    case kTypeSQLSmallInt:
    case kTypeSQLFloat:
    case kTypeSQLReal:
    case kTypeSQLDouble:
    case kTypeSQLBigInt:
    case kTypeSQLTinyInt:
    case kTypeSQLBit:
      return true;
    default:
      return false;
  }
}

// Whether a numeric field of the record buffer holds zero (an ID not given).
bool HoldsNoID(const Field& field) {
  // AddNewRecord asks this to decide whether it must choose an ID. A Number counts as not given
  // when it is zero and also when it is empty. Text kinds give false, so a text ID is inserted as
  // the module left it.
  switch (field.GetKind()) {
    case FieldKind::kInteger:
      return static_cast<const IntegerField&>(field).GetValue() == 0;
    case FieldKind::kUInteger:
      return static_cast<const UIntegerField&>(field).GetValue() == 0;
    case FieldKind::kFloat:
      return static_cast<const FloatField&>(field).GetValue() == 0.0;
    case FieldKind::kNumber:
      return static_cast<const NumberField&>(field).GetValue().IsZero() ||
             static_cast<const NumberField&>(field).GetValue().IsEmpty();
    default:
      return false;
  }
}

}  // namespace

// The session is kept as a plain pointer and is still used in the destructor, so it must outlive
// this object.
ODBCBackEnd::ODBCBackEnd(ODBCSession* session) : session_(session) {}

ODBCBackEnd::~ODBCBackEnd() {
  // The statement goes back to the connection for the next Database.
  if (statementReady_ && !forceCapabilities_ && statement_.Get() != SQL_NULL_HSTMT) {
    // Closing the cursor and unbinding the parameters comes first, because the next Database takes
    // the statement as it is. The cursor word travels along so that the taker need not set up the
    // cursor again. A statement made with forced capabilities is not handed on, as its cursor may
    // differ from what the source's own capabilities would give.
    ResetStatement();
    session_->KeepStatement(statement_.Release(), cursorWord_);
  }
}

// The common end of a failed ODBC call: it sets the error through ReportODBCFailure, then lets the
// session look at the diagnostic. It gives the same code for every failure, so callers that need
// another one, such as NewStatement, drop this result and return their own.
ResultCode ODBCBackEnd::Fail(Database& db, SQLRETURN rc, TextPiece description, TextPiece operation,
                             TextPiece sql, SQLHSTMT statement) {
  ODBCDiagnostic diagnostic;
  ReportODBCFailure(db, rc, description, operation, sql, statement, &diagnostic);
  session_->CheckAfterFailure(diagnostic);
  return kMODr;
}

// Allocates a statement with the session's timeout on it. The handle belongs to the caller's
// ODBCStatementHandle, so the early returns of the methods here need no cleanup of their own.
ResultCode ODBCBackEnd::NewStatement(Database& db, const char* operation, ODBCStatementHandle* statement) {
  const SQLRETURN rc = statement->Allocate(session_->GetHandle());
  if (!SQL_SUCCEEDED(rc)) {
    Fail(db, rc, "SQLAllocHandle failed.", operation, TextPiece(), SQL_NULL_HSTMT);
    return kMUnk;
  }
  // Zero means no timeout is set. The result of the call is not checked: a driver that refuses the
  // attribute still gives a usable statement, just without the limit.
  if (session_->GetStatementTimeout() != 0) {
    SQLSetStmtAttr(statement->Get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(uintptr_t(session_->GetStatementTimeout())), 0);
  }
  return kSuccess;
}

// Makes statement_ ready on first use, either from the one the session kept or newly allocated
// with the best cursor the capabilities offer. Later calls return at once, so each method that
// works on statement_ can begin with it. Moves rely on the cursorWord_ set here.
ResultCode ODBCBackEnd::EnsureStatement(Database& db) {
  if (statementReady_) return kSuccess;
  SQLHSTMT kept = SQL_NULL_HSTMT;
  uint32_t keptWord = 0;
  // A kept statement already has its cursor type, so it is taken together with the word that
  // describes it and no attribute is set. Forced capabilities skip this, since they must decide
  // the cursor themselves.
  if (!forceCapabilities_ && session_->TakeStatement(&kept, &keptWord)) {
    statement_.Adopt(kept);
    cursorWord_ = keptWord;
    statementReady_ = true;
    return kSuccess;
  }
  const ResultCode allocated = NewStatement(db, "Constructor", &statement_);
  if (allocated != kSuccess) return allocated;
  statementReady_ = true;
  // The capabilities hold four bits for each kind of scrollable cursor: the lowest says the kind
  // exists, the next three say whether it can fetch next, absolute and relative. Dynamic is
  // preferred to keyset-driven, and that to static; with none of them the cursor stays
  // forward-only.
  const uint32_t caps = forceCapabilities_ ? forcedCapabilities_ : session_->GetSource().cursorCapabilities;
  SQLULEN type = SQL_CURSOR_FORWARD_ONLY;
  uint32_t word = SQL_CURSOR_FORWARD_ONLY;
  if (caps & 0x0100) {
    type = SQL_CURSOR_DYNAMIC;
  } else if (caps & 0x0010) {
    type = SQL_CURSOR_KEYSET_DRIVEN;
  } else if (caps & 0x0001) {
    type = SQL_CURSOR_STATIC;
  }
  const SQLRETURN rc = SQLSetStmtAttr(statement_.Get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0);
  // A refused cursor type is reported but does not end the setup: the statement still works with
  // the cursor it has, and the query below finds out which one that is.
  if (!SQL_SUCCEEDED(rc)) {
    Fail(db, rc, "SQLSetStmtAttr failed.", "Constructor", TextPiece(), statement_.Get());
  }
  // The driver may have chosen another kind (option value changed): the
  // fetch bits follow the cursor it gives.
  SQLULEN actual = SQL_CURSOR_FORWARD_ONLY;
  // Example: capabilities 0x0107 ask for a dynamic cursor. If the driver gives a static one
  // instead, the bits 0x0002 and 0x0004 apply, so the word gets fetch next and fetch absolute but
  // not relative. Should the driver not tell its cursor, the requested type is assumed.
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(statement_.Get(), SQL_ATTR_CURSOR_TYPE, &actual, 0, nullptr))) actual = type;
  word = uint32_t(actual);
  switch (actual) {
    case SQL_CURSOR_DYNAMIC:
      if (caps & 0x0200) word |= kCursorFetchNext;
      if (caps & 0x0400) word |= kCursorFetchAbsolute;
      if (caps & 0x0800) word |= kCursorFetchRelative;
      break;
    case SQL_CURSOR_KEYSET_DRIVEN:
      if (caps & 0x0020) word |= kCursorFetchNext;
      if (caps & 0x0040) word |= kCursorFetchAbsolute;
      if (caps & 0x0080) word |= kCursorFetchRelative;
      break;
    case SQL_CURSOR_STATIC:
      if (caps & 0x0002) word |= kCursorFetchNext;
      if (caps & 0x0004) word |= kCursorFetchAbsolute;
      if (caps & 0x0008) word |= kCursorFetchRelative;
      break;
    default:
      if (caps & 0x2000) word |= kCursorFetchNext;
      break;
  }
  // The word holds the ODBC cursor type with the fetch bits added to it. MoveFirst, Move and Jump
  // choose their way of moving from these bits alone.
  cursorWord_ = word;
  return kSuccess;
}

// Names cannot be bound as parameters, so each one goes into the SQL through this quoting. On
// false the error text is already set and the SQL is incomplete; callers give it up and return
// kMInv, or zero from the counts.
bool ODBCBackEnd::AppendName(Database& db, TextPiece name, ZUVString* sql) {
  if (QuoteODBCIdentifier(name, session_->GetSource(), sql)) return true;
  ZUVString text(kBadName);
  text += "  ";
  text += name;
  db.SetErrorText(text);
  return false;
}

bool ODBCBackEnd::AppendTable(Database& db, ZUVString* sql) { return AppendName(db, db.GetName().GetText(), sql); }

// Builds the SELECT that PopulateFields can read, which takes result column n as the n-th field of
// the list. The order and number of the selected columns must therefore match db.Fields().
bool ODBCBackEnd::AppendSelect(Database& db, ZUVString* sql) {
  *sql = "SELECT ";
  // A star is right only while each column became a field. Example: of the columns A, B and C, B
  // has an unsupported type. Naming A and C makes C the second column, as in the field list; with
  // a star the second column would be B.
  if (allColumnsAreFields_) {
    *sql += "*";
  } else {
    bool first = true;
    for (const auto& field : db.Fields()) {
      if (!first) *sql += ",";
      first = false;
      if (!AppendName(db, field->GetName().GetText(), sql)) return false;
    }
  }
  *sql += " FROM ";
  return AppendTable(db, sql);
}

// Closes the result set and unbinds the parameters of statement_, so the current position is lost.
// It does nothing unless Execute has used the statement since the last reset, which makes repeated
// calls cheap.
void ODBCBackEnd::ResetStatement() {
  if (!statementBusy_) return;
  // Closing drops the cursor but leaves parameters bound, hence the second call. ODBC binds
  // parameters by address, so they must be unbound before the values they point to change or go
  // away.
  SQLFreeStmt(statement_.Get(), SQL_CLOSE);
  SQLFreeStmt(statement_.Get(), SQL_RESET_PARAMS);
  statementBusy_ = false;
}

// Binds the values to the question marks in order and runs the SQL. A failed binding comes back as
// the return code too, so callers handle both failures alike. The values must stay in place while
// they are bound.
SQLRETURN ODBCBackEnd::Execute(SQLHSTMT statement, const ZUVString& sql, ODBCValues& values) {
  // Marked before binding, so that a statement whose binding or execution fails is cleaned by the
  // next ResetStatement as well.
  if (statement == statement_.Get()) statementBusy_ = true;
  if (!values.empty()) {
    const SQLRETURN bound = BindODBCValues(statement, values);
    if (!SQL_SUCCEEDED(bound)) return bound;
  }
  return SQLExecDirect(statement, (SQLCHAR*)sql.GetCString(), SQLINTEGER(sql.GetLength()));
}

// ---- fields -------------------------------------------------------------------

FieldDescriptor ODBCBackEnd::DescriptorOf(Database& db, const ODBCColumnRow& row) const {
  // Turns a catalog row into a field descriptor. The size part means different things: a column
  // VARCHAR(40) gives 40, its width, while NUMERIC(10,2) gives 2, its decimal places. A negative
  // size or scale becomes 0, and types outside both lists keep 0.
  const uint32_t code = TypeCodeOfSQLType(row.dataType);
  uint32_t size = 0;
  switch (code) {
    case kTypeSQLChar:
    case kTypeSQLVarChar:
    case kTypeSQLLongVarChar:
    case kTypeSQLBinary:
    case kTypeSQLVarBinary:
    case kTypeSQLLongVarBinary:
    case kTypeSQLWChar:
    case kTypeSQLWVarChar:
    case kTypeSQLWLongVarChar:
      size = row.columnSize > 0 ? uint32_t(row.columnSize) : 0;
      break;
    case kTypeSQLNumeric:
    case kTypeSQLDecimal:
    case kTypeSQLFloat:
    case kTypeSQLDateTime:
    case kTypeSQLInterval:
    case kTypeSQLTimestamp:
      size = row.decimalDigits > 0 ? uint32_t(row.decimalDigits) : 0;
      break;
    default:
      break;
  }
  FieldDescriptor descriptor = MakeDescriptor(code, size);
  // The unique ID is recognized by name, whatever the letter case. The automatic flag comes from
  // the type name instead, since the same type code can stand for a plain and a self-numbering
  // column.
  if (row.name.EqualsIgnoreCase(db.GetUniqueIDFieldName())) descriptor |= kFieldUniqueID;
  if (session_->GetSource().types.IsAutoUniqueName(code, row.typeName)) descriptor |= kFieldAutoUnique;
  return descriptor;
}

// Gives the columns and, where supported, the indexes of a table, from the session's catalog cache
// or from the driver. A table that is not found is no failure here: the column list is then empty,
// and OpenDatabase turns that into kMNtF.
ResultCode ODBCBackEnd::ReadDescription(Database& db, const ZUVString& table, bool useCache,
                                        ODBCTableDescription* description) {
  ODBCCatalogCache& catalog = session_->GetCatalog();
  if (useCache && catalog.GetTable(table, description)) return kSuccess;
  *description = ODBCTableDescription();
  const ODBCDataSource& source = session_->GetSource();
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "OpenDatabase", &statement);
  if (allocated != kSuccess) return allocated;
  // SQLColumns takes the table name as a search pattern, in which an underscore stands for one
  // arbitrary character. The name is made into a pattern first, and the returned rows are still
  // compared with the real name.
  const ZUVString pattern = ODBCCatalogPattern(table, source);
  SQLRETURN rc = SQLColumns(statement.Get(), nullptr, 0, nullptr, 0, (SQLCHAR*)pattern.GetCString(), SQL_NTS,
                            nullptr, 0);
  if (!SQL_SUCCEEDED(rc)) {
    Fail(db, rc, "SQLColumns failed.", "OpenDatabase", TextPiece(), statement.Get());
    return kMUnk;
  }
  // A table has at most a few thousand columns; the walk is bounded.
  for (int row = 0; row < 100000; ++row) {
    rc = SQLFetch(statement.Get());
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      Fail(db, rc, "SQLBindCol failed.", "OpenDatabase", TextPiece(), statement.Get());
      return kMUnk;
    }
    // Zeroed on each pass, so that a value the driver does not deliver cannot carry over from the
    // row before.
    char tableName[256] = {0}, columnName[256] = {0}, typeName[129] = {0};
    SQLINTEGER columnSize = 0;
    SQLSMALLINT decimalDigits = 0, dataType = 0;
    SQLLEN indicator = 0;
    SQLGetData(statement.Get(), 3, SQL_C_CHAR, tableName, sizeof tableName, &indicator);
    // A pattern matches names only; letter case and escapes must agree too.
    if (!table.Equals(TextPiece(tableName))) continue;
    // A column without a readable name cannot be selected or written, so its row is left out.
    // Failures on the other attributes only fall back to an empty text or zero.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 4, SQL_C_CHAR, columnName, sizeof columnName, &indicator)) ||
        indicator == SQL_NULL_DATA || columnName[0] == 0) {
      continue;
    }
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 6, SQL_C_CHAR, typeName, sizeof typeName, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      typeName[0] = 0;
    }
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 7, SQL_C_SLONG, &columnSize, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      columnSize = 0;
    }
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 9, SQL_C_SSHORT, &decimalDigits, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      decimalDigits = 0;
    }
    // Result column 14 is the SQL data type; when it is null or cannot be read, the data type in
    // column 5 is used instead.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 14, SQL_C_SSHORT, &dataType, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      SQLGetData(statement.Get(), 5, SQL_C_SSHORT, &dataType, 0, &indicator);
    }
    ODBCColumnRow column;
    column.name = columnName;
    column.typeName = typeName;
    column.columnSize = columnSize;
    column.decimalDigits = decimalDigits;
    column.dataType = dataType;
    description->columns.push_back(column);
  }
  // The column walk is finished with its statement before ReadIndexes allocates another, so the
  // two are not open at the same time.
  statement.Free();
  if (!description->columns.empty() && (source.capabilities & 0x0010)) {
    const ResultCode indexes = ReadIndexes(db, table, &description->indexes);
    if (indexes != kSuccess) return indexes;
  }
  // Stored only with columns present and after the indexes were read. A missing table is thus
  // looked up again next time, and a description without its indexes is not kept.
  if (!description->columns.empty()) catalog.PutTable(table, *description);
  return kSuccess;
}

// Builds the field list from the table description; the open mode is not used. No rows are
// selected here, as that is the work of ExecuteSearch.
ResultCode ODBCBackEnd::OpenDatabase(Database& db, uint16_t) {
  if (db.IsOpen()) return kMDbO;
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  const ZUVString table = db.GetName().GetText();
  ODBCTableDescription description;
  const ResultCode read = ReadDescription(db, table, true, &description);
  if (read != kSuccess) return read;
  db.ClearFieldList();
  allColumnsAreFields_ = true;
  // The driver reports an unknown table as an empty list, not as an error, so the test is made
  // here.
  if (description.columns.empty()) {
    ZUVString text("No columns were found for the table ");
    text += table;
    db.SetErrorText(text);
    return kMNtF;
  }
  const ODBCDataSource& source = session_->GetSource();
  for (const ODBCColumnRow& column : description.columns) {
    const FieldDescriptor descriptor = DescriptorOf(db, column);
    // Names the name rules could not have made cannot be written back safely.
    ZUVString quoted;
    // A column is left out when its type has no code, its name cannot be quoted or the Database
    // refuses it. The open goes on with the others, and the flag makes AppendSelect name the
    // columns one by one.
    if (TypeCodeOf(descriptor) == 0 || !QuoteODBCIdentifier(column.name, source, &quoted) ||
        db.AppendField(column.name, descriptor) == nullptr) {
      allColumnsAreFields_ = false;
    }
  }
  for (const ODBCIndexRow& index : description.indexes) {
    Field* field = db.FindField(index.column);
    if (field == nullptr) continue;
    // Flags are added to those already there, so a plain index listed after a unique one does not
    // take the unique flag away.
    field->SetDescriptor(field->GetDescriptor() | (index.unique ? (kFieldIndexed | kFieldUnique) : kFieldIndexed));
  }
  // The table has columns, but none of them could be made a field, so there is nothing to work
  // with.
  if (!db.IsOpen()) {
    db.SetErrorText("ODBC: There are fields in this database that are types not supported by ZUV.");
    return kMUnF;
  }
  fresh_ = true;
  return kSuccess;
}

// Reads the index rows of one table. Here SQLStatistics takes the name literally, not as a
// pattern, so it is passed unchanged and the rows need no comparison.
ResultCode ODBCBackEnd::ReadIndexes(Database& db, const ZUVString& table, std::vector<ODBCIndexRow>* indexes) {
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "OpenDatabase", &statement);
  if (allocated != kSuccess) return allocated;
  SQLRETURN rc = SQLStatistics(statement.Get(), nullptr, 0, nullptr, 0, (SQLCHAR*)table.GetCString(), SQL_NTS,
                               SQL_INDEX_ALL, SQL_QUICK);
  if (!SQL_SUCCEEDED(rc)) {
    Fail(db, rc, "SQLStatistics failed.", "OpenDatabase", TextPiece(), statement.Get());
    return kMUnk;
  }
  for (int row = 0; row < 100000 && SQL_SUCCEEDED(rc = SQLFetch(statement.Get())); ++row) {
    char indexName[256] = {0}, columnName[256] = {0};
    SQLSMALLINT nonUnique = 1;
    SQLLEN indicator = 0;
    // Rows without an index name are skipped; SQLStatistics also returns a row about the table
    // itself, which has none.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 6, SQL_C_CHAR, indexName, sizeof indexName, &indicator)) ||
        indicator == SQL_NULL_DATA || indexName[0] == 0) {
      continue;
    }
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 9, SQL_C_CHAR, columnName, sizeof columnName, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      continue;
    }
    // The catalog tells whether an index is not unique, so 0 means unique. Without an answer the
    // value 1 stands, and the column is not claimed to be unique.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 4, SQL_C_SSHORT, &nonUnique, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      nonUnique = 1;
    }
    ODBCIndexRow index;
    index.column = columnName;
    index.unique = nonUnique == 0;
    indexes->push_back(index);
  }
  return kSuccess;
}

// Forgets the search and the fields but keeps statement_ ready for another open. The reset comes
// before boundValues_ is cleared, because the statement may still point into those values.
ResultCode ODBCBackEnd::CloseDatabase(Database& db) {
  if (statementReady_) ResetStatement();
  boundValues_.clear();
  where_.Clear();
  searchStatement_.Clear();
  searchValues_.clear();
  db.ClearFieldList();
  return kSuccess;
}

// Adds a column in three steps: it maps the requested type to one the driver has, writes the
// column definition, then runs ALTER TABLE on the shared statement. The field joins the list with
// the type and size really used, which can differ from those requested.
ResultCode ODBCBackEnd::AddField(Database& db, const ZUVString& name, FieldDescriptor descriptor) {
  const ODBCDataSource& source = session_->GetSource();
  const ODBCTypeMap& types = source.types;
  if (types.GetCount() == 0) {
    db.SetErrorText(kNoTypeMapping);
    return kMUnk;
  }
  const uint32_t requested = TypeCodeOf(descriptor);
  const uint32_t autoBit = descriptor & kFieldAutoUnique;
  uint32_t code = requested;
  uint32_t size = SizeOf(descriptor);
  // The automatic flag is part of the lookup, so a self-numbering field matches only types the
  // driver lists as self-numbering. The lists below are in order of preference; 0 means that none
  // is available.
  auto present = [&](uint32_t c) { return types.Find((c << 16) | autoBit) != nullptr; };
  auto first = [&](std::initializer_list<uint32_t> candidates) -> uint32_t {
    for (uint32_t c : candidates) {
      if (present(c)) return c;
    }
    return 0;
  };
  switch (requested) {
    case kTypeBoolean:
      code = kTypeSQLBit;
      break;
    case kTypeInteger:
    case kTypeUInteger:
      code = first({kTypeSQLInteger, kTypeSQLBigInt, kTypeSQLNumeric, kTypeSQLDecimal, kTypeSQLFloat,
                    kTypeSQLReal, kTypeSQLDouble});
      // Whole numbers stored as NUMERIC or DECIMAL get no decimal places, whatever size the
      // descriptor carried.
      if (code == kTypeSQLNumeric || code == kTypeSQLDecimal || code == kTypeSQLFloat) size = 0;
      break;
    case kTypeFloat:
      code = first({kTypeSQLFloat, kTypeSQLNumeric, kTypeSQLDecimal, kTypeSQLReal, kTypeSQLDouble});
      break;
    case kTypeNumber:
      code = first({kTypeSQLNumeric, kTypeSQLDecimal, kTypeSQLFloat, kTypeSQLReal, kTypeSQLDouble});
      break;
    case kTypeText:
      code = first({kTypeSQLVarChar, kTypeSQLChar, kTypeSQLLongVarChar});
      if (code == kTypeSQLLongVarChar) size = 0;
      break;
    case kTypeLongText:
      code = first({kTypeSQLLongVarChar, kTypeSQLVarChar, kTypeSQLChar});
      // Without a long text type the widest ordinary text is taken. The descriptor's size part is
      // limited here to 16 bits, so a driver limit of 4000 is kept as 4000.
      if (code == kTypeSQLVarChar || code == kTypeSQLChar) {
        const ODBCTypeInfo* info = types.Find((code << 16) | autoBit);
        size = info->columnSize & 0xFFFF;
      }
      break;
    default:
      break;  // an ODBC code keeps it
  }
  // One check covers both cases: no candidate was found, or an ODBC type asked for directly is not
  // in the driver's list.
  const ODBCTypeInfo* type = code == 0 ? nullptr : types.Find((code << 16) | autoBit);
  if (type == nullptr) {
    db.SetErrorText(kNoTypeMapping);
    return kMODr;
  }
  ZUVString column;
  if (!AppendName(db, name, &column)) return kMInv;
  column += " ";
  ZUVString sizeText;
  switch (code) {
    case kTypeSQLNumeric:
    case kTypeSQLDecimal: {
      // The size is the number of decimal places and cannot exceed the precision. With a precision
      // of 38, a size of 2 gives (38,2) and a size of 50 gives (38,38).
      const uint32_t places = size > type->columnSize ? type->columnSize : size;
      size = places;
      sizeText = "(";
      sizeText += ZUVString::FromUnsigned(type->columnSize);
      sizeText += ",";
      sizeText += ZUVString::FromUnsigned(places);
      sizeText += ")";
      break;
    }
    case kTypeSQLChar:
    case kTypeSQLFloat:
    case kTypeSQLVarChar:
    case kTypeSQLInterval:
    case kTypeSQLTimestamp:
    case kTypeSQLBinary:
    case kTypeSQLVarBinary:
    case kTypeSQLWChar:
    case kTypeSQLWVarChar:
      // The requested width is cut to the type's limit where one is known, and 25 stands in for a
      // missing width. With a limit of 8000, the sizes 50, 0 and 9000 give (50), (25) and (8000).
      if (type->columnSize != 0 && size > type->columnSize) size = type->columnSize;
      if (size == 0) size = 25;
      sizeText = "(";
      sizeText += ZUVString::FromUnsigned(size);
      sizeText += ")";
      break;
    case kTypeSQLInteger:
    case kTypeSQLSmallInt:
    case kTypeSQLReal:
    case kTypeSQLDouble:
    case kTypeSQLDateTime:
    case kTypeSQLLongVarChar:
    case kTypeSQLLongVarBinary:
    case kTypeSQLBigInt:
    case kTypeSQLTinyInt:
    case kTypeSQLBit:
    case kTypeSQLWLongVarChar:
      break;
    default:
      db.SetErrorText("Type not supported by ODBC driver.");
      return kMODr;
  }
  // A type the driver lists without creation parameters takes no size.
  if (!type->takesParameters) sizeText.Clear();
  ZUVString typeName = type->name;
  uint32_t at = 0;
  // Some type names carry empty brackets in the middle, where the size belongs: "CHAR() FOR BIT
  // DATA" becomes "CHAR(25) FOR BIT DATA". Other names get the size at their end.
  if (!sizeText.IsEmpty() && typeName.Find("()", &at)) {
    typeName.ReplaceRange(at, 2, sizeText);
    column += typeName;
  } else {
    column += typeName;
    column += sizeText;
  }
  FieldDescriptor final = MakeDescriptor(code, size, descriptor & (kFieldAutoUnique | kFieldIndexed | kFieldUnique));
  if (final & kFieldAutoUnique) {
    column += " NOT NULL";
  } else if (source.capabilities & 0x0010) {
    column += " NULL";
  }
  if ((source.capabilities & 0x0010) && (descriptor & kFieldUnique)) {
    final |= kFieldIndexed | kFieldUnique;
    column += " CONSTRAINT ";
    // Example: the table Stock and the field Code give the constraint Stock_CodeUNQ. DeleteField
    // builds the same name to drop it, so the two must change together.
    ZUVString constraint = db.GetName().GetText();
    constraint += "_";
    constraint += name;
    constraint += "UNQ";
    if (!AppendName(db, constraint, &column)) return kMInv;
    column += " UNIQUE";
  } else {
    // No constraint or index is created on this path, so the flags are removed and the descriptor
    // does not promise one. This holds for a field asked to be indexed but not unique too.
    final &= ~(kFieldIndexed | kFieldUnique);
  }
  if (name.EqualsIgnoreCase(db.GetUniqueIDFieldName())) final |= kFieldUniqueID;
  ZUVString sql("ALTER TABLE ");
  if (!AppendTable(db, &sql)) return kMInv;
  sql += " ADD ";
  sql += column;
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  // An open result set of an earlier search is closed here. It was made without the new column and
  // would no longer match the field list.
  ResetStatement();
  ODBCValues none;
  const SQLRETURN rc = Execute(statement_.Get(), sql, none);
  const ResultCode failed =
      SQL_SUCCEEDED(rc) ? kSuccess : Fail(db, rc, "SQLExecDirect failed.", "AddField", sql, statement_.Get());
  ResetStatement();
  // The cached description is out of date after the change. It is dropped on failure too, since
  // the table may have been altered by someone else.
  session_->GetCatalog().ForgetTable(db.GetName().GetText());
  if (failed != kSuccess) {
    // Another process sharing the data source may have added the same
    // column just now: then the field is there, as asked.
    ODBCTableDescription description;
    // The cache is bypassed to see the table as it is now. The existing column is accepted only if
    // its type is of the same field kind, and the field then takes its real descriptor, not the
    // requested one. Otherwise the first failure is returned.
    if (ReadDescription(db, db.GetName().GetText(), false, &description) == kSuccess) {
      for (const ODBCColumnRow& column : description.columns) {
        if (!column.name.EqualsIgnoreCase(name)) continue;
        const FieldDescriptor existing = DescriptorOf(db, column);
        if (KindOf(existing) == KindOfTypeCode(code) && db.AppendField(column.name, existing) != nullptr) {
          db.SetErrorText(ZUVString());
          return kSuccess;
        }
      }
    }
    return failed;
  }
  db.AppendField(name, final);
  return kSuccess;
}

// Drops the column, preceded by its unique constraint where AddField would have made one, and
// removes the field from the list only after the data source agreed.
ResultCode ODBCBackEnd::DeleteField(Database& db, const ZUVString& name) {
  Field* field = db.FindField(name);
  if (field == nullptr) {
    db.SetErrorText(name);
    return kMNtF;
  }
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  ODBCValues none;
  ResetStatement();
  // The constraint goes first, since a data source may refuse to drop a column that a constraint
  // still uses. If this fails, the column is left alone.
  if (field->IsUnique() && (session_->GetSource().capabilities & 0x0010)) {
    ZUVString sql("ALTER TABLE ");
    if (!AppendTable(db, &sql)) return kMInv;
    sql += " DROP CONSTRAINT ";
    ZUVString constraint = db.GetName().GetText();
    constraint += "_";
    constraint += field->GetName().GetText();
    constraint += "UNQ";
    if (!AppendName(db, constraint, &sql)) return kMInv;
    const SQLRETURN rc = Execute(statement_.Get(), sql, none);
    const ResultCode failed =
        SQL_SUCCEEDED(rc) ? kSuccess : Fail(db, rc, "SQLExecDirect failed.", "DeleteField", sql, statement_.Get());
    ResetStatement();
    if (failed != kSuccess) return failed;
  }
  ZUVString sql("ALTER TABLE ");
  if (!AppendTable(db, &sql)) return kMInv;
  sql += " DROP COLUMN ";
  if (!AppendName(db, field->GetName().GetText(), &sql)) return kMInv;
  const SQLRETURN rc = Execute(statement_.Get(), sql, none);
  const ResultCode failed =
      SQL_SUCCEEDED(rc) ? kSuccess : Fail(db, rc, "SQLExecDirect failed.", "DeleteField", sql, statement_.Get());
  ResetStatement();
  session_->GetCatalog().ForgetTable(db.GetName().GetText());
  if (failed != kSuccess) return failed;
  db.RemoveField(field);
  return kSuccess;
}

// ---- records ------------------------------------------------------------------

Field* ODBCBackEnd::UniqueIDField(Database& db, uint32_t* position) {
  // The position counts from 1, like ODBC result columns, and callers that do not need it pass
  // null. A null result means the table has no field with the unique ID name.
  uint32_t p = 0;
  for (const auto& field : db.Fields()) {
    ++p;
    if (field->GetName().GetText().EqualsIgnoreCase(db.GetUniqueIDFieldName())) {
      if (position) *position = p;
      return field.get();
    }
  }
  return nullptr;
}

// The text of the first column of the first row of sql (with values); false
// when the statement fails or gives no row.
bool ODBCBackEnd::QueryText(Database& db, const char* operation, const ZUVString& sql, ODBCValues& values,
                            std::string* text) {
  // A statement of its own leaves the shared result set and its position untouched. AddNewRecord
  // uses this while its INSERT statement is waiting for another attempt.
  ODBCStatementHandle statement;
  if (NewStatement(db, operation, &statement) != kSuccess) return false;
  SQLRETURN rc = Execute(statement.Get(), sql, values);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(statement.Get());
  char buffer[128] = {0};
  SQLLEN indicator = 0;
  // No row is treated as a failure, because rc is then SQL_NO_DATA. A null in the row is not: it
  // gives an empty text.
  if (SQL_SUCCEEDED(rc)) rc = SQLGetData(statement.Get(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
  if (!SQL_SUCCEEDED(rc)) {
    Fail(db, rc, "SQLExecDirect failed.", operation, sql, statement.Get());
    return false;
  }
  *text = indicator == SQL_NULL_DATA ? std::string() : std::string(buffer);
  return true;
}

// Inserts the field values as one record. The SQL is built once; for an assigned ID only the value
// at idPosition changes between attempts. Self-numbering columns are left out, as the data source
// fills them.
ResultCode ODBCBackEnd::AddNewRecord(Database& db) {
  ZUVString names, marks;
  ODBCValues values;
  Field* idField = UniqueIDField(db, nullptr);
  // A numeric unique ID that the data source does not assign and the module
  // left at zero gets the next free number.
  const bool assignID = idField != nullptr && (idField->GetDescriptor() & kFieldAutoUnique) == 0 &&
                        (idField->GetKind() == FieldKind::kInteger || idField->GetKind() == FieldKind::kNumber ||
                         idField->GetKind() == FieldKind::kFloat) &&
                        HoldsNoID(*idField);
  size_t idPosition = 0;
  for (const auto& field : db.Fields()) {
    if (field->GetDescriptor() & kFieldAutoUnique) continue;
    if (!names.IsEmpty()) {
      names += ",";
      marks += ",";
    }
    if (!AppendName(db, field->GetName().GetText(), &names)) return kMInv;
    marks += "?";
    if (field.get() == idField) idPosition = values.size();
    // Names, marks and values grow in the same pass, so the n-th mark belongs to the n-th column.
    // The position of the ID value is noted before it is added.
    values.push_back(ODBCValueOfField(*field));
  }
  ZUVString sql("INSERT INTO ");
  if (!AppendTable(db, &sql)) return kMInv;
  sql += " (";
  sql += names;
  sql += ") VALUES (";
  sql += marks;
  sql += ")";
  ZUVString nextSQL, takenSQL;
  if (assignID) {
    ZUVString idName;
    if (!AppendName(db, idField->GetName().GetText(), &idName)) return kMInv;
    // COALESCE makes an empty table start at 1, as MAX gives null there. With 7 as the highest ID
    // the query gives 8.
    nextSQL = "SELECT COALESCE(MAX(";
    nextSQL += idName;
    nextSQL += "),0)+1 FROM ";
    takenSQL = "SELECT Count(*) FROM ";
    if (!AppendTable(db, &nextSQL) || !AppendTable(db, &takenSQL)) return kMInv;
    takenSQL += " WHERE ";
    takenSQL += idName;
    takenSQL += "=?";
  }
  const uint32_t idCode = assignID ? TypeCodeOf(idField->GetDescriptor()) : 0;
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "AddNewRecord", &statement);
  if (allocated != kSuccess) return allocated;
  std::string newID;
  for (int attempt = 0;; ++attempt) {
    if (assignID) {
      ODBCValues none;
      // Read again on each attempt, so that a retry starts from the IDs present by then. The text
      // is converted to the column's own type before it is bound.
      if (!QueryText(db, "AddNewRecord", nextSQL, none, &newID)) return kMODr;
      if (!ODBCValueOfText(idCode, TextPiece(newID), &values[idPosition])) {
        db.SetErrorText(kNotUniqueIDType);
        return kMITp;
      }
    }
    const SQLRETURN rc = Execute(statement.Get(), sql, values);
    if (SQL_SUCCEEDED(rc)) break;
    // Another insert took the same new ID meanwhile (a violation whose ID is
    // now there): try again with the next one. Any other failure is final.
    const ODBCDiagnostic diagnostic = ReadODBCDiagnostic(SQL_HANDLE_STMT, statement.Get());
    bool taken = false;
    // SQLSTATE class 23 is a constraint violation, but it may concern another unique column. Only
    // if the chosen ID is now in the table can a new number help, so that is counted before
    // another attempt. The last attempt skips the check and reports its failure.
    if (assignID && attempt + 1 < kInsertAttempts && diagnostic.state.compare(0, 2, "23") == 0) {
      ODBCValues id(1, values[idPosition]);
      std::string count;
      taken = QueryText(db, "AddNewRecord", takenSQL, id, &count) && count != "0";
    }
    if (!taken) return Fail(db, rc, "SQLExecDirect failed.", "AddNewRecord", sql, statement.Get());
    // The statement is used again by the next attempt, which binds the changed values anew.
    SQLFreeStmt(statement.Get(), SQL_CLOSE);
    thread_local std::minstd_rand random(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (kInsertPauseMicros * (attempt + 1))));
  }
  // The record buffer holds the ID the record got.
  if (assignID) db.SetFieldValue(idField->GetName().GetText(), newID.data(), uint32_t(newID.size()), kBufferCountedText);
  return kSuccess;
}

// Writes the record buffer back to the row with the same unique ID. The ID itself is the key and
// is not among the changed columns, so a changed ID in the buffer addresses another record.
ResultCode ODBCBackEnd::UpdateRecord(Database& db) {
  Field* idField = UniqueIDField(db, nullptr);
  if (idField == nullptr) {
    db.SetErrorText(kNoUniqueIDField);
    return kMNtF;
  }
  if (!IsUniqueIDKind(TypeCodeOf(idField->GetDescriptor()))) {
    db.SetErrorText(kNotUniqueIDType);
    return kMITp;
  }
  ZUVString sql("UPDATE ");
  if (!AppendTable(db, &sql)) return kMInv;
  sql += " SET ";
  ODBCValues values;
  bool any = false;
  for (const auto& field : db.Fields()) {
    if (field.get() == idField || (field->GetDescriptor() & kFieldAutoUnique)) continue;
    if (any) sql += ",";
    any = true;
    if (!AppendName(db, field->GetName().GetText(), &sql)) return kMInv;
    sql += "=?";
    values.push_back(ODBCValueOfField(*field));
  }
  if (!any) return kSuccess;  // nothing a module can change
  sql += " WHERE ";
  if (!AppendName(db, idField->GetName().GetText(), &sql)) return kMInv;
  sql += "=?";
  // Added last because its mark is the last one in the SQL, after those of the SET list.
  values.push_back(ODBCValueOfField(*idField));
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "UpdateRecord", &statement);
  if (allocated != kSuccess) return allocated;
  const SQLRETURN rc = Execute(statement.Get(), sql, values);
  // The start value -1 means the driver gave no count; the update then counts as done. Only a
  // reported 0 or SQL_NO_DATA means that no such record exists.
  SQLLEN rows = -1;
  if (SQL_SUCCEEDED(rc)) SQLRowCount(statement.Get(), &rows);
  if (rc == SQL_NO_DATA || (SQL_SUCCEEDED(rc) && rows == 0)) {
    // Reported directly and not through Fail, as a missing record says nothing about the state of
    // the session.
    ReportODBCFailure(db, SQL_NO_DATA, "No match found.", "UpdateRecord", sql, SQL_NULL_HSTMT);
    db.SetErrorText("No match found.");
    return kMNtF;
  }
  if (!SQL_SUCCEEDED(rc)) return Fail(db, rc, "SQLExecDirect failed.", "UpdateRecord", sql, statement.Get());
  return kSuccess;
}

// Converts a module's ID buffer to a value of the ID column's type, by way of text, so that each
// buffer type can serve each column type. DeleteRecordByID and MoveToRecord both depend on it.
ResultCode ODBCBackEnd::IDValue(Database& db, const Field& idField, const void* id, uint32_t size,
                                uint32_t bufferType, ODBCValue* value) {
  ZUVString text;
  if (id == nullptr || !IDText(id, size, bufferType, &text)) {
    db.SetErrorText(kNotConvertible);
    return kMITp;
  }
  const uint32_t code = TypeCodeOf(idField.GetDescriptor());
  if (!IsUniqueIDKind(code)) {
    db.SetErrorText(kNotUniqueIDType);
    return kMITp;
  }
  ZUVString trimmed = text;
  // Spaces around a number mean nothing and would only disturb the conversion. In a text ID they
  // can be part of the ID, so they stay.
  if (KindOfTypeCode(code) != FieldKind::kText && KindOfTypeCode(code) != FieldKind::kLongText) trimmed.Trim();
  // A Float ID written with places (a double buffer) is still a number.
  if (!ODBCValueOfText(code, trimmed, value)) {
    double real = 0;
    // Example: for an integer column the text 7.00 is read as 7.0, equals its whole part and
    // becomes the integer 7. The text 7.5 differs from 7 and is refused.
    if (KindOfTypeCode(code) == FieldKind::kInteger && ParseStrictReal(trimmed, &real) && real == double(int32_t(real))) {
      *value = ODBCValue::Integer(int32_t(real), SQLSMALLINT(SQLTypeOfTypeCode(code)));
      return kSuccess;
    }
    db.SetErrorText(kNotConvertible);
    return kMITp;
  }
  return kSuccess;
}

ResultCode ODBCBackEnd::DeleteRecordByID(Database& db, const void* id, uint32_t size, uint32_t bufferType) {
  Field* idField = UniqueIDField(db, nullptr);
  if (idField == nullptr) {
    db.SetErrorText(kNoUniqueIDField);
    return kMNtF;
  }
  ODBCValues values(1);
  const ResultCode converted = IDValue(db, *idField, id, size, bufferType, &values[0]);
  if (converted != kSuccess) return converted;
  ZUVString sql("DELETE FROM ");
  if (!AppendTable(db, &sql)) return kMInv;
  sql += " WHERE ";
  if (!AppendName(db, idField->GetName().GetText(), &sql)) return kMInv;
  sql += "=?";
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "DeleteRecordByID", &statement);
  if (allocated != kSuccess) return allocated;
  const SQLRETURN rc = Execute(statement.Get(), sql, values);
  // Deleting an ID that is not there succeeds, unlike an update of a missing record: SQL_NO_DATA
  // just means that no row was affected.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    return Fail(db, rc, "SQLExecDirect failed.", "DeleteRecordByID", sql, statement.Get());
  }
  return kSuccess;
}

// Empties the whole table, whatever search is active. An already empty table counts as success.
ResultCode ODBCBackEnd::DeleteAllRecords(Database& db) {
  ZUVString sql("DELETE FROM ");
  if (!AppendTable(db, &sql)) return kMInv;
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "DeleteAllRecords", &statement);
  if (allocated != kSuccess) return allocated;
  ODBCValues none;
  const SQLRETURN rc = Execute(statement.Get(), sql, none);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    return Fail(db, rc, "SQLExecDirect failed.", "DeleteAllRecords", sql, statement.Get());
  }
  return kSuccess;
}

namespace {

// Counts rows: "SELECT Count(*) ..." when the driver has COUNT, else the
// rows of a forward-only walk without data retrieval.
uint32_t CountRows(SQLHSTMT statement, bool hasCount, const ZUVString& sql, SQLRETURN* failed,
                   const char** description) {
  *failed = SQL_SUCCESS;
  // Executes directly, so parameters must be bound before the call, as GetResultCount does. The
  // SQL must fit hasCount: with it, the first column of the first row is taken as the count.
  SQLRETURN rc = SQLExecDirect(statement, (SQLCHAR*)sql.GetCString(), SQLINTEGER(sql.GetLength()));
  if (!SQL_SUCCEEDED(rc)) {
    *failed = rc;
    *description = "SQLExecDirect failed.";
    return 0;
  }
  if (hasCount) {
    rc = SQLFetch(statement);
    SQLINTEGER count = 0;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(rc)) rc = SQLGetData(statement, 1, SQL_C_SLONG, &count, 0, &indicator);
    if (!SQL_SUCCEEDED(rc)) {
      *failed = rc;
      *description = "SQLFetch failed.";
      return 0;
    }
    return uint32_t(count);
  }
  uint32_t rows = 0;
  while (SQL_SUCCEEDED(rc = SQLFetch(statement))) ++rows;
  // The loop ends on the end of the rows and on an error alike. An error discards the partial
  // count, and since 0 is also a valid count, callers must look at failed.
  if (rc != SQL_NO_DATA) {
    *failed = rc;
    *description = "SQLFetch failed.";
    return 0;
  }
  return rows;
}

}  // namespace

// Counts the whole table and ignores the search; GetResultCount is the one that respects it. A
// failure gives 0 with the error reported.
uint32_t ODBCBackEnd::GetRecordCount(Database& db) {
  const bool hasCount = (session_->GetSource().capabilities & 0x0800) != 0;
  ZUVString sql(hasCount ? "SELECT Count(*) FROM " : "SELECT * FROM ");
  if (!AppendTable(db, &sql)) return 0;
  ODBCStatementHandle statement;
  if (NewStatement(db, "GetRecordCount", &statement) != kSuccess) return 0;
  // The rows are only counted, so the driver is asked not to fetch their data. A refusal makes the
  // walk slower but does not change the count.
  if (!hasCount) SQLSetStmtAttr(statement.Get(), SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_OFF), 0);
  SQLRETURN failed = SQL_SUCCESS;
  const char* description = "";
  const uint32_t count = CountRows(statement.Get(), hasCount, sql, &failed, &description);
  if (failed != SQL_SUCCESS) {
    Fail(db, failed, description, "GetRecordCount", sql, statement.Get());
    return 0;
  }
  return count;
}

// ---- searches -----------------------------------------------------------------

ResultCode ODBCBackEnd::ClearSearch(Database&) {
  where_.Clear();
  searchStatement_.Clear();
  searchValues_.clear();
  if (statementReady_) ResetStatement();
  boundValues_.clear();
  return kSuccess;
}

// Turns a parsed search into SQL and runs it on the shared statement. Field names are looked up
// and quoted, and values are bound to marks, so text from the search does not enter the SQL. The
// result set stands before its first row afterwards; a move must follow to fill the fields.
ResultCode ODBCBackEnd::ExecuteSearch(Database& db, const ParsedSearch& search) {
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  // The order part.
  ZUVString order;
  if (!search.orderList.IsEmpty()) {
    const ZUVString& list = search.orderList;
    uint32_t start = 0;
    ZUVString items;
    // The loop runs one step past the end, so the last item is closed like one before a comma.
    // Example: "Name desc,Code" has 14 characters; step 9 cuts out "Name desc" and step 14 cuts
    // out "Code".
    for (uint32_t i = 0; i <= list.GetLength(); ++i) {
      if (i < list.GetLength() && list.GetChar(i) != ',') continue;
      ZUVString item = list.Substring(start, i - start);
      start = i + 1;
      item.Trim();
      const char* suffix = "";
      // The space belongs to the test, so a field whose own name ends in these letters is not cut.
      if (item.EndsWith(" asc", true)) {
        item.RemoveLast(4);
        suffix = " ASC";
      } else if (item.EndsWith(" desc", true)) {
        item.RemoveLast(5);
        suffix = " DESC";
      }
      item.Trim();
      Field* field = db.FindFieldByGivenName(item);
      if (field == nullptr) {
        db.SetErrorText(item);
        return kMNtF;
      }
      items += " ";
      if (!AppendName(db, field->GetName().GetText(), &items)) return kMInv;
      items += suffix;
      items += ",";
    }
    // Each item added its own comma, so one is left over at the end.
    items.TrimTrailingChar(',');
    order = " ORDER BY ";
    order += items;
  }
  // The conditions.
  ZUVString where;
  ODBCValues values;
  // Conditions in a group are joined by AND, groups by OR. No brackets are needed because AND
  // binds more tightly: the groups A=1, B=2 and C=3, the first two together, give A = ? AND B = ?
  // OR C = ?.
  for (size_t g = 0; g < search.groups.size(); ++g) {
    ZUVString group;
    for (size_t c = 0; c < search.groups[g].size(); ++c) {
      const SearchCondition& condition = search.groups[g][c];
      Field* field = db.FindFieldByGivenName(condition.fieldName);
      if (field == nullptr) {
        db.SetErrorText(condition.fieldName);
        return kMNtF;
      }
      const bool negated = (condition.flags & kConditionNot) != 0;
      ZUVString text;
      const uint32_t code = TypeCodeOf(field->GetDescriptor());
      const FieldKind kind = field->GetKind();
      if (kind == FieldKind::kText || kind == FieldKind::kLongText) {
        text += " ";
        if (!AppendName(db, field->GetName().GetText(), &text)) return kMInv;
        if (negated) text += " NOT";
        // Text is always matched by LIKE, also without wildcards. The escape character named here
        // must be the one EscapeLikeText uses, so that a percent sign in the search value is taken
        // literally.
        text += " LIKE ? ESCAPE '!'";
        std::string pattern;
        // Added around the escaped value, so only these percent signs act as wildcards. The value
        // Ab with a trailing wildcard matches texts that begin with Ab.
        if (condition.flags & kConditionLeadingWildcard) pattern += "%";
        pattern += EscapeLikeText(condition.value);
        if (condition.flags & kConditionTrailingWildcard) pattern += "%";
        values.push_back(ODBCValue::Text(std::move(pattern), SQLSMALLINT(SQLTypeOfTypeCode(code))));
      } else {
        ODBCValue value;
        const bool wildcard = (condition.flags & (kConditionLeadingWildcard | kConditionTrailingWildcard)) != 0;
        // Wildcards have no meaning for numbers and other non-text fields, so they are refused
        // like a value that does not convert.
        if (wildcard || !ODBCValueOfText(code, condition.value, &value)) {
          ZUVString error("Invalid value for the field ");
          error += field->GetName().GetText();
          error += ": ";
          error += condition.value;
          db.SetErrorText(error);
          return kMIFt;
        }
        if (negated) text += " NOT";
        text += " ";
        if (!AppendName(db, field->GetName().GetText(), &text)) return kMInv;
        text += " ";
        const uint32_t op = condition.flags & kConditionOperatorMask;
        // The operator is put together from its bits: less and equal give "<=", greater alone
        // gives ">", equal alone gives "=".
        if (op & kConditionLess) {
          text += "<";
        } else if (op & kConditionGreater) {
          text += ">";
        }
        if (op & kConditionEqual) text += "=";
        text += " ?";
        values.push_back(std::move(value));
      }
      if (c > 0) group += " AND";
      group += text;
    }
    if (g > 0) where += " OR";
    where += group;
  }
  if (!where.IsEmpty()) where.Prepend(" WHERE");
  ZUVString sql;
  if (!AppendSelect(db, &sql)) return kMInv;
  sql += where;
  sql += order;
  // The old result set is closed and its parameters unbound before boundValues_ is overwritten, as
  // the statement may still point into it.
  ResetStatement();
  // The statement is bound to this member and not to the local values, because the bound addresses
  // must stay valid after this method returns.
  boundValues_ = values;
  const SQLRETURN rc = Execute(statement_.Get(), sql, boundValues_);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    return Fail(db, rc, "SQLExecDirect failed.", "ExecuteSearch", sql, statement_.Get());
  }
  // Kept only after the statement ran, so that GetResultCount and the export repeat a search the
  // data source accepted. The order is left out of where_, as a count does not need it.
  where_ = where;
  searchStatement_ = sql;
  searchValues_ = std::move(values);
  // A new result set starts before its first row.
  fresh_ = true;
  return kSuccess;
}

// Counts the rows of the last search on a separate statement, so the current position is kept.
// Without a search where_ is empty and the whole table is counted.
uint32_t ODBCBackEnd::GetResultCount(Database& db) {
  const bool hasCount = (session_->GetSource().capabilities & 0x0800) != 0;
  ZUVString sql(hasCount ? "SELECT Count(*) FROM " : "SELECT * FROM ");
  if (!AppendTable(db, &sql)) return 0;
  sql += where_;
  ODBCStatementHandle statement;
  if (!SQL_SUCCEEDED(statement.Allocate(session_->GetHandle()))) {
    Fail(db, SQL_ERROR, "SQLAllocHandle failed.", "GetResultCount", sql, SQL_NULL_HSTMT);
    return 0;
  }
  if (session_->GetStatementTimeout() != 0) {
    SQLSetStmtAttr(statement.Get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(uintptr_t(session_->GetStatementTimeout())), 0);
  }
  if (!hasCount) SQLSetStmtAttr(statement.Get(), SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_OFF), 0);
  // A copy is bound, so that the kept search values are not touched by this short-lived statement.
  ODBCValues values = searchValues_;
  if (!values.empty()) {
    const SQLRETURN bound = BindODBCValues(statement.Get(), values);
    if (!SQL_SUCCEEDED(bound)) {
      Fail(db, bound, "SQLBindParameter failed.", "GetResultCount", sql, statement.Get());
      return 0;
    }
  }
  SQLRETURN failed = SQL_SUCCESS;
  const char* description = "";
  const uint32_t count = CountRows(statement.Get(), hasCount, sql, &failed, &description);
  if (failed != SQL_SUCCESS) {
    Fail(db, failed, description, "GetResultCount", sql, statement.Get());
    return 0;
  }
  return count;
}

// ---- moves --------------------------------------------------------------------

ResultCode ODBCBackEnd::PopulateFields(Database& db, SQLHSTMT statement) {
  ResultCode result = kSuccess;
  SQLUSMALLINT column = 0;
  // Allocated at the first row and used again for all later ones.
  if (!readBuffer_) readBuffer_.reset(new char[kReadChunk]);
  for (const auto& fieldPointer : db.Fields()) {
    Field& field = *fieldPointer;
    ++column;
    field.ClearValue();
    // The type must still be known to the driver, either as a plain or as a self-numbering type.
    // An empty type list means there is nothing to check against.
    if (session_->GetSource().types.GetCount() != 0 &&
        session_->GetSource().types.Find(TypeCodeOf(field.GetDescriptor()) << 16) == nullptr &&
        session_->GetSource().types.Find((TypeCodeOf(field.GetDescriptor()) << 16) | kFieldAutoUnique) == nullptr) {
      db.SetErrorText(kNoTypeMapping);
      return kMODr;
    }
    SQLLEN indicator = 0;
    SQLRETURN rc = SQL_SUCCESS;
    switch (field.GetKind()) {
      case FieldKind::kText:
      case FieldKind::kLongText:
      case FieldKind::kNumber: {
        std::string text;
        // Long values come in pieces. With a chunk of 8 bytes, a text of 10 characters gives 7 and
        // a terminator first, with the indicator at 10, then 3 with a plain success, which ends
        // the loop. A negative indicator, for an unknown total, also counts as a full piece.
        for (;;) {
          rc = SQLGetData(statement, column, SQL_C_CHAR, readBuffer_.get(), SQLLEN(kReadChunk), &indicator);
          if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA || !SQL_SUCCEEDED(rc)) break;
          // A piece fills the buffer but its terminator when more follows.
          const size_t got = indicator >= 0 && size_t(indicator) < kReadChunk ? size_t(indicator) : kReadChunk - 1;
          text.append(readBuffer_.get(), got);
          if (rc == SQL_SUCCESS || text.size() >= kMaxODBCTextLength) break;  // all of it, or the cap
        }
        // The end of the data after the last piece is no error, so it must not reach the failure
        // check below.
        if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
        // The last piece can run past the cap, so the excess is cut off here. The rest of the
        // column is not read.
        if (text.size() > kMaxODBCTextLength) text.resize(kMaxODBCTextLength);
        if (field.GetKind() == FieldKind::kNumber) {
          // As a module's value is stored: through the wide form, then
          // reduced to the field's places.
          Decimal value(75, 25);
          value.Assign(TextPiece(text));
          if (!text.empty()) static_cast<NumberField&>(field).SetValue(value);
        } else {
          static_cast<TextField&>(field).AssignValue(TextPiece(text));
        }
        break;
      }
      case FieldKind::kFloat: {
        double value = 0.0;
        rc = SQLGetData(statement, column, SQL_C_DOUBLE, &value, 0, &indicator);
        static_cast<FloatField&>(field).SetValue(indicator == SQL_NULL_DATA ? 0.0 : value);
        break;
      }
      case FieldKind::kInteger: {
        SQLINTEGER value = 0;
        rc = SQLGetData(statement, column, SQL_C_SLONG, &value, 0, &indicator);
        static_cast<IntegerField&>(field).SetValue(indicator == SQL_NULL_DATA ? 0 : value);
        break;
      }
      case FieldKind::kUInteger: {
        SQLUINTEGER value = 0;
        rc = SQLGetData(statement, column, SQL_C_ULONG, &value, 0, &indicator);
        static_cast<UIntegerField&>(field).SetValue(indicator == SQL_NULL_DATA ? 0 : value);
        break;
      }
      case FieldKind::kBoolean: {
        unsigned char value = 0;
        rc = SQLGetData(statement, column, SQL_C_BIT, &value, 0, &indicator);
        static_cast<BooleanField&>(field).SetValue(indicator != SQL_NULL_DATA && value != 0);
        break;
      }
      case FieldKind::kNone:
        break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      Fail(db, rc, "SQLGetData failed.", "PopulateFields", TextPiece(), statement);
      result = kMODr;
    }
  }
  return result;
}

// All moves except Jump and the export fetch through here. The walks in MoveFirst and Move pass
// populate as false, which saves reading the columns of rows they only pass.
ResultCode ODBCBackEnd::Fetch(Database& db, SQLSMALLINT orientation, SQLLEN offset, const char* operation,
                              bool populate) {
  const SQLRETURN rc = SQLFetchScroll(statement_.Get(), orientation, offset);
  // ODBC gives the same code at both ends of the result set, so the direction decides: moving back
  // means the beginning was reached, everything else the end.
  if (rc == SQL_NO_DATA) return orientation == SQL_FETCH_PRIOR ? kMBOF : kMEOF;
  if (!SQL_SUCCEEDED(rc)) return Fail(db, rc, "SQLFetchScroll failed.", operation, TextPiece(), statement_.Get());
  if (!populate) return kSuccess;
  return PopulateFields(db, statement_.Get());
}

// Goes to the first row in the best way the cursor has: directly, by walking back, or, with a
// forward-only cursor, by taking the next row of an untouched result set.
ResultCode ODBCBackEnd::MoveFirst(Database& db, bool populate, const char* operation) {
  if (cursorWord_ & kCursorFetchAbsolute) return Fetch(db, SQL_FETCH_FIRST, 0, operation, populate);
  if (cursorWord_ & kCursorFetchRelative) {
    ResultCode result;
    // Walks back until it stands before the first row; the fetch after it then lands on that row.
    // Any end other than kMBOF is a real failure.
    do {
      result = Fetch(db, SQL_FETCH_PRIOR, 0, operation, false);
    } while (result == kSuccess);
    if (result != kMBOF) return result;
    return Fetch(db, SQL_FETCH_NEXT, 0, operation, populate);
  }
  // A forward-only cursor cannot return, so the first row can be reached only while no move has
  // been made since the result set was opened.
  if (!fresh_) {
    db.SetErrorText(kNotSupported);
    return kMODr;
  }
  return Fetch(db, SQL_FETCH_NEXT, 0, operation, populate);
}

// Moves the shared cursor and fills the fields from the row it reaches. Next works with every
// cursor, while last and previous need one that can scroll.
ResultCode ODBCBackEnd::Move(Database& db, RecordMove move) {
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  const bool absolute = (cursorWord_ & kCursorFetchAbsolute) != 0;
  const bool relative = (cursorWord_ & kCursorFetchRelative) != 0;
  ResultCode result = kSuccess;
  switch (move) {
    case RecordMove::kFirst:
      result = MoveFirst(db, true, "MoveFirstRecord");
      break;
    case RecordMove::kLast:
      if (absolute) {
        result = Fetch(db, SQL_FETCH_LAST, 0, "MoveLastRecord", true);
      } else if (relative) {
        // Without a direct way the cursor walks past the last row and steps back once. If even
        // that step finds no row, the result set is empty, and kMEOF is returned as for a direct
        // move.
        do {
          result = Fetch(db, SQL_FETCH_NEXT, 0, "MoveLastRecord", false);
        } while (result == kSuccess);
        if (result == kMEOF) {
          result = Fetch(db, SQL_FETCH_PRIOR, 0, "MoveLastRecord", true);
          if (result == kMBOF) result = kMEOF;
        }
      } else {
        db.SetErrorText(kNotSupported);
        return kMODr;
      }
      break;
    case RecordMove::kNext:
      result = Fetch(db, SQL_FETCH_NEXT, 0, "MoveNextRecord", true);
      break;
    case RecordMove::kPrevious:
      if (relative) {
        result = Fetch(db, SQL_FETCH_PRIOR, 0, "MovePrevRecord", true);
      } else {
        db.SetErrorText(kNotSupported);
        return kMODr;
      }
      break;
  }
  // A failed move leaves the mark as it was, so MoveFirst can be tried again on a forward-only
  // cursor whose result set gave no row.
  if (result == kSuccess && move != RecordMove::kPrevious) fresh_ = false;
  return result;
}

// Moves by a number of rows from the current one and reads only the row it lands on. A count of 0
// leaves the fields as they are.
ResultCode ODBCBackEnd::Jump(Database& db, uint32_t count) {
  if (count == 0) return kSuccess;
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  SQLRETURN rc;
  if (cursorWord_ & kCursorFetchRelative) {
    // The count is taken as a signed number here, so 0xFFFFFFFF asks for one row back.
    rc = SQLFetchScroll(statement_.Get(), SQL_FETCH_RELATIVE, SQLLEN(int32_t(count)));
    if (rc == SQL_NO_DATA) return kMEOF;
    if (!SQL_SUCCEEDED(rc)) return Fail(db, rc, "SQLFetchScroll failed.", "Jump", TextPiece(), statement_.Get());
  } else {
    // A cursor that cannot skip fetches each row in between without reading its columns. Running
    // out of rows on the way gives kMEOF.
    for (uint32_t i = 0; i < count; ++i) {
      rc = SQLFetch(statement_.Get());
      if (rc == SQL_NO_DATA) return kMEOF;
      if (!SQL_SUCCEEDED(rc)) return Fail(db, rc, "SQLFetch failed.", "Jump", TextPiece(), statement_.Get());
    }
  }
  fresh_ = false;
  return PopulateFields(db, statement_.Get());
}

// Finds a record by walking the current result set from its first row, so the time grows with the
// rows and a record outside the search is not found. On success the cursor stands on the record
// and the fields hold it.
ResultCode ODBCBackEnd::MoveToRecord(Database& db, const void* id, uint32_t size, uint32_t bufferType) {
  uint32_t position = 0;
  Field* idField = UniqueIDField(db, &position);
  if (idField == nullptr) {
    db.SetErrorText(kNoUniqueIDField);
    return kMNtF;
  }
  ODBCValue target;
  const ResultCode converted = IDValue(db, *idField, id, size, bufferType, &target);
  if (converted != kSuccess) return converted;
  const ResultCode ready = EnsureStatement(db);
  if (ready != kSuccess) return ready;
  ResultCode result = MoveFirst(db, true, "MoveToRecord");
  // The cursor has been used whatever the outcome, so a forward-only one needs a new search before
  // it can start again.
  fresh_ = false;
  for (uint32_t row = 1; result == kSuccess; ++row) {
    // Compared by kind, with the field's value read in the same form as the target. Text ignores
    // letter case; Numbers are compared as decimals, so 7 and 7.00 are equal.
    const ODBCValue here = ODBCValueOfField(*idField);
    bool equal = false;
    switch (idField->GetKind()) {
      case FieldKind::kText:
      case FieldKind::kLongText:
        equal = ZUVString(TextPiece(here.text)).EqualsIgnoreCase(TextPiece(target.text));
        break;
      case FieldKind::kNumber:
        equal = Decimal(ZUVString(TextPiece(here.text))).Compare(Decimal(ZUVString(TextPiece(target.text)))) == 0;
        break;
      case FieldKind::kFloat:
        // A Float ID may have been converted to a real or to an integer value, and the type it was
        // bound as tells which member holds it.
        equal = here.real == (target.cType == SQL_C_DOUBLE ? target.real : double(target.integer));
        break;
      case FieldKind::kInteger:
        equal = here.integer == target.integer;
        break;
      case FieldKind::kBoolean:
        equal = here.bit == target.bit;
        break;
      default:
        break;
    }
    if (equal) return kSuccess;
    // Every 25 rows other work gets a turn, as a long table would hold it up otherwise.
    if (row % 25 == 0) db.Yield();
    result = Fetch(db, SQL_FETCH_NEXT, 0, "MoveToRecord", true);
  }
  return result == kMBOF ? kMEOF : result;
}

// Locking is left to the data source, so there is nothing to set and the call succeeds.
ResultCode ODBCBackEnd::SetLockStatus(Database&, uint16_t) { return kSuccess; }

// Walks the rows of the last search, or of the whole table without one, on a separate forward-only
// statement, so the shared cursor stays where it is. The fields are shared, however: they hold the
// exported row during the callback and the last one read afterwards.
ResultCode ODBCBackEnd::ForEachExportRecord(Database& db, const std::function<void()>& onRecord) {
  ODBCStatementHandle statement;
  const ResultCode allocated = NewStatement(db, "Export", &statement);
  if (allocated != kSuccess) return allocated;
  SQLRETURN rc = SQLSetStmtAttr(statement.Get(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  if (!SQL_SUCCEEDED(rc)) {
    Fail(db, rc, "SQLSetStmtAttr failed.", "Export", TextPiece(), statement.Get());
    return kMUnk;
  }
  // The kept statement includes the order, so the export follows the order of the search.
  ZUVString sql = searchStatement_;
  ODBCValues values = searchValues_;
  if (sql.IsEmpty()) {
    values.clear();
    if (!AppendSelect(db, &sql)) return kMInv;
  }
  rc = Execute(statement.Get(), sql, values);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    return Fail(db, rc, "SQLExecDirect failed.", "Export", sql, statement.Get());
  }
  if (rc == SQL_NO_DATA) return kSuccess;
  for (;;) {
    rc = SQLFetch(statement.Get());
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return Fail(db, rc, "SQLFetch failed.", "Export", sql, statement.Get());
    const ResultCode filled = PopulateFields(db, statement.Get());
    // A row that cannot be read in full ends the export before its callback. Records before it
    // have already been passed on.
    if (filled != kSuccess) return filled;
    onRecord();
  }
  return kSuccess;
}

}  // namespace zuv
