// ZUVRequest: the request context, the base of the page, action and
// administration contexts. It gathers everything a request knows (method,
// server, domain and region, folders, server variables, request headers,
// query and form variables) for the tag processor, the modules' service
// interface and the administration pages. Built, filled and destroyed by the
// request front end; used only by the thread of its request.
#pragma once

#include <cstdint>
#include <memory>

#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "frontend/header_table.h"
#include "frontend/name_value_list.h"
#include "frontend/server_variable_set.h"
#include "server/domain.h"
#include "server/region.h"
#include "support/zuv_folder_spec.h"

namespace zuv {

class DatabaseManager;
class ServerDatabaseManager;

class PreferencesRoot;
class ServerModuleManager;
class ZUVServer;

// What a request context is built from.
struct RequestSetup {
  ZUVServer* server = nullptr;  // null only for contexts outside a server (tests, tools)
  DomainPtr domain;             // may be null
  RegionPtr region;             // may be null
  ZUVFolderSpecification extensionFolder;
  ZUVFolderSpecification webRoot;
  ZUVString method;  // "GET", "POST", ...
};

class ZUVRequest {
 public:
  // Takes the setup over (a copy is made where the caller keeps its own).
  explicit ZUVRequest(RequestSetup setup);
  ZUVRequest(const ZUVRequest&) = delete;
  ZUVRequest& operator=(const ZUVRequest&) = delete;
  virtual ~ZUVRequest();

  // Produces the response text (page kinds) or runs the action.
  virtual void Generate(ZUVString* text) = 0;
  // Sends text to the client; false here and whenever it could not be sent.
  // Contexts that hold the web server's control block override it.
  virtual bool Write(const ZUVString& text);
  // The physical path of url through the web server; the empty text here.
  virtual void MapPath(ZUVString* path, const ZUVString& url);

  // --- what the request is ---
  // Letter case ignored: compare with HashedName("POST", true).
  const HashedName& GetMethod() const { return method_; }
  ZUVServer* GetServer() const { return server_; }
  // The server's module manager; null without one.
  ServerModuleManager* GetModuleManager() const { return moduleManager_; }
  // The server's preferences; null without a server.
  PreferencesRoot* GetPreferences() const { return preferences_; }
  const DomainPtr& GetDomain() const { return domain_; }
  const RegionPtr& GetRegion() const { return region_; }
  const ZUVFolderSpecification& GetExtensionFolder() const { return extensionFolder_; }
  const ZUVFolderSpecification& GetWebRoot() const { return webRoot_; }
  // The region's defaultLanguage; 0x01000000 without a region.
  uint32_t GetLanguage() const { return language_; }

  // --- server variables ---
  void SetServerVariables(const ServerVariableSet& variables) { serverVariables_ = variables; }
  void SetServerVariables(ServerVariableSet&& variables) { serverVariables_ = std::move(variables); }
  // Hands the server variables over (the request has none left).
  ServerVariableSet TakeServerVariables() { return std::move(serverVariables_); }
  const ServerVariableSet& GetServerVariables() const { return serverVariables_; }
  // The empty text for an absent selector.
  ZUVString LookupServerVariable(FourCharCode selector) const {
    return serverVariables_.Lookup(selector);
  }

  // --- request headers ---
  // Keeps the all-headers text (ALL_HTTP) and adds its headers to the table
  // (when the table is first read: many pages ask for no header).
  void SetHeaderBlock(const ZUVString& allHeaders);
  const ZUVString& GetHeaderBlock() const { return headerBlock_; }
  const HeaderTable& GetHeaders() const { return Headers(); }
  // The empty text for an unknown selector or an absent header.
  ZUVString LookupHeader(FourCharCode selector) const { return Headers().Lookup(selector); }
  // name as stored (USER_AGENT), letter case ignored.
  ZUVString LookupHeaderByName(TextPiece name) const { return Headers().LookupByName(name); }

  // --- query and form variables ---
  // Appends the variables of a query string: values URL-decoded, names as
  // written, pairs with an empty value skipped.
  void ParseQueryString(const ZUVString& queryString);
  const NameValueList& GetQueryVariables() const { return queryVariables_; }
  void SetFormVariables(const NameValueList& variables) { formVariables_ = variables; }
  const NameValueList& GetFormVariables() const { return formVariables_; }

  // The request's database manager, made when a module first asks for it;
  // deleting the context shuts it down, which closes the request's databases
  // and detaches the thread from the record manager. Null without a server.
  DatabaseManager* GetRequestDatabaseManager();

 private:
  // The table, with the block given last added to it.
  const HeaderTable& Headers() const {
    if (headerBlockPending_) {
      headers_.ReadHeaderBlock(headerBlock_);
      headerBlockPending_ = false;
    }
    return headers_;
  }

  HashedName method_;
  ZUVServer* server_;
  ServerModuleManager* moduleManager_;
  ZUVFolderSpecification extensionFolder_;
  ZUVFolderSpecification webRoot_;
  PreferencesRoot* preferences_;
  DomainPtr domain_;
  RegionPtr region_;
  uint32_t language_;
  ServerVariableSet serverVariables_;
  NameValueList queryVariables_;
  NameValueList formVariables_;
  ZUVString headerBlock_;
  // Read on the request's thread only, like the rest of the request.
  mutable HeaderTable headers_;
  mutable bool headerBlockPending_ = false;
  std::unique_ptr<ServerDatabaseManager> databaseManager_;
};

}  // namespace zuv
