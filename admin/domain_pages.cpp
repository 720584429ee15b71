/*
 * Lists, creates, duplicates, edits and deletes the server's domains and switches modules on or
 * off within one. The action functions read the pressed button from a field, find the domain
 * through AdminPage, make their edit inside Change and append the page to show next. Forms carry
 * the domain's name in a field, which is how the following request finds the domain again. Button
 * labels act as commands, so the label in the HTML and the text compared here must agree. Deletion
 * takes two requests: DomainAction asks and DeleteDomain acts on the answer.
 */
#include "admin/domain_pages.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "admin/admin_page.h"
#include "admin/form_html.h"
#include "admin/html_text.h"
#include "admin/module_pages.h"
#include "admin/page_codes.h"
#include "admin/region_pages.h"
#include "modules/module_manager.h"
#include "modules/zuv_module.h"
#include "server/data_folder.h"
#include "server/domain_list.h"
#include "server/module_section.h"
#include "server/preferences_root.h"
#include "server/server_folders.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

constexpr const char* kHostListField = "ZUVAdmin_ValidDomainsList";

// Writes one form for the host list, then a small form for each loaded module, so that a module's
// button posts that module's number alone.
void ShowDomainPreferences(AdminPage& page, Domain& domain) {
  const ZUVString name = domain.GetName();
  ZUVString& out = page.Content();
  out.Append(kPageTableStart);
  out.Append("\r\n<tr><td><b><font size=\"+1\">");
  out.Append(Html(name));
  out.Append("<br>&nbsp;&nbsp;:&nbsp;&nbsp;Domain Preferences (");
  out.Append("<a href=\"");
  out.Append(page.DomainLink(kPageRegionList, name));
  out.Append("\">Regions</a>, ");
  out.Append("<a href=\"");
  out.Append(page.DomainLink(kPageDomainSecurity, name));
  out.Append("\">Security</a>)");
  out.Append("</font></b></td></tr>");

  out.Append("\r\n<tr><td>");
  AppendFormStart(&out, page.Link(kPageSaveDomain));
  AppendHidden(&out, kFieldDomainName, name);
  out.Append("\r\n<table border=\"1\" cellpadding=\"5\" cellspacing=\"0\"><tr><td valign=\"top\">");
  out.Append("<textarea cols=\"30\" rows=\"10\" name=\"");
  out.Append(kHostListField);
  out.Append("\" wrap=\"off\">");
  ZUVString hosts = domain.GetValidDomains();
  // Hosts separated by spaces are shown one per line: "a.test b.test" fills two lines. Saving
  // hands the edited text on with its line breaks.
  hosts.ReplaceAll(" ", "\r\n");
  out.Append(Html(hosts));
  out.Append("</textarea></td>");
  out.Append(
      "<td valign=\"top\"><font size=\"-1\" color=\"#666666\">This domain can be configured to answer to multiple "
      "virtual hosts.  Multiple hosts should be separated by spaces and/or returns.</font></td></tr>");
  // Closes the host form and opens the module table, which the last line of this function closes.
  AppendSaveButtonsAndModuleTable(&out, kFieldDomainFunction);
  ModuleManager* modules = page.Modules();
  const bool allDisabled = page.Preferences().GetModules()->GetDisableAllModules();
  if (modules != nullptr) {
    modules->ForEachModuleByName([&](ZUVModule& module) {
      if (!module.IsLoaded()) return true;
      AppendFormStart(&out, page.Link(kPageDomainModule));
      AppendHidden(&out, kFieldDomainName, name);
      AppendHidden(&out, kFieldDomainModule, ZUVString::FromUnsigned(module.GetNumber()));
      out.Append("\r\n<tr><td width=\"85%\" bgcolor=\"#CCCCCC\">");
      out.Append(StyledModuleName(module, allDisabled));
      out.Append("</td><td align=\"center\">");
      AppendSubmit(&out, kFieldDomainFunction,
                   domain.IsModuleEnabled(module.GetFileName()) ? "Disable" : "Enable");
      out.Append("</td></tr>\r\n</form>");
      return true;
    });
  }
  out.Append("\r\n</table>\r\n</td></tr>\r\n</table>\r\n</center>");
}

}  // namespace

// question is inserted as HTML inside the form: the caller must have escaped the names in it, and
// hidden inputs in it are posted along with the answer.
void AppendConfirmation(AdminPage& page, unsigned target, const char* question, const char* buttonField) {
  ZUVString& out = page.Content();
  out.Append("\r\n<table width=\"95%\" align=\"center\">");
  AppendFormStart(&out, page.Link(FourCharCode(target)));
  out.Append("\r\n<tr><td valign=\"top\" align=\"center\">");
  out.Append(question);
  out.Append("</td></tr>");
  out.Append("\r\n<tr><td valign=\"top\" align=\"center\">");
  AppendSubmit(&out, buttonField, "No");
  out.Append("<spacer type=\"horizontal\" size=\"32\">");
  AppendSubmit(&out, buttonField, "Yes");
  out.Append("</td></tr>");
  out.Append("\r\n</form>\r\n</table>");
}

// A null regionPath means the whole folder of the domain, regions included; otherwise the region's
// folder inside it is removed.
void RemoveDataFolder(AdminPage& page, const Domain& domain, const char* regionPath) {
  ZUVString folder;
  try {
    folder = page.Server().GetFolder(kDataFolder, false).GetPath();
  } catch (...) {
    return;  // no Data folder: nothing to remove
  }
  folder.Append(DataFolderPart(domain.GetName()));
  if (regionPath != nullptr) {
    folder.Append("/");
    folder.Append(DataFolderPart(ZUVString(regionPath)));
  }
  std::error_code error;
  // With the error_code overload a filesystem failure is not thrown, so the caller's change goes
  // on.
  std::filesystem::remove_all(folder.ToStdString(), error);
}

void ShowDomainList(AdminPage& page) {
  ZUVString& out = page.Content();
  out.Append(kPageTableStart);
  out.Append("\r\n<tr><td><b><font size=\"+1\">Domain Management</font></b></td></tr>");
  out.Append("\r\n<tr><td>");
  AppendFormStart(&out, page.Link(kPageDomainAction));
  // The default domain, the separator, then the others.
  std::vector<ZUVString> names = {ZUVString(kDefaultDomainName), ZUVString(kSeparatorLine)};
  for (const ZUVString& name : page.Preferences().GetDomains()->ListDomainNames()) {
    // The default domain already stands at the top, so it is left out here whatever its case.
    if (!name.EqualsIgnoreCase(kDefaultDomainName)) names.push_back(name);
  }
  AppendListForm(&out, kFieldDomainName, names, kFieldNewDomainName, kFieldDomainFunction, "domain");
}

void DomainAction(AdminPage& page) {
  ZUVString function;
  if (!page.FindField(kFieldDomainFunction, &function)) return ShowDomainList(page);
  DomainPtr selected = page.SelectedDomain();
  DomainListPtr domains = page.Preferences().GetDomains();
  if (function.Equals("Edit...")) {
    if (selected == nullptr) return ShowDomainList(page);
    return ShowDomainPreferences(page, *selected);
  }
  if (function.Equals("Delete...")) {
    if (selected == nullptr) return ShowDomainList(page);
    ZUVString question("<FONT size=+1>Are you sure you want to delete the <B>");
    question.Append(Html(selected->GetName()));
    question.Append(
        "</B> domain?<BR><BR></FONT><FONT size=+1><B>This action cannot be undone.</B></FONT><BR><BR>");
    // Takes the name from the domain found, not from the posted text, since a host name can select
    // a domain too.
    AppendHidden(&question, kFieldDomainName, selected->GetName());
    return AppendConfirmation(page, kPageDeleteDomain, question.GetCString(), kFieldDomainDelete);
  }
  ZUVString newName = page.Field(kFieldNewDomainName);
  newName.Trim();
  bool made = false;
  if (function.Equals("Create...") && !newName.IsEmpty()) {
    // Both lambdas capture locals by reference, which holds because Change calls them before it
    // returns. When created is false, Change skips the final save and the log line.
    made = page.Change(
        [&] {
          bool created = false;
          domains->CreateDomain(newName, ZUVString(), ZUVString(), &created);
          return created;
        },
        [&] { return "Added domain \"" + newName + "\"."; });
  } else if (function.Equals("Duplicate...") && selected != nullptr && !newName.IsEmpty()) {
    const ZUVString existing = selected->GetName();
    made = page.Change([&] { return domains->DuplicateDomain(existing, newName) != nullptr; },
                       [&] {
                         return "Duplicated domain \"" + existing + "\" naming the new domain \"" + newName +
                                "\".";
                       });
  }
  // Tells a refused name from a request with nothing to do: a blank name, or a duplicate with no
  // domain selected, gets no message.
  const bool tried = (function.Equals("Create...") || (function.Equals("Duplicate...") && selected != nullptr)) &&
                     !newName.IsEmpty();
  if (tried && !made) {
    // Nothing was changed: the page says why above the list.
    ZUVString refusal("\r\n<center><p><b>The domain \"");
    refusal.Append(Html(newName));
    refusal.Append("\" cannot be made: a domain of that name exists, or the name holds a quote or a line "
                   "break.</b></p></center>");
    page.Content().Append(refusal);
  }
  // Reached after success, refusal or an unknown label. With a domain selected and nothing made,
  // its region list follows, below the refusal if there is one.
  if (made || selected == nullptr) return ShowDomainList(page);
  ShowRegionList(page, *selected);
}

void DeleteDomain(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  // Any answer but "Yes" leaves the domain alone. The default domain is kept even on "Yes",
  // recognised by IsDefaultDomain or by its name.
  if (domain != nullptr && page.Field(kFieldDomainDelete).Equals("Yes") && !domain->IsDefaultDomain() &&
      !domain->GetName().EqualsIgnoreCase(kDefaultDomainName)) {
    // Copied before the removal because the log line is made after it.
    const ZUVString name = domain->GetName();
    DomainListPtr domains = page.Preferences().GetDomains();
    page.Change(
        [&] {
          RemoveDataFolder(page, *domain, nullptr);
          return domains->RemoveDomain(name);
        },
        [&] { return "Deleted domain \"" + name + "\"."; });
  }
  ShowDomainList(page);
}

void SaveDomainPreferences(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  ZUVString function;
  if (domain == nullptr || !page.FindField(kFieldDomainFunction, &function)) return page.ShowBadState();
  if (function.Equals("Return")) return ShowDomainList(page);
  if (!function.Equals("Save")) return page.ShowBadState();
  const ZUVString hosts = page.Field(kHostListField);
  const ZUVString name = domain->GetName();
  DomainListPtr domains = page.Preferences().GetDomains();
  page.Change(
      [&] {
        domain->SetValidDomains(hosts);
        // Must follow the setting of the hosts, still under the lock, so that the tables are built
        // from the new names.
        domains->RebuildDomainTables();
        return true;
      },
      [&] { return "Changed preferences for domain \"" + name + "\"."; });
  ShowDomainPreferences(page, *domain);
}

// A missing domain is a bad state, but a missing module or an unknown button changes nothing and
// shows the domain's page again. The module is posted by number and switched by file name.
void ChangeDomainModule(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  if (domain == nullptr) return page.ShowBadState();
  ZUVString function;
  ZUVModule* module = page.PostedModule(kFieldDomainModule);
  if (module != nullptr && page.FindField(kFieldDomainFunction, &function) &&
      (function.Equals("Enable") || function.Equals("Disable"))) {
    const bool enable = function.Equals("Enable");
    const ZUVString fileName = module->GetFileName();
    const ZUVString name = domain->GetName();
    page.Change(
        [&] {
          domain->SetModuleEnabled(fileName, enable);
          return true;
        },
        [&] {
          // The parentheses are needed: + binds tighter than ?:, so without them the rest would
          // join the "Disabled" text alone.
          return (enable ? "Enabled module \"" : "Disabled module \"") + fileName + "\" in domain \"" + name + "\".";
        });
  }
  ShowDomainPreferences(page, *domain);
}

}  // namespace zuv
