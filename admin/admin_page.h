// AdminPage: one administration request while its page is built: the
// request and its scope, its form fields, the links between the pages, the
// Admin log line and the change protocol (administration lock, backup save,
// change, save, log line). Made by the administration pages for the length
// of one Generate, on the request's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "server/domain.h"

namespace zuv {

class ModuleManager;
class PreferencesRoot;
class ZUVAdministrationRequest;
class ZUVModule;
class ZUVServer;

// Form field names of the administration pages.
inline constexpr const char* kFieldPage = "page";
inline constexpr const char* kFieldDomainQuery = "domain";
inline constexpr const char* kFieldSettingsFunction = "ZUVAdmin_SrvSet_Function";
inline constexpr const char* kFieldDomainFunction = "ZUVAdmin_DmnMgmt_Function";
inline constexpr const char* kFieldDomainName = "ZUVAdmin_DmnMgmt_DomainName";
inline constexpr const char* kFieldNewDomainName = "ZUVAdmin_DmnMgmt_NewDomainName";
inline constexpr const char* kFieldDomainDelete = "ZUVAdmin_DmnMgmt_Delete";
inline constexpr const char* kFieldDomainModule = "ZUVAdmin_DmnMgmt_ModuleID";
inline constexpr const char* kFieldRegionFunction = "ZUVAdmin_RgnMgmt_Function";
inline constexpr const char* kFieldRegionPath = "ZUVAdmin_RgnMgmt_RegionPath";
inline constexpr const char* kFieldNewRegionPath = "ZUVAdmin_RgnMgmt_NewRegionPath";
inline constexpr const char* kFieldRegionDelete = "ZUVAdmin_RgnMgmt_Delete";
inline constexpr const char* kFieldRegionModule = "ZUVAdmin_RgnMgmt_ModuleID";

// Shared texts.
inline constexpr const char* kSeparatorLine = "--------------------------------------------------";
inline constexpr const char* kSpacerCell = "<td width=\"16\">&nbsp;</td>";

class AdminPage {
 public:
  // REQUIRES: request has a server.
  explicit AdminPage(ZUVAdministrationRequest& request);
  AdminPage(const AdminPage&) = delete;
  AdminPage& operator=(const AdminPage&) = delete;

  ZUVAdministrationRequest& Request() const { return request_; }
  bool IsServerScope() const { return serverScope_; }
  ZUVServer& Server() const { return *server_; }
  PreferencesRoot& Preferences() const;
  // Null when the server runs without a module manager.
  ModuleManager* Modules() const;

  // --- fields: the posted form first, then the query string ---
  bool FindField(const char* name, ZUVString* value) const;
  // The empty text when absent.
  ZUVString Field(const char* name) const;
  bool HasField(const char* name) const;
  // The module whose number the field holds; null when there is none (no
  // module manager, no field, an empty number or no such module).
  ZUVModule* PostedModule(const char* field) const;

  // --- links (already escaped for HTML) ---
  // The script name, "?page=" and the code in base 36.
  ZUVString Link(FourCharCode page) const;
  // The same with "&domain=" and the URL-encoded domain name.
  ZUVString DomainLink(FourCharCode page, const ZUVString& domainName) const;
  // The script name alone.
  ZUVString ScriptLink() const;
  // "/serveradmin.zuv" or "/domainadmin.zuv".
  const char* AdministrationPath() const;

  // The domain the page is about. Domain scope: always the domain of the
  // request's host (fields are ignored). Server scope: the one named by the
  // domain name field, else by the domain query parameter; a host name of a
  // domain names it too. Null when none is named or none matches.
  DomainPtr SelectedDomain() const;
  // The display name of a domain.
  static ZUVString DomainName(const Domain& domain) { return domain.GetName(); }

  // --- log and change protocol ---
  // Writes text + "  (Client IP: " + address + ")" at the Admin level.
  void Log(const ZUVString& text) const;
  // The administration lock for one whole change.
  std::unique_lock<std::mutex> LockForChange() const;
  // The two saves; a failure is logged with Log.
  bool SavePrevious() const;
  bool SaveCurrent() const;
  // Under the lock: SavePrevious; apply; when apply answers true, SaveCurrent
  // and, when that succeeds, Log(line()). Answers what apply answered.
  bool Change(const std::function<bool()>& apply, const std::function<ZUVString()>& line) const;

  // --- the content of the page ---
  ZUVString& Content() { return content_; }
  // Replaces the content by the bad-state page.
  void ShowBadState();
  bool IsBadState() const { return badState_; }

 private:
  ZUVAdministrationRequest& request_;
  ZUVServer* server_;
  const bool serverScope_;
  ZUVString content_;
  bool badState_ = false;
};

}  // namespace zuv
