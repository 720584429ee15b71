/*
 * Passes the owner calls on to the server; only the folder lookup adds steps of its own.
 */
#include "database/server_database_owner.h"

#include "server/zuv_server.h"

namespace zuv {

void ServerDatabaseOwner::Yield() { server_->Yield(); }

void ServerDatabaseOwner::DisplayMessage(const ZUVString& text, uint32_t flags) {
  server_->DisplayMessage(text, flags);
}

ZUVString ServerDatabaseOwner::GetLocalizationFolderPath() {
  try {
    ZUVString path = server_->GetFolder(kLocalizationFolder, true).GetPath();
    if (!path.EndsWith("/")) path += "/";
    return path;
  } catch (const ZUVException&) {
    // A ZUVException from the lookup ends here as an empty path.
    return ZUVString();
  }
}

}  // namespace zuv
