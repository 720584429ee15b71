// DatabaseManager: the database system for one caller (a request or one
// module lifecycle call). It starts the back ends (the record manager's
// thread attachment, or an ODBC connection), keeps the list of databases it
// knows, and creates, opens, closes and deletes them. Not shared: a manager
// is used by the one thread that runs its owner, and takes no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/result_code.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "database/database.h"
#include "database/odbc_connector.h"

namespace zuv {

class DatabaseOwner;
class LogFile;

class DatabaseManager {
 public:
  // Not started. owner and log may be null (no yields, no log lines).
  DatabaseManager(DatabaseOwner* owner, LogFile* log, bool useODBC = false,
                  const ZUVString& dataSource = ZUVString(), const ZUVString& user = ZUVString(),
                  const ZUVString& password = ZUVString());
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;
  // Shuts the database system down (result ignored).
  ~DatabaseManager();

  // False and no change once started.
  bool SetODBCSettings(bool useODBC, const ZUVString& dataSource, const ZUVString& user,
                       const ZUVString& password);
  // The connector ODBC databases go through; none: connections fail.
  // REQUIRES: not started.
  void SetODBCConnector(std::unique_ptr<ODBCConnector> connector) { connector_ = std::move(connector); }
  void SetEventLog(LogFile* log) { log_ = log; }
  // The manager's second context pointer handed to each Database.
  void SetContext(void* context) { context_ = context; }

  // 0 when already started. dataFolder: the folder of internal databases.
  ResultCode StartDatabaseSystem(const ZUVString& dataFolder);
  // 'MDNI' when not started.
  ResultCode ShutdownDatabaseSystem();
  bool IsStarted() const { return started_; }

  // folder: empty for the data folder.
  ResultCode CreateDatabase(TextPiece name, const ZUVString& folder = ZUVString());
  // *database becomes the opened database or null. mode: 2 shared, 3 exclusive.
  ResultCode OpenDatabaseByName(TextPiece name, Database** database, uint16_t mode, bool create);
  ResultCode CloseDatabaseByID(uint32_t id);
  ResultCode DeleteDatabase(TextPiece name);
  // Lists the databases first when not yet listed; 0 when not started.
  uint32_t GetDatabaseCount();
  // The empty text when out of range or not started.
  ZUVString GetDatabaseName(uint32_t index);
  // A listed database, else the localized strings database (opened on the
  // first lookup) when the ID is its ID; null otherwise or when not started.
  Database* FindDatabaseByID(uint32_t id);

  uint32_t GetODBCCapabilities() const;
  uint32_t GetODBCCursorCapabilities() const;
  uint32_t GetODBCTypeCount() const;
  ResultCode GetODBCTypeByIndex(uint32_t index, ZUVString* name, uint32_t* descriptor) const;
  ResultCode GetODBCTypeByCode(uint32_t key, ZUVString* name, uint32_t* descriptor) const;
  ResultCode FindODBCTypeByName(const ZUVString& name, uint32_t* descriptor) const;

  const ZUVString& GetDataFolder() const { return dataFolder_; }
  DatabaseOwner* GetOwner() const { return owner_; }
  LogFile* GetLog() const { return log_; }

  // --- the localized strings database (localized_strings.h) ---
  // Creates the files of an empty internal database (the two reserved
  // fields) in folder, without registering it. Logs its failures.
  ResultCode CreateInternalFiles(const ZUVString& name, const ZUVString& folder);
  // A closed internal Database object for name in folder, not registered.
  std::unique_ptr<Database> MakeInternalDatabase(const ZUVString& name, const ZUVString& folder);
  Database* GetLocalizedStrings() const { return localizedStrings_.get(); }
  void SetLocalizedStrings(std::unique_ptr<Database> database) { localizedStrings_ = std::move(database); }

 private:
  void ListDatabases();
  Database* Register(const ZUVString& name);
  Database* FindByName(const ZUVString& normalisedName) const;
  // The folder of an internal database in the data folder.
  ZUVString InternalFolderOf(const ZUVString& name) const;
  void LogError(const char* message);

  DatabaseOwner* const owner_;
  LogFile* log_;
  void* context_ = nullptr;
  std::unique_ptr<Database> localizedStrings_;
  bool localizedTried_ = false;
  bool started_ = false;
  bool recordManagerReady_ = false;  // this manager attached and initialised its thread
  bool tablesListed_ = false;
  bool useODBC_;
  ZUVString dataFolder_;
  std::vector<std::unique_ptr<Database>> databases_;  // in order of registration
  ZUVString dataSource_;
  ZUVString user_;
  ZUVString password_;
  std::unique_ptr<ODBCConnector> connector_;
  bool connected_ = false;
};

}  // namespace zuv
