/*
 * Appends the HTML pieces that the administration forms are built from. Values and list entries
 * are escaped here; field names, button labels, nouns and links go in as given, so callers pass
 * constants or text already escaped. Several functions open or close tags whose partners the
 * caller writes, so calls must follow the nesting of the markup.
 */
#include "admin/form_html.h"

#include "admin/admin_page.h"
#include "admin/html_text.h"

namespace zuv {

void AppendHidden(ZUVString* out, const char* name, const ZUVString& value) {
  out->Append("\r\n<input type=\"hidden\" name=\"");
  out->Append(name);
  out->Append("\" value=\"");
  out->Append(Html(value));
  out->Append("\">");
}

// value is both the label shown and the text posted, so page functions must compare with the same
// wording.
void AppendSubmit(ZUVString* out, const char* field, const char* value) {
  out->Append("<input type=\"submit\" name=\"");
  out->Append(field);
  out->Append("\" value=\"");
  out->Append(value);
  out->Append("\">");
}

void AppendOption(ZUVString* out, const ZUVString& value) {
  out->Append("<option value=\"");
  out->Append(Html(value));
  out->Append("\">");
  out->Append(Html(value));
  out->Append("</option>");
}

// The form stays open; the caller, AppendListForm or AppendSaveButtonsAndModuleTable closes it.
void AppendFormStart(ZUVString* out, const ZUVString& link) {
  out->Append("\r\n<form action=\"");
  out->Append(link);
  out->Append("\" method=\"post\">");
}

void AppendSpacedButtons(ZUVString* out, const char* field, std::initializer_list<const char*> values) {
  bool first = true;
  for (const char* value : values) {
    // Goes between buttons, so "Return" and "Save" get one spacer cell; the caller opens the first
    // cell and closes the last.
    if (!first) {
      out->Append("</td>");
      out->Append(kSpacerCell);
      out->Append("<td>");
    }
    first = false;
    AppendSubmit(out, field, value);
  }
}

// Expects an open form and table from the caller, ends them, and leaves the module table open for
// the caller's rows.
void AppendSaveButtonsAndModuleTable(ZUVString* out, const char* functionField) {
  out->Append("\r\n<tr><td colspan=\"2\" align=\"right\"><table border=\"0\"><tr><td>");
  AppendSpacedButtons(out, functionField, {"Return", "Save"});
  out->Append("</td></tr></table></td></tr>");
  out->Append("\r\n</table>\r\n</form>\r\n</td></tr>");
  out->Append("\r\n<tr><td><hr></td></tr>");
  out->Append("\r\n<tr><td>\r\n<table width=\"100%\" border=\"0\" cellpadding=\"2\" cellspacing=\"1\">");
}

// The four buttons share one field name and a browser posts the pressed one, which is how
// DomainAction tells them apart. Also ends the form, page table and centring, which must be open
// when it is called.
void AppendListForm(ZUVString* out, const char* listField, const std::vector<ZUVString>& entries,
                    const char* newField, const char* functionField, const char* noun) {
  out->Append("\r\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\">");
  out->Append("\r\n<tr><td valign=\"top\" rowspan=\"2\">");
  out->Append("<select name=\"");
  out->Append(listField);
  out->Append("\" size=\"25\">");
  for (const ZUVString& entry : entries) AppendOption(out, entry);
  out->Append("</select></td>");
  out->Append("<td valign=\"top\">Modify selected ");
  out->Append(noun);
  out->Append(".<p>");
  AppendSubmit(out, functionField, "Edit...");
  out->Append(" ");
  AppendSubmit(out, functionField, "Delete...");
  out->Append("</td></tr>");
  out->Append("\r\n<tr><td valign=\"top\">Create new ");
  out->Append(noun);
  out->Append(".<p>");
  out->Append("<input type=\"text\" name=\"");
  out->Append(newField);
  out->Append("\" size=\"30\"><br>");
  AppendSubmit(out, functionField, "Create...");
  out->Append(" ");
  AppendSubmit(out, functionField, "Duplicate...");
  out->Append("</td></tr>");
  out->Append("\r\n</table>\r\n</form>\r\n</td></tr>\r\n</table>\r\n</center>");
}

}  // namespace zuv
