// The database side of module calls: the database manager a call record
// carries, the manager that a call outside a request gets for its own
// duration, and the view of a tag or action call that an import shows its
// progress line for. Used on the thread of the module call (or of the
// request that owns the manager).
#pragma once

#include <memory>

#include "core/zuv_string.h"
#include "database/database_manager.h"
#include "database/database_owner.h"
#include "database/server_database_owner.h"
#include "modules/module_manager.h"
#include "sdk/include/zuv_module.h"

namespace zuv {

struct ModuleCallFrame;
class ZUVServer;

// A DatabaseManager together with the server seen as its owner, so that its
// databases can yield and show lines through the server and log to its event
// log. Not started until a module asks ('MIni'); destroying it shuts the
// database system down, closing the databases and detaching the thread.
// What request contexts and calls outside a request hold.
class ServerDatabaseManager {
 public:
  // server outlives the manager.
  explicit ServerDatabaseManager(ZUVServer* server);
  ServerDatabaseManager(const ServerDatabaseManager&) = delete;
  ServerDatabaseManager& operator=(const ServerDatabaseManager&) = delete;

  DatabaseManager& GetManager() { return manager_; }

 private:
  ServerDatabaseOwner owner_;   // declared first: outlives the manager
  DatabaseManager manager_;
};

// For ModuleManager::Factory: every call outside a request ('MIni', 'MTrm',
// 'MGPr', 'MSPr') gets a fresh ServerDatabaseManager; the call record's
// databaseManager slot then points at its DatabaseManager.
CallDatabaseManagerFactory ModuleCallDatabaseManagerFactory();

// The DatabaseManager in a call record's databaseManager slot, or null.
// REQUIRES: call is not null; the slot holds a DatabaseManager or null.
inline DatabaseManager* CallDatabaseManager(const ZUVCallRecord* call) {
  return static_cast<DatabaseManager*>(call->databaseManager);
}

// A tag or action call as an import sees it: the request number, the tag's
// name or the action key, and the request's variables.
// REQUIRES: the frame outlives the view (one service call).
class ModuleDatabaseCall : public DatabaseCall {
 public:
  explicit ModuleDatabaseCall(const ModuleCallFrame& frame) : frame_(frame) {}

  uint32_t GetRequestNumber() const override;
  bool IsAction() const override;
  ZUVString GetCallName() const override;
  // A server variable of the request; for a selector the server variables
  // lack (the virtual host 'VHst'), the request header of that selector.
  ZUVString GetServerVariable(FourCharCode selector) const override;

 private:
  const ModuleCallFrame& frame_;
};

}  // namespace zuv
