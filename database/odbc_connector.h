// ODBCConnector: how a DatabaseManager reaches an ODBC data source: the
// environment and connection, the driver's capability flags and type map,
// the table catalog and the back end of a table. A manager without a
// connector answers every connection attempt as a failed connection.
// Used by the thread of the manager that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "database/database_back_end.h"

namespace zuv {

class LogFile;

class ODBCConnector {
 public:
  virtual ~ODBCConnector() = default;

  // Allocates the environment and connection and connects; logs its own
  // failures. 0, 'MUnk' (environment) or 'MOCF' (connection).
  virtual ResultCode Connect(const ZUVString& dataSource, const ZUVString& user, const ZUVString& password,
                             LogFile* log) = 0;
  // Disconnects and frees the handles; 'MUnk' when a handle cannot be freed.
  virtual ResultCode Disconnect(LogFile* log) = 0;

  virtual uint32_t GetCapabilities() const = 0;
  virtual uint32_t GetCursorCapabilities() const = 0;

  // The names of the data source's tables; false when the query failed.
  virtual bool ListTables(std::vector<ZUVString>* names, LogFile* log) = 0;
  // CREATE TABLE / DROP TABLE for a normalised name.
  virtual ResultCode CreateTable(const ZUVString& name, LogFile* log) = 0;
  virtual ResultCode DropTable(const ZUVString& name, LogFile* log) = 0;
  // The back end of one table's Database.
  virtual std::unique_ptr<DatabaseBackEnd> MakeBackEnd() = 0;

  // The type map (the driver's types).
  virtual uint32_t GetTypeCount() const = 0;
  virtual ResultCode GetTypeByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const = 0;
  virtual ResultCode GetTypeByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const = 0;
  virtual ResultCode FindTypeByName(const ZUVString& name, uint32_t* descriptor) const = 0;
};

}  // namespace zuv
