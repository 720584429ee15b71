#include "frontend/zuv_request.h"

#include <utility>

#include "modules/module_database_calls.h"

#include "frontend/urlencoded_pairs.h"
#include "server/zuv_server.h"

namespace zuv {

ZUVRequest::ZUVRequest(RequestSetup setup)
    : method_(setup.method, true),
      server_(setup.server),
      moduleManager_(setup.server ? setup.server->GetModuleManager() : nullptr),
      extensionFolder_(std::move(setup.extensionFolder)),
      webRoot_(std::move(setup.webRoot)),
      preferences_(setup.server ? &setup.server->GetPreferencesRoot() : nullptr),
      domain_(std::move(setup.domain)),
      region_(std::move(setup.region)),
      language_(region_ ? region_->GetDefaultLanguage() : kDefaultLanguageCode) {}

ZUVRequest::~ZUVRequest() = default;

DatabaseManager* ZUVRequest::GetRequestDatabaseManager() {
  if (server_ == nullptr) return nullptr;
  // Later calls return the same manager, so the request's modules share it.
  if (databaseManager_ == nullptr) databaseManager_ = std::make_unique<ServerDatabaseManager>(server_);
  return &databaseManager_->GetManager();
}

bool ZUVRequest::Write(const ZUVString&) { return false; }

void ZUVRequest::MapPath(ZUVString* path, const ZUVString&) { path->Clear(); }

void ZUVRequest::SetHeaderBlock(const ZUVString& allHeaders) {
  Headers();  // a block given before is added first
  headerBlock_ = allHeaders;
  headerBlockPending_ = true;
}

void ZUVRequest::ParseQueryString(const ZUVString& queryString) {
  AppendUrlEncodedPairs(queryString, false, kUnlimitedPairs, &queryVariables_);
}

}  // namespace zuv
