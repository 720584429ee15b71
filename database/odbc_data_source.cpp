/*
 * Asks a connected driver what it supports and turns the answers into flag words, a sorted type
 * map, quoting rules and a keyword set. ODBCDataSource::Read calls the helpers one after another
 * on the same connection and returns the result as a shared read-only object. A question the
 * driver refuses leaves its part empty or at its default; only a failed type listing also gives a
 * failure text. The type map finds types by a key of type code and auto-unique flag, which the
 * descriptors it answers extend with size and other flags.
 */
#include "database/odbc_data_source.h"

#include <sqlext.h>

#include <algorithm>
#include <cctype>

#include "database/field_types.h"
#include "database/odbc_diagnostics.h"

namespace zuv {

// Folds the signed SQL type into one positive byte: 1 to 12 become 0x41 to 0x4C, and -1 to -11
// become 0x81 to 0x8B. SQL_VARCHAR (12) gives 0x4C and SQL_LONGVARCHAR (-1) gives 0x81. 0 means
// the type has no code.
uint32_t TypeCodeOfSQLType(int32_t sqlType) {
  if (sqlType >= 1 && sqlType <= 12) return 0x40 + uint32_t(sqlType);
  if (sqlType <= -1 && sqlType >= -11) return 0x80 + uint32_t(-sqlType);
  return 0;
}

// The inverse of TypeCodeOfSQLType, and the ranges of the two must change together: 0x8B gives -11
// again. Codes outside both ranges give 0.
int32_t SQLTypeOfTypeCode(uint32_t typeCode) {
  if (typeCode >= 0x41 && typeCode <= 0x4C) return int32_t(typeCode - 0x40);
  if (typeCode >= 0x81 && typeCode <= 0x8B) return -int32_t(typeCode - 0x80);
  return 0;
}

// The auto-unique flag is part of the key so that a counter type and the plain type of the same
// SQL type can both be held. A plain SQL_INTEGER (4) has the key 0x00440000.
uint32_t ODBCTypeMap::KeyOf(const ODBCTypeInfo& info) {
  return (TypeCodeOfSQLType(info.sqlType) << 16) | (info.flags & kODBCTypeAutoUnique);
}

void ODBCTypeMap::Add(const ODBCTypeInfo& info) {
  const uint32_t key = KeyOf(info);
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& entry, uint32_t k) { return entry.first < k; });
  // The first type listed for a key wins. SQLGetTypeInfo orders the names of one SQL type by how
  // closely they match it, so the closest is kept.
  if (at != entries_.end() && at->first == key) return;
  // Inserting at the lower bound keeps the entries sorted, which the binary searches here and in
  // Find rely on.
  entries_.insert(at, {key, info});
}

// The pointer leads into entries_, so do not hold it across an Add.
const ODBCTypeInfo* ODBCTypeMap::Find(uint32_t key) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& entry, uint32_t k) { return entry.first < k; });
  if (at == entries_.end() || at->first != key) return nullptr;
  return &at->second;
}

namespace {
ResultCode Answer(const std::pair<uint32_t, ODBCTypeInfo>* entry, ZUVString* name, uint32_t* descriptor) {
  if (entry == nullptr) {
    if (name) name->Clear();
    if (descriptor) *descriptor = 0;
    return kMODr;
  }
  if (name) *name = entry->second.name;
  // Joins the key with the flags, whose low 16 bits hold the column size: a plain SQL_INTEGER of
  // size 10 gives 0x00440000 | 0x000A = 0x0044000A.
  if (descriptor) *descriptor = entry->first | entry->second.flags;
  return kSuccess;
}
}  // namespace

// The index counts in key order, not in the driver's order, so types with positive SQL numbers
// come before those with negative ones. An index past the end answers kMODr.
ResultCode ODBCTypeMap::GetByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const {
  return Answer(index < entries_.size() ? &entries_[index] : nullptr, name, descriptor);
}

// Expects the form KeyOf makes; a descriptor that still carries size bits matches nothing.
ResultCode ODBCTypeMap::GetByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return Answer(&entry, name, descriptor);
  }
  return Answer(nullptr, name, descriptor);
}

// When several types share a name, the one with the lowest key answers. An unknown name is kMNtF,
// unlike the kMODr of the other lookups.
ResultCode ODBCTypeMap::FindByName(const ZUVString& name, uint32_t* descriptor) const {
  for (const auto& entry : entries_) {
    if (entry.second.name.EqualsIgnoreCase(name)) {
      if (descriptor) *descriptor = entry.first | entry.second.flags;
      return kSuccess;
    }
  }
  if (descriptor) *descriptor = 0;
  return kMNtF;
}

bool ODBCTypeMap::IsAutoUniqueName(uint32_t typeCode, const ZUVString& typeName) const {
  const ODBCTypeInfo* entry = Find((typeCode << 16) | kODBCTypeAutoUnique);
  return entry != nullptr && entry->name.EqualsIgnoreCase(typeName);
}

namespace {

SQLUINTEGER InfoWord(SQLHDBC connection, SQLUSMALLINT type, bool* ok) {
  SQLUINTEGER value = 0;
  *ok = SQL_SUCCEEDED(SQLGetInfo(connection, type, &value, sizeof value, nullptr));
  // A failed call reads as 0, so the bit tests of the callers see an unsupported feature. ok tells
  // that from a real 0.
  return *ok ? value : 0;
}

std::string InfoText(SQLHDBC connection, SQLUSMALLINT type) {
  std::string text(4096, '\0');
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(connection, type, text.data(), SQLSMALLINT(text.size()), &length))) return {};
  // The driver reports the full length even when it had to cut the text, so the length is held to
  // what the buffer can contain: 5000 becomes 4095, and a negative length 0.
  text.resize(std::min<size_t>(std::max<SQLSMALLINT>(length, 0), text.size() - 1));
  return text;
}

uint32_t ReadCapabilities(SQLHDBC connection) {
  uint32_t flags = 0;
  bool ok = false;
  if (InfoWord(connection, SQL_CREATE_TABLE, &ok) & SQL_CT_CREATE_TABLE) flags |= 0x0001;
  if (InfoWord(connection, SQL_DROP_TABLE, &ok) & SQL_DT_DROP_TABLE) flags |= 0x0002;
  const SQLUINTEGER alter = InfoWord(connection, SQL_ALTER_TABLE, &ok);
  if (alter & SQL_AT_ADD_COLUMN) flags |= 0x0004;
  if (alter & SQL_AT_DROP_COLUMN) flags |= 0x0008;
  if (alter & SQL_AT_ADD_CONSTRAINT) flags |= 0x0010;
  // Only the success of the call counts here; the value is not looked at.
  InfoWord(connection, SQL_ODBC_INTERFACE_CONFORMANCE, &ok);
  if (ok) flags |= 0x0060;
  const SQLUINTEGER getData = InfoWord(connection, SQL_GETDATA_EXTENSIONS, &ok);
  if (getData & SQL_GD_ANY_COLUMN) flags |= 0x0100;
  if (getData & SQL_GD_BOUND) flags |= 0x0200;
  if (getData & SQL_GD_ANY_ORDER) flags |= 0x0400;
  const SQLUINTEGER aggregates = InfoWord(connection, SQL_AGGREGATE_FUNCTIONS, &ok);
  const bool all = (aggregates & SQL_AF_ALL) != 0;
  if (all || (aggregates & SQL_AF_COUNT)) flags |= 0x0800;
  if (all) flags |= 0x1000;
  if (all || (aggregates & SQL_AF_SUM)) flags |= 0x2000;
  if (all || (aggregates & SQL_AF_MAX)) flags |= 0x4000;
  // AVG and MIN share one flag, and either is enough. A driver that reports just COUNT and MIN
  // ends up with 0x0800 | 0x8000 = 0x8800 from this group.
  if (all || (aggregates & (SQL_AF_AVG | SQL_AF_MIN))) flags |= 0x8000;
  return flags;
}

uint32_t ReadCursorCapabilities(SQLHDBC connection) {
  uint32_t flags = 0;
  bool ok = false;
  const SQLUINTEGER scroll = InfoWord(connection, SQL_SCROLL_OPTIONS, &ok);
  struct Kind {
    SQLUINTEGER option;
    SQLUSMALLINT attributes;
    uint32_t kind, next, absolute, relative;
  };
  // Each cursor kind has four bits: the kind itself, then next, absolute and relative. A static
  // cursor with next and absolute gives 0x0001 | 0x0002 | 0x0004 = 0x0007. The zeros of the
  // forward-only row make those two moves add nothing, which leaves 0x4000 free for SQL_SO_MIXED
  // below.
  const Kind kinds[] = {
      {SQL_SO_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, 0x0001, 0x0002, 0x0004, 0x0008},
      {SQL_SO_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, 0x0010, 0x0020, 0x0040, 0x0080},
      {SQL_SO_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0x0100, 0x0200, 0x0400, 0x0800},
      {SQL_SO_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0x1000, 0x2000, 0, 0},
  };
  for (const Kind& kind : kinds) {
    if ((scroll & kind.option) == 0) continue;
    flags |= kind.kind;
    const SQLUINTEGER attributes = InfoWord(connection, kind.attributes, &ok);
    if (attributes & SQL_CA1_NEXT) flags |= kind.next;
    if (attributes & SQL_CA1_ABSOLUTE) flags |= kind.absolute;
    if (attributes & SQL_CA1_RELATIVE) flags |= kind.relative;
  }
  if (scroll & SQL_SO_MIXED) flags |= 0x4000;
  return flags;
}

void ReadTypes(SQLHDBC connection, ODBCDataSource* source, ZUVString* failure) {
  ODBCStatementHandle statement;
  if (!SQL_SUCCEEDED(statement.Allocate(connection))) {
    *failure = "ODBC: Statement allocation failed.";
    return;
  }
  if (!SQL_SUCCEEDED(SQLGetTypeInfo(statement.Get(), SQL_ALL_TYPES))) {
    *failure = "ODBC: SQLGetTypeInfo failed.";
    const ZUVString detail = ReadODBCDiagnostic(SQL_HANDLE_STMT, statement.Get()).Describe();
    if (!detail.IsEmpty()) {
      *failure += " ";
      *failure += detail;
    }
    return;
  }
  // Set once the listing is open, so an empty type map with typesRead true means that no usable
  // row came.
  source->typesRead = true;
  // A bounded walk: drivers list a few dozen types.
  for (int row = 0; row < 4096 && SQL_SUCCEEDED(SQLFetch(statement.Get())); ++row) {
    char name[65] = {0};
    SQLLEN indicator = 0;
    SQLSMALLINT dataType = 0, caseSensitive = 0, autoUnique = 0;
    SQLINTEGER columnSize = 0;
    // A row without a readable name or type is skipped, while the other columns fall back to 0 or
    // empty. A name over 64 characters arrives cut, since truncation still counts as success.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 1, SQL_C_CHAR, name, sizeof name, &indicator))) continue;
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 2, SQL_C_SSHORT, &dataType, 0, &indicator))) continue;
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 3, SQL_C_SLONG, &columnSize, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      columnSize = 0;
    }
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 8, SQL_C_SSHORT, &caseSensitive, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      caseSensitive = 0;
    }
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 12, SQL_C_SSHORT, &autoUnique, 0, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      autoUnique = 0;
    }
    char parameters[129] = {0};
    // Column 6 is read last, out of column order. A driver that only reads forward can refuse it,
    // and then just the parameters are lost, not the flags read before.
    if (!SQL_SUCCEEDED(SQLGetData(statement.Get(), 6, SQL_C_CHAR, parameters, sizeof parameters, &indicator)) ||
        indicator == SQL_NULL_DATA) {
      parameters[0] = 0;
    }
    // The same range as in TypeCodeOfSQLType; a type beyond it has no code to build a key from.
    if (dataType < -11 || dataType > 12) continue;
    ODBCTypeInfo info;
    info.sqlType = dataType;
    info.name = name;
    info.columnSize = columnSize > 0 ? uint32_t(columnSize) : 0;
    // Only the low 16 bits fit in the flags: a size of 70000 leaves 4464 there, while columnSize
    // keeps the full number.
    info.flags = info.columnSize & 0xFFFF;
    info.takesParameters = parameters[0] != 0;
    if (autoUnique == 1) info.flags |= kODBCTypeAutoUnique;
    const bool text = dataType == SQL_CHAR || dataType == SQL_VARCHAR || dataType == SQL_LONGVARCHAR;
    if (text && caseSensitive == 1) info.flags |= kODBCTypeCaseSensitive;
    source->types.Add(info);
  }
}

// Words SQL reserves everywhere: such a name is always quoted.
constexpr const char* kReservedWords[] = {
    "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "BETWEEN", "BY", "CASE", "CAST", "CHECK", "COLUMN",
    "CONSTRAINT", "CREATE", "CROSS", "CURRENT", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE",
    "END", "ESCAPE", "EXCEPT", "EXISTS", "FALSE", "FETCH", "FOR", "FOREIGN", "FROM", "FULL", "GRANT",
    "GROUP", "HAVING", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "LEFT",
    "LIKE", "LIMIT", "NATURAL", "NOT", "NULL", "OF", "OFFSET", "ON", "OR", "ORDER", "OUTER", "PRIMARY",
    "REFERENCES", "RIGHT", "SELECT", "SET", "SOME", "TABLE", "THEN", "TO", "TRUE", "UNION", "UNIQUE",
    "UPDATE", "USER", "USING", "VALUES", "WHEN", "WHERE", "WITH"};

}  // namespace

std::shared_ptr<const ODBCDataSource> ODBCDataSource::Read(SQLHDBC connection, ZUVString* failure) {
  auto source = std::make_shared<ODBCDataSource>();
  source->capabilities = ReadCapabilities(connection);
  source->cursorCapabilities = ReadCursorCapabilities(connection);
  ReadTypes(connection, source.get(), failure);
  std::string quote = InfoText(connection, SQL_IDENTIFIER_QUOTE_CHAR);
  // ODBC drivers answer a single blank when they do not support quoted identifiers; empty stands
  // for that from here on.
  if (quote == " ") quote.clear();
  source->identifierQuote = quote;
  SQLUSMALLINT identifierCase = 0;
  // Asked directly because this is a 16-bit value, while InfoWord reads 32-bit ones.
  if (SQL_SUCCEEDED(SQLGetInfo(connection, SQL_IDENTIFIER_CASE, &identifierCase, sizeof identifierCase, nullptr))) {
    source->identifierCase = identifierCase;
  }
  source->searchPatternEscape = InfoText(connection, SQL_SEARCH_PATTERN_ESCAPE);
  // SQL_KEYWORDS lists only the data source's own additions, so the common reserved words are put
  // in first.
  for (const char* word : kReservedWords) source->keywords.insert(word);
  const std::string keywords = InfoText(connection, SQL_KEYWORDS);
  size_t start = 0;
  // Splits at commas and folds to upper case, the form of kReservedWords: "ilike,,money" adds
  // ILIKE and MONEY and skips the empty piece. The last word has no comma and runs to the end of
  // the text.
  while (start < keywords.size()) {
    size_t comma = keywords.find(',', start);
    if (comma == std::string::npos) comma = keywords.size();
    std::string word = keywords.substr(start, comma - start);
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!word.empty()) source->keywords.insert(word);
    start = comma + 1;
  }
  return source;
}

}  // namespace zuv
