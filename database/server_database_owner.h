// ServerDatabaseOwner: the server object seen as the owner of the database
// system (yields, display lines, the Localization folder). Any thread; the
// server must outlive it.
#pragma once

#include "database/database_owner.h"

namespace zuv {

class ZUVServer;

class ServerDatabaseOwner : public DatabaseOwner {
 public:
  explicit ServerDatabaseOwner(ZUVServer* server) : server_(server) {}
  void Yield() override;
  void DisplayMessage(const ZUVString& text, uint32_t flags) override;
  ZUVString GetLocalizationFolderPath() override;

 private:
  ZUVServer* server_;
};

}  // namespace zuv
