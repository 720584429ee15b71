/*
 * Gives module calls their database manager and lets an import read details of the call it runs
 * in. The factory makes a new ServerDatabaseManager each time it is invoked, while
 * ModuleDatabaseCall reads the frame at each question and answers 0 or an empty text when the
 * request or tag is missing.
 */
#include "modules/module_database_calls.h"

#include "database/odbc_driver_connector.h"
#include "logging/log_file.h"
#include "modules/action_registry.h"
#include "modules/module_call_frame.h"
#include "modules/module_request.h"
#include "server/zuv_server.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

namespace {
constexpr FourCharCode kScriptName = MemoryOrderCode("ScrN");
}  // namespace

ServerDatabaseManager::ServerDatabaseManager(ZUVServer* server)
    : owner_(server), manager_(&owner_, server != nullptr ? &server->GetEventLog() : nullptr) {
  // ODBC connections come from the process's pool when a module asks for one.
  manager_.SetODBCConnector(MakeODBCConnector());
}

CallDatabaseManagerFactory ModuleCallDatabaseManagerFactory() {
  return [](ZUVServer& server) -> std::shared_ptr<void> {
    // The returned pointer shares ownership of holder, but its address is that of the
    // DatabaseManager. CallDatabaseManager casts the slot straight back to that type, so the
    // holder's own address must not go there.
    auto holder = std::make_shared<ServerDatabaseManager>(&server);
    // The slot points at the manager itself; the holder keeps its owner.
    return std::shared_ptr<void>(holder, &holder->GetManager());
  };
}

uint32_t ModuleDatabaseCall::GetRequestNumber() const {
  return frame_.request != nullptr ? frame_.request->GetRequestNumber() : 0;
}

bool ModuleDatabaseCall::IsAction() const { return frame_.record.mode == kMAct; }

ZUVString ModuleDatabaseCall::GetCallName() const {
  if (IsAction()) {
    if (frame_.request == nullptr) return ZUVString();
    return ActionKeyOfPath(frame_.request->LookupServerVariable(kScriptName));
  }
  const ZUVTagCall* tag = frame_.GetTagCall();
  return tag != nullptr ? ZUVString(tag->GetTagName().GetText()) : ZUVString();
}

ZUVString ModuleDatabaseCall::GetServerVariable(FourCharCode selector) const {
  if (frame_.request == nullptr) return ZUVString();
  ZUVString value = frame_.request->LookupServerVariable(selector);
  if (value.IsEmpty()) value = frame_.request->LookupHeader(selector);
  return value;
}

}  // namespace zuv
