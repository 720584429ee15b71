/*
 * Builds the module list and the version tracker view, and carries out the buttons of the list.
 * Both views rescan the library folder first, then walk the modules by name and append one table
 * row each to the page content. ChangeModule and ChangeAllModules read the pressed button from the
 * posted form, change the stored module settings and finish by drawing the list again, so the
 * answer shows the state after the change. Texts from modules and trackers pass through Html
 * before they reach a row.
 */
#include "admin/module_pages.h"

#include <chrono>
#include <cstdint>

#include "admin/admin_page.h"
#include "admin/form_html.h"
#include "admin/html_text.h"
#include "admin/page_codes.h"
#include "modules/module_manager.h"
#include "modules/zuv_module.h"
#include "server/module_section.h"
#include "server/preferences_root.h"
#include "server/zuv_server.h"
#include "support/version_tracker.h"

namespace zuv {

namespace {

// Checked before a lookup starts, not during one: a lookup begun at 14 seconds runs to its own
// end, and the next one, at 16 seconds, is skipped.
constexpr auto kTrackerViewBudget = std::chrono::seconds(15);
constexpr const char* kTrackerSkipped = "Version tracker not asked: the trackers before it took too long.";

// Wraps text in the styling of a loaded module.
ZUVString StyledText(const ZUVString& text, bool allDisabled, bool active) {
  // The tags close in the reverse order of opening, bold inside font. The text goes in as it is,
  // so callers pass it through Html first.
  ZUVString styled;
  if (allDisabled) styled.Append("<font color=\"#666666\">");
  if (active) styled.Append("<b>");
  styled.Append(text);
  if (active) styled.Append("</b>");
  if (allDisabled) styled.Append("</font>");
  return styled;
}

// Each row is a form of its own, and the hidden module number is what tells ChangeModule which
// row's button was pressed.
void AppendModuleRow(AdminPage& page, ZUVModule& module, bool allDisabled) {
  ZUVString& out = page.Content();
  const bool loaded = module.IsLoaded();
  AppendFormStart(&out, page.Link(kPageModuleAction));
  out.Append("<input type=\"hidden\" name=\"");
  out.Append(kFieldRegionModule);
  out.Append("\" value=\"");
  out.Append(ZUVString::FromUnsigned(module.GetNumber()));
  out.Append("\">");
  out.Append(
      "\r\n<tr><td width=\"70%\" bgcolor=\"#CCCCCC\" align=\"left\" valign=\"middle\"><spacer type=\"horizontal\" "
      "size=\"4\"> ");
  out.Append(StyledModuleName(module, allDisabled));
  out.Append("</td>");
  out.Append("<td width=\"15%\" align=\"center\" valign=\"middle\">");
  // An active module can be disabled, and a loaded one that is ready but not active can be
  // enabled. In other cases the cell holds a blank, which keeps the three columns aligned.
  if (loaded && module.IsActive()) {
    AppendSubmit(&out, kFieldRegionFunction, "Disable");
  } else if (loaded && module.IsReady()) {
    AppendSubmit(&out, kFieldRegionFunction, "Enable");
  } else {
    out.Append("&nbsp;");
  }
  out.Append("</td>");
  out.Append("<td width=\"15%\" align=\"center\" valign=\"middle\">");
  AppendSubmit(&out, kFieldRegionFunction, loaded ? "Unload" : "Load");
  out.Append("</td></tr>");
  out.Append("\r\n</form>");
}

// The start of the two module views: a table of columns columns under
// this view's title and a link to the other view.
void AppendModuleHeading(AdminPage& page, const char* columns, const char* title, FourCharCode other,
                         const char* otherTitle) {
  // The columns text must equal the number of cells in the rows that follow: "3" for the module
  // list, "4" for the tracker view. The table stays open for the caller to close.
  ZUVString& out = page.Content();
  out.Append(kPageTableStart);
  out.Append("\r\n<tr><td colspan=\"");
  out.Append(columns);
  out.Append("\"><b><font size=\"+1\">Module Management");
  out.Append("<br>&nbsp;&nbsp;:&nbsp;&nbsp;");
  out.Append(title);
  out.Append(" (<a href=\"");
  out.Append(page.Link(other));
  out.Append("\">");
  out.Append(otherTitle);
  out.Append("</a>)");
  out.Append("</font></b></td></tr>");
}

// Acknowledges every library of the Modules folder, so that new files appear.
void RescanModules(ModuleManager* modules) {
  // Without a module manager the pages still appear, just with no module rows.
  if (modules != nullptr) modules->LoadAllModules();
}

}  // namespace

ZUVString StyledModuleName(ZUVModule& module, bool allDisabled) {
  // This test comes first because name, version and author are asked of loaded modules only; for
  // the others the file name stands in.
  if (!module.IsLoaded()) {
    ZUVString name("<i>");
    name.Append(Html(module.GetFileName()));
    name.Append("</i>");
    return name;
  }
  const bool active = module.IsActive();
  ZUVString name("<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr>");
  name.Append("<td width=\"50%\">");
  name.Append(StyledText(Html(module.GetName()), allDisabled, active));
  name.Append("</td><td width=\"10%\">");
  name.Append(StyledText(Html(module.GetVersion()), allDisabled, active));
  name.Append("</td><td width=\"40%\">");
  name.Append(StyledText(Html(module.GetAuthor()), allDisabled, active));
  name.Append("</td></tr></table>");
  return name;
}

void ShowModuleList(AdminPage& page) {
  ModuleManager* modules = page.Modules();
  RescanModules(modules);
  // Read once, so all rows and the button below the table agree on the same state.
  const bool allDisabled = page.Preferences().GetModules()->GetDisableAllModules();
  ZUVString& out = page.Content();
  AppendModuleHeading(page, "3", "Current Modules", kPageVersionTracker, "Version Tracker");
  if (modules != nullptr) {
    modules->ForEachModuleByName([&](ZUVModule& module) {
      AppendModuleRow(page, module, allDisabled);
      return true;
    });
  }
  out.Append("\r\n</table>\r\n</center>");
  AppendFormStart(&out, page.Link(kPageAllModules));
  out.Append("\r\n<table width=\"95%\" border=\"0\"><tr><td width=\"33%\">&nbsp;</td><td align=\"center\">");
  // The button offers the opposite of the current state, and ChangeAllModules compares these exact
  // texts.
  AppendSubmit(&out, kFieldRegionFunction, allDisabled ? "Enable All" : "Disable All");
  out.Append("</td><td width=\"33%\">&nbsp;</td></tr></table>\r\n</form>");
}

// Stores the new setting first and then applies it to the running module. With no module, no
// button or an unknown button text it changes nothing and only shows the list.
void ChangeModule(AdminPage& page) {
  ZUVModule* module = page.PostedModule(kFieldRegionModule);
  ZUVString button;
  if (module != nullptr && page.FindField(kFieldRegionFunction, &button)) {
    ModuleSection& section = *page.Preferences().GetModules();
    const ZUVString fileName = module->GetFileName();
    // Held to the end of this block, so saving, changing the running module and logging form one
    // step; it is released before the list is drawn.
    std::unique_lock<std::mutex> hold = page.LockForChange();
    const char* done = nullptr;
    bool succeeded = false;
    if (button.Equals("Unload") || button.Equals("Load") || button.Equals("Disable") ||
        button.Equals("Enable")) {
      // Must come before the section is touched, just as SaveCurrent must follow the setter; the
      // two calls bracket the change of the settings.
      page.SavePrevious();
      if (button.Equals("Unload")) {
        section.SetModuleLoad(fileName, false);
      } else if (button.Equals("Load")) {
        section.SetModuleLoad(fileName, true);
      } else {
        // Reached for "Enable" and "Disable" alone, so one comparison gives the flag: true for
        // "Enable", false for "Disable".
        section.SetModuleEnable(fileName, button.Equals("Enable"));
      }
      page.SaveCurrent();
      // Then the running module; only a change that took place is logged.
      if (button.Equals("Unload")) {
        // A false result here, or from LoadModule or Enable, only suppresses the log entry; this
        // method does not take the stored setting back.
        succeeded = module->Terminate();
        done = "Unloaded module \"";
      } else if (button.Equals("Load")) {
        succeeded = page.Modules()->LoadModule(module);
        done = "Loaded module \"";
      } else if (button.Equals("Disable")) {
        module->Disable();
        succeeded = true;
        done = "Disabled module \"";
      } else {
        succeeded = module->Enable();
        done = "Enabled module \"";
      }
    }
    // Each branch that can set succeeded also sets done, so done is never null here.
    if (succeeded) page.Log(done + fileName + "\".");
  }
  ShowModuleList(page);
}

void ChangeAllModules(AdminPage& page) {
  ZUVString button;
  if (page.FindField(kFieldRegionFunction, &button) &&
      (button.Equals("Disable All") || button.Equals("Enable All"))) {
    const bool disable = button.Equals("Disable All");
    ModuleSection& section = *page.Preferences().GetModules();
    // The first function makes the change and reports that it did, the second words the log entry.
    // The modules' own enable settings are not touched here, only the global switch.
    page.Change(
        [&] {
          section.SetDisableAllModules(disable);
          return true;
        },
        [&] { return ZUVString(disable ? "Disabled all modules." : "Enabled all modules."); });
  }
  ShowModuleList(page);
}

namespace {

// Writes value as markup, since the name cell holds tags; any plain text must already be escaped
// by the caller.
void AppendTrackerCell(ZUVString* out, const char* width, const ZUVString& value, bool right) {
  out->Append("<td width=\"");
  out->Append(width);
  out->Append("\" bgcolor=\"#CCCCCC\"");
  if (right) out->Append(" align=\"right\"");
  out->Append(">&nbsp;");
  out->Append(value);
  out->Append("&nbsp;</td>");
}

void AppendTrackerRow(ZUVString* out, const ZUVString& styledName, const ZUVString& version,
                      const VersionLookup* lookup) {
  out->Append("\r\n<tr>");
  AppendTrackerCell(out, "35%", styledName, false);
  AppendTrackerCell(out, "10%", Html(version), true);
  // The tracker is a server elsewhere: its answer is shown as text, never
  // as markup of this page.
  const bool answered = lookup != nullptr && lookup->answered;
  // The version appears only after a real answer, but the download text is shown for every lookup,
  // which is how the notice about a skipped tracker reaches the page.
  AppendTrackerCell(out, "10%", answered ? Html(lookup->latestVersion) : ZUVString(), true);
  AppendTrackerCell(out, "45%", lookup != nullptr ? Html(lookup->downloadText) : ZUVString(), false);
  out->Append("</tr>");
}

}  // namespace

void ShowVersionTracker(AdminPage& page) {
  ModuleManager* modules = page.Modules();
  RescanModules(modules);
  const bool allDisabled = page.Preferences().GetModules()->GetDisableAllModules();
  ZUVString& out = page.Content();
  AppendModuleHeading(page, "4", "Version Tracker", kPageModuleList, "Current Modules");
  out.Append("\r\n<tr><td width=\"35%\" bgcolor=\"#999999\">Module</td>");
  out.Append("<td width=\"10%\" bgcolor=\"#999999\">Current Version</td>");
  out.Append("<td width=\"10%\" bgcolor=\"#999999\">Latest Version</td>");
  out.Append("<td width=\"45%\" bgcolor=\"#999999\">Download Information</td></tr>");

  // Each lookup is bounded; the view as a whole asks no more trackers once
  // kTrackerViewBudget has passed.
  const auto deadline = std::chrono::steady_clock::now() + kTrackerViewBudget;
  // Used for the server and every loaded module, so they share one deadline. The steady clock
  // keeps a change of the system time from stretching or cutting the budget.
  auto lookUp = [&](const ZUVString& name, const ZUVString& version, const ZUVString& tracker) {
    // An empty tracker still goes to LookupVersion after the deadline, so a module without a
    // tracker is not reported as one skipped for lack of time.
    if (!tracker.IsEmpty() && std::chrono::steady_clock::now() > deadline) {
      VersionLookup skipped;
      skipped.downloadText = kTrackerSkipped;
      return skipped;
    }
    return LookupVersion(name, version, tracker);
  };
  const ZUVString serverVersion = ZUVServer::GetVersion();
  // The server is looked up before the modules, so slow module trackers cannot use up its share of
  // the time.
  VersionLookup server = lookUp("ZUV Server", serverVersion, page.Server().GetVersionTracker());
  AppendTrackerRow(&out, "<b>ZUV Server</b>", serverVersion, &server);
  if (modules != nullptr) {
    modules->ForEachModuleByName([&](ZUVModule& module) {
      if (!module.IsLoaded()) {
        // A module that is not loaded gets no lookup: the null pointer leaves both tracker cells
        // blank.
        AppendTrackerRow(&out, StyledModuleName(module, allDisabled), ZUVString(), nullptr);
        return true;
      }
      VersionLookup lookup = lookUp(module.GetName(), module.GetVersion(), module.GetVersionTracker());
      AppendTrackerRow(&out, StyledModuleName(module, allDisabled), module.GetVersion(), &lookup);
      return true;
    });
  }
  out.Append("\r\n</table>\r\n</center>");
}

}  // namespace zuv
