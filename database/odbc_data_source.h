// ODBCDataSource: what the back end knows about one data source, read from
// the driver once per connection text: the capability and cursor capability
// flags, the type map (one entry per key, sorted by key) and the rules for
// identifiers (quote character, letter case, keywords, catalog pattern
// escape). Immutable once read; shared by every connection of the source.
#pragma once

#include <sql.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

// Type-map entry flags: low 16 bits = column size.
constexpr uint32_t kODBCTypeAutoUnique = 0x01000000;
constexpr uint32_t kODBCTypeCaseSensitive = 0x08000000;

struct ODBCTypeInfo {
  int32_t sqlType = 0;
  ZUVString name;
  uint32_t columnSize = 0;
  uint32_t flags = 0;
  bool takesParameters = false;  // the driver lists CREATE_PARAMS for it
};

// The field type code of an SQL type (0x40 + t, 0x80 + -t); 0 outside -11..12.
uint32_t TypeCodeOfSQLType(int32_t sqlType);
// The SQL type of a field type code of an ODBC column.
int32_t SQLTypeOfTypeCode(uint32_t typeCode);

class ODBCTypeMap {
 public:
  // Fills the map from rows of the driver's type information; rows whose
  // key is present already are skipped (the first entry wins).
  void Add(const ODBCTypeInfo& info);
  uint32_t GetCount() const { return uint32_t(entries_.size()); }
  // The entry for key (type code in bits 16-23 plus the auto-unique bit).
  const ODBCTypeInfo* Find(uint32_t key) const;
  // Entry by index: 'MODr' with an empty name and 0 when out of range.
  ResultCode GetByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const;
  ResultCode GetByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const;
  // 'MNtF' when no entry has that name (letter case ignored).
  ResultCode FindByName(const ZUVString& name, uint32_t* descriptor) const;
  // Whether an auto-unique entry for the type code has that type name.
  bool IsAutoUniqueName(uint32_t typeCode, const ZUVString& typeName) const;

  static uint32_t KeyOf(const ODBCTypeInfo& info);

 private:
  std::vector<std::pair<uint32_t, ODBCTypeInfo>> entries_;  // sorted by key
};

struct ODBCDataSource {
  uint32_t capabilities = 0;
  uint32_t cursorCapabilities = 0;
  ODBCTypeMap types;
  bool typesRead = false;           // the type query ran
  std::string identifierQuote;      // empty: the driver cannot quote
  SQLUSMALLINT identifierCase = 0;  // SQL_IC_UPPER, _LOWER, _SENSITIVE, _MIXED
  std::string searchPatternEscape;  // for catalog patterns
  std::set<std::string> keywords;   // upper case; the driver's and SQL's own

  // Reads everything from a connected handle. Failed queries leave their
  // part empty; a failed type query logs through *failure.
  static std::shared_ptr<const ODBCDataSource> Read(SQLHDBC connection, ZUVString* failure);
};

}  // namespace zuv
