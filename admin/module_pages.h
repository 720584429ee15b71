// The module pages of the server scope: the module list with each module's
// load, unload, enable and disable buttons, the global enable-all /
// disable-all switch, and the version tracker view. Module changes reach
// the running server at once. Called by the administration pages on the
// request's thread.
#pragma once

#include "core/zuv_string.h"

namespace zuv {

class AdminPage;
class ZUVModule;

// DMdL: rescans the Modules folder, then the list.
void ShowModuleList(AdminPage& page);
// MMdS: one module's "Load", "Unload", "Enable" or "Disable"; the list follows.
void ChangeModule(AdminPage& page);
// MGlP: "Enable All" / "Disable All"; the list follows.
void ChangeAllModules(AdminPage& page);
// DMVT: the latest versions from the version trackers.
void ShowVersionTracker(AdminPage& page);

// The name of a module as the pages show it: for a loaded module a table of
// its name, version and author, else its library file name in italics;
// loaded names in grey while every module is switched off, in bold while
// the module is active. Every text escaped.
ZUVString StyledModuleName(ZUVModule& module, bool allDisabled);

}  // namespace zuv
