/*
 * Shows and changes the regions of a domain, from the list through a region's preferences to the
 * form of one module in it. Each request stands alone: the forms carry the domain name and region
 * path in hidden fields, and the next handler looks both up again before it acts. Handlers read
 * the posted fields, make their change inside page.Change with a function for the change and one
 * for the log text, and then draw the page that follows. The drawing functions only append to the
 * page content, so whatever a handler adds first stands above them.
 */
#include "admin/region_pages.h"

#include <cstdint>
#include <vector>

#include "admin/admin_page.h"
#include "admin/form_html.h"
#include "admin/domain_pages.h"
#include "admin/html_text.h"
#include "admin/module_pages.h"
#include "admin/page_codes.h"
#include "database/localized_strings.h"
#include "frontend/zuv_administration_request.h"
#include "modules/module_manager.h"
#include "modules/module_request.h"
#include "modules/zuv_module.h"
#include "server/domain.h"
#include "server/module_section.h"
#include "server/preferences_root.h"
#include "server/region.h"
#include "server/region_list.h"
#include "support/text_codecs.h"

namespace zuv {

namespace {

// ShowRegionPreferences writes these names into the form and SaveRegionPreferences reads them
// back, so both must use the same constants.
constexpr const char* kLanguageField = "ZUVAdmin_DefaultLanguage";
constexpr const char* kShowUnprocessedField = "ZUVAdmin_ShowUnprocessedTags";
constexpr const char* kDebugEmbeddedField = "ZUVAdmin_DebugEmbeddedTags";
constexpr const char* kUseCustomErrorPageField = "ZUVAdmin_UseCustomErrorPageRadioButton";
constexpr const char* kCustomErrorPageField = "ZUVAdmin_CustomErrorPage";
constexpr const char* kMaxUploadSizeField = "ZUVAdmin_MaxFileUploadSize";
constexpr const char* kUploadPathField = "ZUVAdmin_FileUploadPath";
constexpr const char* kUploadPatternsField = "ZUVAdmin_FileUploadPatterns";
constexpr const char* kUploadAddressesField = "ZUVAdmin_FileUploadIPs";

constexpr const char* kDescriptionFont = "<font size=\"-1\" color=\"#666666\">";

// A list setting (" ||| " between entries) shown one entry a line.
ZUVString ListLines(const ZUVString& list) {
  // Works on a copy and leaves the stored setting alone: "a ||| b" comes out as a and b on two
  // lines.
  ZUVString lines = list;
  lines.ReplaceAll(kListSettingSeparator, "\r\n");
  return lines;
}

// The region of the posted path in domain; null for none, the separator or
// a path that names no region exactly.
RegionPtr PostedRegion(AdminPage& page, Domain& domain) {
  ZUVString path = page.Field(kFieldRegionPath);
  path.Trim();
  // The separator is an ordinary entry of the list and can be selected and posted, so it has to
  // count as no selection.
  if (path.IsEmpty() || path.Equals(kSeparatorLine)) return nullptr;
  RegionPtr region = domain.FindRegionByPath(path);
  // The lookup's answer counts only if its path equals the posted one apart from case. If
  // "/shop/old" were answered with the region "/shop", acting on it would change or delete the
  // wrong region.
  if (region == nullptr || !region->GetPath().EqualsIgnoreCase(path)) return nullptr;
  return region;
}

// The heading of a region page: domain and region path, then tail.
void AppendRegionHeading(ZUVString* out, const Domain& domain, const Region& region, const char* tail) {
  // The row, cell, bold and font tags stay open after this function, so that a caller can add more
  // heading text. Either tail or the caller must close them.
  out->Append("\r\n<tr><td colspan=\"5\"><b><font size=\"+1\">");
  out->Append(Html(domain.GetName()));
  out->Append("&nbsp;&nbsp;");
  out->Append(Html(region.GetPath()));
  out->Append(tail);
}

void AppendRegionFields(ZUVString* out, const Domain& domain, const Region& region) {
  // Needed in each form that acts on a region, because PostedRegion finds the region by this path
  // alone.
  AppendHidden(out, kFieldDomainName, domain.GetName());
  AppendHidden(out, kFieldRegionPath, region.GetPath());
}

// The modules a region page lists: loaded, not all switched off, enabled
// on the server and in the domain.
bool ListedInRegion(AdminPage& page, ZUVModule& module, Domain& domain) {
  // The region's own setting is left out on purpose of the list: a module disabled in this region
  // must still appear, or there would be no button to enable it again.
  return module.IsLoaded() && !page.Preferences().GetModules()->GetDisableAllModules() && module.IsActive() &&
         domain.IsModuleEnabled(module.GetFileName());
}

// Draws two stacked parts: one form with the region's settings, then a table with a small form for
// each module. The settings form is opened here and ended by AppendSaveButtonsAndModuleTable,
// which has to run before the first module row because HTML forms cannot be nested.
void ShowRegionPreferences(AdminPage& page, Domain& domain, Region& region) {
  ZUVString& out = page.Content();
  out.Append(kPageTableStart);
  AppendRegionHeading(&out, domain, region, "<br>&nbsp;&nbsp;:&nbsp;&nbsp;Region Preferences</font></b></td>");
  out.Append("</tr>");
  out.Append("\r\n<tr><td>");
  AppendFormStart(&out, page.Link(kPageSaveRegion));
  AppendRegionFields(&out, domain, region);
  out.Append("\r\n<table width=\"100%\" border=\"1\" cellpadding=\"5\" cellspacing=\"0\">");

  // Language.
  out.Append("\r\n<tr><td valign=\"top\">Display text in <select name=\"");
  out.Append(kLanguageField);
  out.Append("\">");
  out.Append("<option");
  if (region.GetDefaultLanguage() == kLanguageEnglish) out.Append(" selected");
  out.Append(">English");
  out.Append("</select></td><td>&nbsp;</td></tr>");

  // Tag options.
  out.Append("\r\n<tr><td valign=\"top\"><input type=\"checkbox\" name=\"");
  out.Append(kShowUnprocessedField);
  out.Append("\"");
  if (region.GetShowUnprocessedTags()) out.Append(" checked");
  out.Append(">Do Not Remove Unprocessed ZUV Tags</td><td valign=\"top\">");
  out.Append(kDescriptionFont);
  out.Append(
      "Any unrecognized or unprocessed ZUV tags are removed from the web page before being sent to the browser "
      "unless this option is enabled.</font></td></tr>");
  out.Append("\r\n<tr><td valign=\"top\"><input type=\"checkbox\" name=\"");
  out.Append(kDebugEmbeddedField);
  out.Append("\"");
  if (region.GetDebugEmbeddedTags()) out.Append(" checked");
  out.Append(">Report Errors in Embedded ZUV Tags</td><td valign=\"top\">");
  out.Append(kDescriptionFont);
  out.Append(
      "Report errors found when parsing ZUV tags that are embedded using braces within HTML tags.  Note that this "
      "may cause some scripts to be flagged as having errors when they really do not.</font></td></tr>");

  // Error page.
  const bool custom = region.GetUseCustomErrorPage();
  out.Append("\r\n<tr><td valign=\"top\"><input type=\"radio\" name=\"");
  out.Append(kUseCustomErrorPageField);
  out.Append("\" value=\"no\"");
  if (!custom) out.Append(" checked");
  out.Append(">Use Default ZUV Error Page<br><br>");
  out.Append("<input type=\"radio\" name=\"");
  out.Append(kUseCustomErrorPageField);
  out.Append("\" value=\"yes\"");
  if (custom) out.Append(" checked");
  out.Append(">Use <br>");
  out.Append("<input type=\"text\" name=\"");
  out.Append(kCustomErrorPageField);
  out.Append("\" size=\"30\" maxlength=\"30\" value=\"");
  out.Append(Html(region.GetCustomErrorPage()));
  out.Append("\"></td><td valign=\"top\">");
  out.Append(kDescriptionFont);
  out.Append(
      "ZUV can display a different error page when a problem occurs in this region.  To enable this feature, "
      "populate the input box with the path to the custom error page, relative to this region.<BR><BR>To use the "
      "standard ZUV error pages, select the other radio button.</font></td></tr>");

  // Uploads.
  const int32_t maxSize = region.GetFileUploadMaxSize();
  out.Append("\r\n<tr><td valign=\"top\">Max file size:<br><input type=\"text\" name=\"");
  out.Append(kMaxUploadSizeField);
  out.Append("\" size=\"9\" maxlength=\"9\" value=\"");
  if (maxSize != 0) out.Append(ZUVString::FromSigned(maxSize));
  out.Append("\"> kilobytes</td>");
  // This help cell spans the four upload rows: size, path, patterns and addresses. Adding or
  // removing a row means changing the rowspan with it, or the table columns shift.
  out.Append("<td valign=\"top\" rowspan=\"4\">");
  out.Append(kDescriptionFont);
  out.Append(
      "ZUV can store files uploaded using a form input.  To limit the maximum allowed size of an uploaded file, "
      "enter a value (in kilobytes).  The default is to allow  a file of any size.\r\n<BR><BR>Uploaded files will be "
      "stored in the base folder of this region unless a path is specified (relative to the region).\r\n<BR><BR>The "
      "uploaded file's name will be validated against each regular expression in this list (one per line).  If a "
      "match is found, the file is allowed.  If no match is found, the file is not written.\r\n<BR><BR>Uploads will "
      "only be allowed from IP addresses that are validated against the IP filter list (one per line).  The format "
      "of this list is a:IP for an allowed IP address or d:IP for a denied IP address.  Wildcards are allowed to "
      "specify a range of addresses.  The most restrictive match applies, and deny overrides allow.");
  out.Append("\r\n<BR><BR>For example, the list might contain:<BR>");
  out.Append("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;a:192.168.1.*<BR>");
  out.Append("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;d:192.168.1.13<BR>");
  out.Append("This allows every address from 192.168.1.0 to 192.168.1.255 except 192.168.1.13.</font></td></tr>");
  out.Append("\r\n<tr><td valign=\"top\">Extra path information:<br><input type=\"text\" name=\"");
  out.Append(kUploadPathField);
  out.Append("\" size=\"30\" value=\"");
  out.Append(Html(region.GetFileUploadPath()));
  out.Append("\"></td></tr>");
  out.Append("\r\n<tr><td valign=\"top\">Regular expression pattern list:<br><textarea cols=\"30\" rows=\"5\" name=\"");
  out.Append(kUploadPatternsField);
  out.Append("\" wrap=\"off\">");
  // The list is split into lines first and escaped as a whole afterwards, so an entry that
  // contains a closing textarea tag stays text inside the box.
  out.Append(Html(ListLines(region.GetFileUploadPatterns())));
  out.Append("</textarea></td></tr>");
  out.Append("\r\n<tr><td valign=\"top\">IP filter list:<br><textarea cols=\"30\" rows=\"5\" name=\"");
  out.Append(kUploadAddressesField);
  out.Append("\" wrap=\"off\">");
  out.Append(Html(ListLines(region.GetFileUploadIPs())));
  out.Append("</textarea></td></tr>");

  // Ends the settings form and leaves the module table open; the rows below go into that table and
  // the closing tags after them belong to it.
  AppendSaveButtonsAndModuleTable(&out, kFieldRegionFunction);
  ModuleManager* modules = page.Modules();
  const bool allDisabled = page.Preferences().GetModules()->GetDisableAllModules();
  if (modules != nullptr) {
    modules->ForEachModuleByName([&](ZUVModule& module) {
      if (!ListedInRegion(page, module, domain)) return true;
      ZUVString html;
      // Asked here only to learn whether the module has preferences for this region. The markup
      // itself is not shown; an empty one means a blank cell in place of "Edit...".
      module.GetPreferencesHTML(&html, &domain, &region);
      AppendFormStart(&out, page.Link(kPageRegionModule));
      AppendRegionFields(&out, domain, region);
      // The module travels as its number, which ChangeRegionModule turns back into a module
      // through PostedModule.
      AppendHidden(&out, kFieldRegionModule, ZUVString::FromUnsigned(module.GetNumber()));
      out.Append("\r\n<tr><td width=\"70%\" bgcolor=\"#CCCCCC\">");
      out.Append(StyledModuleName(module, allDisabled));
      out.Append("</td><td align=\"center\">");
      // Shows the opposite of the region's setting, looked up by library file name, the same key
      // ChangeRegionModule stores it under.
      AppendSubmit(&out, kFieldRegionFunction, region.IsModuleEnabled(module.GetFileName()) ? "Disable" : "Enable");
      out.Append("</td><td align=\"center\">");
      if (html.IsEmpty()) {
        out.Append("&nbsp;");
      } else {
        AppendSubmit(&out, kFieldRegionFunction, "Edit...");
      }
      out.Append("</td></tr>\r\n</form>");
      return true;
    });
  }
  out.Append("\r\n</table>\r\n</td></tr>\r\n</table>\r\n</center>");
}

// Wraps the module's own fields in a form of this page. The hidden fields, the module's markup and
// the buttons share that one form, so a press of "Save" posts the module's values together with
// the domain, region and module they belong to.
void ShowModulePreferences(AdminPage& page, Domain& domain, Region& region, ZUVModule& module) {
  ZUVString html;
  module.GetPreferencesHTML(&html, &domain, &region);
  ZUVString& out = page.Content();
  out.Append("\r\n<center>");
  AppendFormStart(&out, page.Link(kPageModulePreferences));
  AppendRegionFields(&out, domain, region);
  AppendHidden(&out, kFieldRegionModule, ZUVString::FromUnsigned(module.GetNumber()));
  out.Append("\r\n<table width=\"95%\" border=\"0\" cellpadding=\"2\" cellspacing=\"1\">");
  // This tail leaves the heading open, so the module name can follow before the tags are closed.
  AppendRegionHeading(&out, domain, region, "<br>&nbsp;&nbsp;:&nbsp;&nbsp;");
  out.Append(Html(module.GetName()));
  out.Append(" Preferences</font></b></td></tr>");
  // The module's own form: its markup, not escaped.
  out.Append("\r\n<tr><td bgcolor=\"#CCCCCC\" colspan=\"5\" align=\"center\">\r\n");
  out.Append(html);
  out.Append("\r\n</td></tr>");
  out.Append("\r\n<tr><td>");
  // SaveModulePreferences compares these exact texts; a button added here needs a branch there.
  AppendSpacedButtons(&out, kFieldRegionFunction, {"Return", "Revert", "Save"});
  out.Append("</td></tr>");
  out.Append("\r\n</table>\r\n</form>\r\n</center>");
}

// The posted form as the module service hands it to a module ('MSPr').
class PostedForm : public ModuleFormData {
 public:
  // Keeps a reference and copies nothing, so the list must outlive this object. It is meant for
  // the length of one SetPreferences call.
  explicit PostedForm(const NameValueList& fields) : fields_(fields) {}
  uint32_t GetFormCount() const override { return fields_.GetCount(); }
  bool GetFormVariable(uint32_t index, ZUVString* name, ZUVString* text) const override {
    // Indexes run from 0 to the count less one: with three fields, 3 is refused and neither output
    // is written. Either output pointer may be null when the caller wants only the other.
    if (index >= fields_.GetCount()) return false;
    if (name != nullptr) *name = fields_.GetName(index).GetText();
    if (text != nullptr) *text = fields_.GetText(index);
    return true;
  }
  bool FindFormVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const override {
    // The search fills a local first, so text keeps its old value when nothing is found. A null
    // text turns the call into a plain test for the field.
    ZUVString found;
    if (!fields_.Find(name.GetText(), occurrence, &found)) return false;
    if (text != nullptr) *text = found;
    return true;
  }

 private:
  // Not owned; belongs to the request whose form is being handled.
  const NameValueList& fields_;
};

}  // namespace

// Appends to the content and does not clear it, which lets RegionAction put a refusal above the
// list. The form opened here is completed by AppendListForm, buttons and closing tags included.
void ShowRegionList(AdminPage& page, Domain& domain) {
  const ZUVString name = domain.GetName();
  ZUVString& out = page.Content();
  out.Append(kPageTableStart);
  out.Append("\r\n<tr><td><b><font size=\"+1\">");
  out.Append(Html(name));
  out.Append("<br>&nbsp;&nbsp;:&nbsp;&nbsp;Region Management</font></b></td></tr>");
  out.Append("\r\n<tr><td>");
  AppendFormStart(&out, page.Link(kPageRegionAction));
  AppendHidden(&out, kFieldDomainName, name);
  // The first region (the root), the separator, then the others.
  std::vector<ZUVString> paths;
  // For "/", "/a" and "/b" the list becomes "/", the separator, "/a", "/b". A domain with a single
  // region still gets the separator after it.
  for (const ZUVString& path : domain.GetRegionList()->ListRegionPaths()) {
    paths.push_back(path);
    if (paths.size() == 1) paths.push_back(kSeparatorLine);
  }
  AppendListForm(&out, kFieldRegionPath, paths, kFieldNewRegionPath, kFieldRegionFunction, "region");
}

void ShowRegionListPage(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  if (domain == nullptr) return page.ShowBadState();
  ShowRegionList(page, *domain);
}

// Handles the four buttons of the region list. "Edit..." and "Delete..." lead to another page and
// change nothing; "Create..." and "Duplicate..." change the list and show it again. A missing or
// unknown button, or one without the selection or new path it needs, ends at the unchanged list.
void RegionAction(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  if (domain == nullptr) return page.ShowBadState();
  ZUVString function;
  if (!page.FindField(kFieldRegionFunction, &function)) return ShowRegionList(page, *domain);
  // May be null, which is fine for "Create..."; the other buttons test it before use.
  RegionPtr selected = PostedRegion(page, *domain);
  const ZUVString domainName = domain->GetName();
  if (function.Equals("Edit...")) {
    if (selected == nullptr) return ShowRegionList(page, *domain);
    return ShowRegionPreferences(page, *domain, *selected);
  }
  if (function.Equals("Delete...")) {
    if (selected == nullptr) return ShowRegionList(page, *domain);
    ZUVString question("<FONT size=+1>Are you sure you want to delete the <B>");
    question.Append(Html(selected->GetPath()));
    question.Append(
        "</B> region?<BR><BR></FONT><FONT size=+1><B>This action cannot be undone.</B></FONT><BR><BR>");
    // The hidden fields are part of the question, so the confirmation form posts them along with
    // the answer and DeleteRegion can find the same region again.
    AppendHidden(&question, kFieldDomainName, domainName);
    AppendHidden(&question, kFieldRegionPath, selected->GetPath());
    return AppendConfirmation(page, kPageDeleteRegion, question.GetCString(), kFieldRegionDelete);
  }
  // Taken as typed. Whether it can name a region is decided by AddRegion, which yields null when
  // it cannot.
  const ZUVString newPath = page.Field(kFieldNewRegionPath);
  RegionListPtr regions = domain->GetRegionList();
  // A path that names no new region is said so above the list; nothing is
  // changed.
  ZUVString refusal;
  // A region passed in means the path is taken and is named by its stored path; null means the
  // path was not accepted, and the typed text is shown. The message is only collected here and
  // written out just before the list.
  auto refuse = [&](RegionPtr region) {
    refusal = "\r\n<center><p><b>The region \"";
    refusal.Append(Html(region != nullptr ? region->GetPath() : newPath));
    refusal.Append(region != nullptr ? "\" exists already." : "\" cannot be made: a region path holds no quote, "
                                                            "line break, \"//\" or \"/../\".");
    refusal.Append("</b></p></center>");
  };
  if (function.Equals("Create...") && !newPath.IsEmpty()) {
    ZUVString made;
    RegionPtr existing;
    // AddRegion has three outcomes: a new region, which is logged; an existing one with created
    // false; or null. The last two make the change function return false, and existing then
    // selects which refusal is shown.
    const bool added = page.Change(
        [&] {
          bool created = false;
          RegionPtr region = regions->AddRegion(newPath, &created);
          // The log names the path as the region holds it, which may differ from what was typed.
          if (region != nullptr) made = region->GetPath();
          if (!created) existing = region;
          return created;
        },
        [&] { return "Added region \"" + made + "\" in domain \"" + domainName + "\"."; });
    if (!added) refuse(existing);
  } else if (function.Equals("Duplicate...") && selected != nullptr && !newPath.IsEmpty()) {
    // Copied before the change, because both the duplication and the log text need it.
    const ZUVString existing = selected->GetPath();
    ZUVString made;
    page.Change(
        [&] {
          // A duplicate never overwrites a region that exists: the path is
          // tried first, and the probe removed again before the copy.
          bool created = false;
          RegionPtr probe = regions->AddRegion(newPath, &created);
          // Null means the path was refused, and a region with created false means it was there
          // before. In the second case the probe is somebody's real region, so this return must
          // come before the removal below.
          if (probe == nullptr || !created) {
            refuse(probe);
            return false;
          }
          // Only a region made by the line above gets here. It is removed by its own path, not the
          // typed one, so that exactly the probe goes.
          regions->RemoveRegion(probe->GetPath());
          RegionPtr region = regions->DuplicateRegion(existing, newPath);
          if (region != nullptr) made = region->GetPath();
          return region != nullptr;
        },
        [&] {
          return "Duplicated region \"" + existing + "\" naming the new region \"" + made + "\" in domain \"" +
                 domainName + "\".";
        });
  }
  // Empty unless refuse was called, so after a successful change nothing is added above the list.
  page.Content().Append(refusal);
  ShowRegionList(page, *domain);
}

// Acts on the confirmation page's answer. Three things must hold: the region still exists, the
// answer is exactly "Yes", and the region is not the root "/". Otherwise the list is shown with
// nothing deleted.
void DeleteRegion(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  if (domain == nullptr) return page.ShowBadState();
  RegionPtr region = PostedRegion(page, *domain);
  if (region != nullptr && page.Field(kFieldRegionDelete).Equals("Yes") && !region->GetPath().Equals("/")) {
    // Path and domain name are copied up front, since the log text is built after the region has
    // been taken out of the list.
    const ZUVString path = region->GetPath();
    const ZUVString domainName = domain->GetName();
    RegionListPtr regions = domain->GetRegionList();
    page.Change(
        [&] {
          // The data folder goes first, while the region is still in the domain's list. Only the
          // result of RemoveRegion is passed on as the outcome.
          RemoveDataFolder(page, *domain, path.GetCString());
          return regions->RemoveRegion(path);
        },
        [&] { return "Deleted region \"" + path + "\" in domain \"" + domainName + "\"."; });
  }
  ShowRegionList(page, *domain);
}

void SaveRegionPreferences(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  // A missing domain gives a null region, so the single test of region below covers both before
  // either is dereferenced.
  RegionPtr region = domain != nullptr ? PostedRegion(page, *domain) : nullptr;
  ZUVString function;
  if (region == nullptr || !page.FindField(kFieldRegionFunction, &function)) return page.ShowBadState();
  // "Return" leaves before any field is read, so edits in the form are dropped.
  if (function.Equals("Return")) return ShowRegionList(page, *domain);
  if (!function.Equals("Save")) return page.ShowBadState();

  ZUVString language = page.Field(kLanguageField);
  // The posted text is compared with plain language names further down, so character references in
  // it are resolved first.
  HTMLUnescape(&language);
  // Browsers post a checkbox only when it is ticked. The presence of the field is therefore the
  // value, and a missing field switches the option off.
  const bool showUnprocessed = page.HasField(kShowUnprocessedField);
  const bool debugEmbedded = page.HasField(kDebugEmbeddedField);
  const bool useCustom = page.Field(kUseCustomErrorPageField).IsTrue();
  const ZUVString errorPage = page.Field(kCustomErrorPageField);
  ZUVString sizeText = page.Field(kMaxUploadSizeField);
  // Converted before the change begins; a negative number is raised to zero when it is stored, so
  // "-5" is saved as 0.
  const int32_t size = sizeText.ToInteger();
  const ZUVString uploadPath = page.Field(kUploadPathField);
  const ZUVString patterns = page.Field(kUploadPatternsField);
  const ZUVString addresses = page.Field(kUploadAddressesField);
  const ZUVString path = region->GetPath();
  const ZUVString domainName = domain->GetName();
  page.Change(
      [&] {
        // A text that matches none of the three names leaves the region's language as it was. The
        // settings after these lines are written on every save, changed or not.
        if (language.Equals("English")) region->SetDefaultLanguage(kLanguageEnglish);
        if (language.Equals("French")) region->SetDefaultLanguage(kLanguageFrench);
        if (language.Equals("Spanish")) region->SetDefaultLanguage(kLanguageSpanish);
        region->SetShowUnprocessedTags(showUnprocessed);
        region->SetDebugEmbeddedTags(debugEmbedded);
        region->SetUseCustomErrorPage(useCustom);
        region->SetCustomErrorPage(errorPage);
        region->SetFileUploadMaxSize(size < 0 ? 0 : size);
        region->SetFileUploadPath(uploadPath);
        region->SetFileUploadPatterns(patterns);
        region->SetFileUploadIPs(addresses);
        return true;
      },
      [&] { return "Changed preferences for region \"" + path + "\" in domain \"" + domainName + "\"."; });
  // Drawn from the region again and not from the posted fields, so the page shows what was
  // actually stored.
  ShowRegionPreferences(page, *domain, *region);
}

// Answers the buttons of the module rows on the region preferences page. "Edit..." opens the
// module's form without changing anything, while "Enable" and "Disable" store the setting for this
// region alone. Whatever is not handled falls through to the preferences page.
void ChangeRegionModule(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  RegionPtr region = domain != nullptr ? PostedRegion(page, *domain) : nullptr;
  if (region == nullptr) return page.ShowBadState();
  ZUVString function;
  ZUVModule* module = page.PostedModule(kFieldRegionModule);
  if (module != nullptr && page.FindField(kFieldRegionFunction, &function)) {
    // The module may have been unloaded since the page was drawn. Its form can then not be asked
    // for, and the region page is shown in its place.
    if (function.Equals("Edit...") && module->IsLoaded()) {
      return ShowModulePreferences(page, *domain, *region, *module);
    }
    if (function.Equals("Enable") || function.Equals("Disable")) {
      const bool enable = function.Equals("Enable");
      const ZUVString fileName = module->GetFileName();
      const ZUVString path = region->GetPath();
      const ZUVString domainName = domain->GetName();
      page.Change(
          [&] {
            // Stored under the library file name, not the module number that the form carries.
            region->SetModuleEnabled(fileName, enable);
            return true;
          },
          [&] {
            return (enable ? "Enabled module \"" : "Disabled module \"") + fileName + "\" in region \"" + path +
                   "\" in domain \"" + domainName + "\".";
          });
    }
  }
  ShowRegionPreferences(page, *domain, *region);
}

// Answers the three buttons below a module's form. Region, module and button must all be there and
// the module still loaded; if not, the bad state page appears and nothing is saved.
void SaveModulePreferences(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  RegionPtr region = domain != nullptr ? PostedRegion(page, *domain) : nullptr;
  ZUVModule* module = page.PostedModule(kFieldRegionModule);
  ZUVString function;
  if (region == nullptr || module == nullptr || !module->IsLoaded() ||
      !page.FindField(kFieldRegionFunction, &function)) {
    return page.ShowBadState();
  }
  if (function.Equals("Return")) return ShowRegionPreferences(page, *domain, *region);
  // "Revert" ignores the posted values and asks the module for its form again, which brings back
  // the preferences it holds.
  if (function.Equals("Revert")) return ShowModulePreferences(page, *domain, *region, *module);
  if (!function.Equals("Save")) return page.ShowBadState();
  const ZUVString fileName = module->GetFileName();
  const ZUVString path = region->GetPath();
  const ZUVString domainName = domain->GetName();
  // Wraps the request's own field list without copying it; both live until this method ends, well
  // past the call that uses them.
  PostedForm form(page.Request().GetFormVariables());
  page.Change(
      [&] {
        // The module gets plain pointers, kept valid for the call by the domain and region held
        // above. It picks its own fields out of the form, which also contains the hidden fields
        // and the button.
        module->SetPreferences(&form, domain.get(), region.get());
        return true;
      },
      [&] {
        return "Changed preferences for module \"" + fileName + "\" in region \"" + path + "\" in domain \"" +
               domainName + "\".";
      });
  ShowModulePreferences(page, *domain, *region, *module);
}

}  // namespace zuv
