/*
 * Draws the logging form from the stored preferences and applies a posted one. Two constant tables
 * drive both directions: the level rows give the checkboxes, the stored words and the mask bits,
 * and the rotation rows give the radio buttons. A save writes the preferences and also sets the
 * two running logs, so both must be given matching values. Every post ends by drawing the form
 * again from the preferences.
 */
#include "admin/settings_pages.h"

#include <cstdint>

#include "admin/admin_page.h"
#include "admin/page_codes.h"
#include "server/preferences_root.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

// One log level in its different forms: label is what the form shows, field the posted checkbox
// name, word the entry in the stored text, and bit the same level in the logs' mask. Label and
// word may differ, as in "Tag Use" and "TagUse".
struct LevelRow {
  const char* label;
  const char* field;
  const char* word;
  uint8_t bit;
  const char* description;
};

// Each bit must be a separate power of two that fits the uint8_t mask; the six rows use 1 to 32,
// together 63. No word may be contained in another, because ShowSettings looks words up by
// substring. Labels and descriptions are written to the page unescaped.
constexpr LevelRow kLevelRows[] = {
    {"Note", "ZUVAdmin_LogLevelNote", "Note", 1,
     "Information about a particular event occuring or milestone being reached."},
    {"Warning", "ZUVAdmin_LogLevelWarning", "Warning", 2,
     "An erroneous condition was reached, but was recovered from via some predetermined mechanism."},
    {"Error", "ZUVAdmin_LogLevelError", "Error", 4,
     "An erroneous condition was reached that could not be recovered from.  Processing of the current task has "
     "stopped and processing will continue with the next task."},
    {"Failure", "ZUVAdmin_LogLevelFailure", "Failure", 8,
     "A failure condition was reached that prohibits the processing of the entire request.  The system will "
     "return back to the original caller's \"steady state\" prior to invoking the next task."},
    {"Admin", "ZUVAdmin_LogLevelAdmin", "Admin", 16,
     "A settings change has been made to the product via the administration interface."},
    {"Tag Use", "ZUVAdmin_LogLevelTagUse", "TagUse", 32, "An ZUV tag has been used."},
};

struct RotationRow {
  int32_t value;
  const char* label;
  const char* description;
};

// The values are what the buttons post, what is stored and what the logs receive. PostedRotation
// accepts only 0 to 3, so a row with a further value would be saved as 3 until that range is
// widened.
constexpr RotationRow kRotationRows[] = {
    {0, "None",
     "The log files will not be rotated.  Use this setting with caution, especially with the Tag Use Log.  The "
     "logs can grow very large very quickly."},
    {1, "Daily",
     "The log files will be rotated daily.  The filename will be of the format filename.YYYY.MM.DD.D.log where "
     "the last .D signifies daily rotation."},
    {2, "Weekly",
     "The log files will be rotated weekly.  The filename will be of the format filename.YYYY.MM.DD.W.log where "
     "the last .W signifies weekly rotation.  The date will be the date of the previous Sunday."},
    {3, "Monthly",
     "The log files will be rotated monthly.  The filename will be of the format filename.YYYY.MM.M.log where "
     "the last .M signifies monthly rotation."},
};

constexpr const char* kLogRotationField = "ZUVAdmin_LogRotation";
constexpr const char* kTagUseLogRotationField = "ZUVAdmin_TagUseLogRotation";
// A rotation field that is not posted counts as monthly.
constexpr int32_t kDefaultRotation = 3;

// Leaves a font and a td element open; whoever appends it must close both after the description.
constexpr const char* kDescriptionCell = "<td align=\"left\" valign=\"top\"><font size=\"-1\" color=\"#666666\">";

// Buttons with the same field name form one group, in which the browser allows a single choice. If
// current matches no row, no button is checked, the field is not posted unless the user picks one,
// and PostedRotation then supplies monthly.
void AppendRotationButton(ZUVString* out, const char* field, int32_t value, int32_t current, const char* label) {
  out->Append("<td align=\"right\" valign=\"top\">");
  out->Append("<input type=\"radio\" name=\"");
  out->Append(field);
  out->Append("\" ");
  out->Append("value=\"");
  out->Append(ZUVString::FromSigned(value));
  out->Append("\"");
  if (value == current) out->Append(" checked");
  out->Append("></td>");
  out->Append("<td align=\"left\" valign=\"top\">");
  out->Append(label);
  out->Append("</td>");
}

int32_t PostedRotation(AdminPage& page, const char* field) {
  ZUVString text;
  if (!page.FindField(field, &text)) return kDefaultRotation;
  // Out-of-range numbers fall back to the default instead of being clamped to the nearest value: 0
  // stays 0, while 7 and -1 both become 3. This also makes the later casts to uint32_t lossless.
  const int32_t value = text.ToInteger();
  // Only none, daily, weekly and monthly exist.
  return value >= 0 && value <= 3 ? value : kDefaultRotation;
}

}  // namespace

void ShowSettings(AdminPage& page) {
  PreferencesRoot& preferences = page.Preferences();
  const ZUVString levels = preferences.GetLoggingLevels();
  const int32_t rotation = preferences.GetLogRotation();
  const int32_t tagUseRotation = preferences.GetTagUseLogRotation();

  ZUVString& out = page.Content();
  out.Append("\r\n<center>\r\n<table width=\"95%\" border=\"0\" cellpadding=\"2\" cellspacing=\"1\">");
  out.Append("\r\n<tr><td><b><font size=\"+1\">Server Settings</font></b></td></tr>");
  out.Append("\r\n<tr><td>");
  out.Append("\r\n<form action=\"");
  out.Append(page.Link(kPageSaveSettings));
  out.Append("\" method=\"post\">");
  out.Append("\r\n<table width=\"95%\" border=\"3\" cellpadding=\"5\" cellspacing=\"0\">");

  out.Append("\r\n<tr><td align=\"center\" valign=\"top\">");
  out.Append("\r\n<table width=\"400\" border=\"0\" cellpadding=\"0\" cellspacing=\"2\">");
  out.Append(
      "\r\n<tr><td colspan=\"3\" align=\"center\" valign=\"top\"><font size=\"+1\"><b>Event "
      "Logging</b></font></td></tr>");
  // Each level takes two table rows: the checkbox with its label, then the description moved to
  // the third column by two spacer cells.
  for (const LevelRow& row : kLevelRows) {
    uint32_t at = 0;
    // The stored text is a list of words, so a level is on when its word occurs anywhere in it, in
    // upper or lower case. The position returned in at is not used.
    const bool checked = levels.Find(row.word, 0, kToEnd, kIgnoreCase, &at);
    out.Append("\r\n<tr><td align=\"right\" valign=\"top\">");
    out.Append("<input type=\"checkbox\" name=\"");
    out.Append(row.field);
    out.Append("\"");
    if (checked) out.Append(" checked");
    out.Append("></td>");
    out.Append("<td colspan=\"2\" align=\"left\" valign=\"top\">");
    out.Append(row.label);
    out.Append("</td></tr>");
    out.Append("\r\n<tr>");
    out.Append(kSpacerCell);
    out.Append(kSpacerCell);
    out.Append(kDescriptionCell);
    out.Append(row.description);
    out.Append("</font></td></tr>");
  }
  out.Append("\r\n</table>\r\n</td></tr>");

  out.Append("\r\n<tr><td align=\"center\" valign=\"top\">");
  out.Append("\r\n<table width=\"400\" border=\"0\" cellpadding=\"0\" cellspacing=\"2\">");
  out.Append(
      "\r\n<tr><td colspan=\"5\" align=\"center\" valign=\"top\"><font size=\"+1\"><b>Log "
      "Rotation</b></font></td></tr>");
  out.Append("\r\n<tr><td colspan=\"2\"><b>ZUV Log</b></td><td colspan=\"2\"><b>Tag Use Log</b></td><td></td></tr>");
  // Each row holds one button for either log. Their field names differ, so the two rotations are
  // chosen independently.
  for (const RotationRow& row : kRotationRows) {
    out.Append("\r\n<tr>");
    AppendRotationButton(&out, kLogRotationField, row.value, rotation, row.label);
    AppendRotationButton(&out, kTagUseLogRotationField, row.value, tagUseRotation, row.label);
    out.Append(kDescriptionCell);
    out.Append(row.description);
    out.Append("</font></td>");
    out.Append("</tr>");
  }
  out.Append("\r\n</table>\r\n</td></tr>");

  // Both buttons share one name and the browser posts only the pressed one, which is how
  // SaveSettings tells Save from Revert.
  out.Append("\r\n<tr><td>\r\n<table width=\"100%\" border=\"0\"><tr>");
  out.Append("<td align=\"right\"><input type=\"submit\" name=\"");
  out.Append(kFieldSettingsFunction);
  out.Append("\" value=\"Revert\"></td>");
  out.Append("<td align=\"right\"><input type=\"submit\" name=\"");
  out.Append(kFieldSettingsFunction);
  out.Append("\" value=\"Save\"></td>");
  out.Append("</tr></table>\r\n</td></tr>");
  out.Append("\r\n</table>\r\n</form>\r\n</td></tr>\r\n</table>\r\n</center>");
}

void SaveSettings(AdminPage& page) {
  if (page.Field(kFieldSettingsFunction).Equals("Save")) {
    ZUVString levels;
    uint8_t mask = 0;
    // Text and mask are built in the same pass so that they describe the same levels. With Note,
    // Error and Tag Use ticked, levels becomes "Note Error TagUse " and mask 1 + 4 + 32 = 37. With
    // nothing ticked, the text is empty and the mask 0.
    for (const LevelRow& row : kLevelRows) {
      // Browsers do not post unticked checkboxes, so a missing field means the level is off.
      if (!page.HasField(row.field)) continue;
      levels.Append(row.word);
      levels.Append(" ");
      mask = uint8_t(mask | row.bit);
    }
    const int32_t rotation = PostedRotation(page, kLogRotationField);
    const int32_t tagUseRotation = PostedRotation(page, kTagUseLogRotationField);
    ZUVServer& server = page.Server();
    PreferencesRoot& preferences = page.Preferences();
    // The preferences hold what the form shows later, while the log objects take the values
    // directly. Both logs receive the same level mask but separate rotations.
    page.Change(
        [&] {
          preferences.SetLoggingLevels(levels);
          server.GetEventLog().SetLevelMask(mask);
          server.GetTagUseLog().SetLevelMask(mask);
          preferences.SetLogRotation(rotation);
          preferences.SetTagUseLogRotation(tagUseRotation);
          server.GetEventLog().SetRotation(uint32_t(rotation));
          server.GetTagUseLog().SetRotation(uint32_t(tagUseRotation));
          return true;
        },
        [] { return ZUVString("Changed server settings."); });
  }
  // Reading the preferences again shows the stored values after a save; after Revert it discards
  // whatever was changed in the form.
  ShowSettings(page);
}

}  // namespace zuv
