// Pieces of markup the administration pages share: hidden fields, submit
// buttons, list options, the start of a posted form, a row of spaced
// buttons and the list form of the domain and region pages. Every outside
// value is escaped with Html; field names, button values and links are the
// pages' own (links come escaped from AdminPage). Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

// The frame of a page's main table.
inline constexpr const char* kPageTableStart =
    "\r\n<center>\r\n<table width=\"95%\" border=\"0\" cellpadding=\"2\" cellspacing=\"1\">";

// <input type="hidden"> on a line of its own.
void AppendHidden(ZUVString* out, const char* name, const ZUVString& value);
// <input type="submit">.
void AppendSubmit(ZUVString* out, const char* field, const char* value);
// An <option> whose value and text are value.
void AppendOption(ZUVString* out, const ZUVString& value);
// "<form action=...>" posting to link, on a line of its own.
void AppendFormStart(ZUVString* out, const ZUVString& link);
// Submit buttons of field, one a cell, a spacer cell between them; the
// first cell's "<td>" and the last one's "</td>" are the caller's.
void AppendSpacedButtons(ZUVString* out, const char* field, std::initializer_list<const char*> values);

// The end of a preferences form ("Return" and "Save" of functionField,
// right-aligned), a rule and the start of the module table below it; the
// caller closes the table.
void AppendSaveButtonsAndModuleTable(ZUVString* out, const char* functionField);

// The rest of a list page, from within its open form to the page's end: a
// list listField of entries (25 lines), "Edit..." and "Delete..." for the
// selected entry, a text field newField with "Create..." and
// "Duplicate..."; buttons of functionField. noun ("domain", "region") is
// used in the texts.
void AppendListForm(ZUVString* out, const char* listField, const std::vector<ZUVString>& entries,
                    const char* newField, const char* functionField, const char* noun);

}  // namespace zuv
