// ODBCDriverConnector: the ODBCConnector of a DatabaseManager over the
// unixODBC driver manager. Connect leases a connection from a pool (the
// process's by default) and Disconnect hands it back, so that requests
// reuse connections; the data source's flags and type map come with the
// connection. Tables are listed, created and dropped on it, and each
// table's Database gets an ODBCBackEnd on it. Used by the manager's thread.
#pragma once

#include <memory>

#include "database/odbc_connection_pool.h"
#include "database/odbc_connector.h"

namespace zuv {

class ODBCDriverConnector : public ODBCConnector {
 public:
  // REQUIRES: pool outlives the connector.
  explicit ODBCDriverConnector(ODBCConnectionPool* pool = &ODBCConnectionPool::Shared());
  ~ODBCDriverConnector() override;

  ResultCode Connect(const ZUVString& dataSource, const ZUVString& user, const ZUVString& password,
                     LogFile* log) override;
  ResultCode Disconnect(LogFile* log) override;
  uint32_t GetCapabilities() const override;
  uint32_t GetCursorCapabilities() const override;
  bool ListTables(std::vector<ZUVString>* names, LogFile* log) override;
  ResultCode CreateTable(const ZUVString& name, LogFile* log) override;
  ResultCode DropTable(const ZUVString& name, LogFile* log) override;
  std::unique_ptr<DatabaseBackEnd> MakeBackEnd() override;
  uint32_t GetTypeCount() const override;
  ResultCode GetTypeByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const override;
  ResultCode GetTypeByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const override;
  ResultCode FindTypeByName(const ZUVString& name, uint32_t* descriptor) const override;

  // The leased connection, or null (tests).
  ODBCSession* GetSession() const { return session_.get(); }

 private:
  // The catalog's table list, not cached.
  bool QueryTables(std::vector<ZUVString>* names, LogFile* log);

  ODBCConnectionPool* const pool_;
  std::unique_ptr<ODBCSession> session_;
};

// A connector for a new DatabaseManager.
std::unique_ptr<ODBCConnector> MakeODBCConnector();

}  // namespace zuv
