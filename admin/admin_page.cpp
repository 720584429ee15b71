/*
 * Carries one administration request while its page is built: field lookup, escaped links, the
 * HTML gathered so far and the steps of a change. Page functions resolve the posted domain or
 * module here and append to the shared content, which the frame reads once they return. Edits go
 * through Change, which holds the server's administration lock from the backup save to the log
 * line. The scope, read once at construction, decides whether the domain comes from the request or
 * from its fields.
 */
#include "admin/admin_page.h"

#include "admin/html_text.h"
#include "admin/page_codes.h"
#include "frontend/server_variables.h"
#include "frontend/zuv_administration_request.h"
#include "logging/log_file.h"
#include "modules/module_manager.h"
#include "server/domain_list.h"
#include "server/preferences_root.h"
#include "server/zuv_server.h"
#include "support/text_codecs.h"

namespace zuv {

namespace {

constexpr const char* kPreviousSaveFailed = "An attempt to save the previous preferences to disk has failed.";
constexpr const char* kCurrentSaveFailed = "An attempt to save the current preferences to disk has failed.";

}  // namespace

AdminPage::AdminPage(ZUVAdministrationRequest& request)
    : request_(request),
      server_(request.GetServer()),
      serverScope_(request.GetKind() == ZUVAdministrationRequest::Kind::kServer) {}

PreferencesRoot& AdminPage::Preferences() const { return server_->GetPreferencesRoot(); }

ModuleManager* AdminPage::Modules() const { return dynamic_cast<ModuleManager*>(request_.GetModuleManager()); }

// Forms post to addresses made by Link, so `page` sits in the query of a POST while the other
// fields sit in its body; a name found in the body wins.
bool AdminPage::FindField(const char* name, ZUVString* value) const {
  if (request_.GetFormVariables().Find(name, 0, value)) return true;
  return request_.GetQueryVariables().Find(name, 0, value);
}

ZUVString AdminPage::Field(const char* name) const {
  ZUVString value;
  FindField(name, &value);
  return value;
}

bool AdminPage::HasField(const char* name) const {
  ZUVString value;
  return FindField(name, &value);
}

ZUVModule* AdminPage::PostedModule(const char* field) const {
  ModuleManager* modules = Modules();
  ZUVString number;
  if (modules == nullptr || !FindField(field, &number)) return nullptr;
  number.Trim();
  if (number.IsEmpty()) return nullptr;
  return modules->FindModuleByNumber(uint32_t(number.ToInteger()));
}

ZUVString AdminPage::ScriptLink() const { return Html(request_.LookupServerVariable(kScriptNameSelector)); }

ZUVString AdminPage::Link(FourCharCode page) const {
  ZUVString link = ScriptLink();
  link.Append("?page=");
  link.Append(PageCodeToText(page));
  return link;
}

ZUVString AdminPage::DomainLink(FourCharCode page, const ZUVString& domainName) const {
  ZUVString link = Link(page);
  link.Append("&domain=");
  // URL encoding comes first, so that a & in the name cannot start another parameter; the HTML
  // escape then fits the result into an attribute.
  link.Append(Html(URLEncoded(domainName, true)));
  return link;
}

const char* AdminPage::AdministrationPath() const {
  return serverScope_ ? kServerAdministrationPage : kDomainAdministrationPage;
}

DomainPtr AdminPage::SelectedDomain() const {
  if (!serverScope_) return request_.GetDomain();
  ZUVString name;
  // Query values are URL-decoded when the query is parsed.
  if (!request_.GetFormVariables().Find(kFieldDomainName, 0, &name)) {
    request_.GetQueryVariables().Find(kFieldDomainQuery, 0, &name);
  }
  name.Trim();
  if (name.IsEmpty()) return nullptr;
  DomainListPtr domains = Preferences().GetDomains();
  if (DomainPtr exact = domains->FindDomainByNameExactly(name)) return exact;
  DomainPtr byHost = domains->FindDomainForHost(name);
  // The default domain stands for no match here, so an unknown name selects nothing; the default
  // domain can still be chosen by its exact name.
  return byHost->IsDefaultDomain() ? nullptr : byHost;
}

void AdminPage::Log(const ZUVString& text) const {
  ZUVString line = text;
  line.Append("  (Client IP: ");
  line.Append(request_.LookupServerVariable(kRemoteAddressSelector));
  line.Append(")");
  server_->GetEventLog().LogAdmin(line);
}

std::unique_lock<std::mutex> AdminPage::LockForChange() const {
  return std::unique_lock<std::mutex>(server_->GetAdministrationLock());
}

bool AdminPage::SavePrevious() const {
  if (server_->GetPreferences().SavePreviousPreferences()) return true;
  Log(kPreviousSaveFailed);
  return false;
}

bool AdminPage::SaveCurrent() const {
  if (server_->GetPreferences().SaveCurrentPreferences()) return true;
  Log(kCurrentSaveFailed);
  return false;
}

// A failed backup save is logged and the change goes on. When the final save fails, that failure
// is logged in place of line() and the answer is still true. The mutex is not recursive, so apply
// and line must not call Change or LockForChange.
bool AdminPage::Change(const std::function<bool()>& apply, const std::function<ZUVString()>& line) const {
  std::unique_lock<std::mutex> hold = LockForChange();
  SavePrevious();
  if (!apply()) return false;
  if (SaveCurrent()) Log(line());
  return true;
}

// Drops whatever the page had appended. Callers return right after it, since later appends would
// follow this text.
void AdminPage::ShowBadState() {
  badState_ = true;
  content_ = "\r\n<h1>OOPS!!!<br><br>You've entered a bad state.  Please return to the ";
  content_.Append("<a href=\"");
  content_.Append(AdministrationPath());
  content_.Append("\">");
  content_.Append("main administration page</a>.");
}

}  // namespace zuv
