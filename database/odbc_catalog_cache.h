// ODBCCatalogCache: what the catalog of one data source said lately, kept
// for a short lifetime so that requests do not ask the driver's catalog
// (slow on a server) for the table list and a table's columns and indexes
// every time. Our own table and column changes forget the entries they
// touch at once; changes made by other processes are seen once the
// lifetime has passed, and a definition that fails because another process
// made it meanwhile forgets the entry too. One per data source (connection
// text), shared by its connections; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

// One row of a table's column listing, as the back end reads it.
struct ODBCColumnRow {
  ZUVString name;
  ZUVString typeName;
  int32_t columnSize = 0;
  int16_t decimalDigits = 0;
  int16_t dataType = 0;  // the non-concise SQL type
};

// One row of a table's index statistics.
struct ODBCIndexRow {
  ZUVString column;
  bool unique = false;
};

struct ODBCTableDescription {
  std::vector<ODBCColumnRow> columns;
  std::vector<ODBCIndexRow> indexes;
};

class ODBCCatalogCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultLifetime{2000};

  ODBCCatalogCache() = default;
  ODBCCatalogCache(const ODBCCatalogCache&) = delete;
  ODBCCatalogCache& operator=(const ODBCCatalogCache&) = delete;

  // A lifetime of 0 keeps nothing.
  void SetLifetime(std::chrono::milliseconds lifetime);

  bool GetTables(std::vector<ZUVString>* names);
  void PutTables(const std::vector<ZUVString>& names);
  // Exact table names (as the catalog spells them).
  bool GetTable(const ZUVString& name, ODBCTableDescription* description);
  void PutTable(const ZUVString& name, const ODBCTableDescription& description);
  // Forgets the table's description and the table list.
  void ForgetTable(const ZUVString& name);
  void ForgetAll();

 private:
  bool Fresh(Clock::time_point stored) const;

  std::mutex mutex_;
  std::chrono::milliseconds lifetime_ = kDefaultLifetime;
  bool tablesKnown_ = false;
  Clock::time_point tablesStored_;
  std::vector<ZUVString> tables_;
  struct Entry {
    Clock::time_point stored;
    ODBCTableDescription description;
  };
  std::map<std::string, Entry> descriptions_;
};

}  // namespace zuv
