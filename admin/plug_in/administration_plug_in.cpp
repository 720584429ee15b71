// Plugs the administration pages into the front end of the extension
// library: built into zuv.so alone (not into the admin library), it runs
// when the library is loaded, before the host's first entry call.

#include "admin/administration_pages.h"

namespace zuv {
namespace {

__attribute__((constructor)) void PlugInAdministrationPages() {
  SetAdministrationPages(&ServerAdministrationPages::Instance());
}

}  // namespace
}  // namespace zuv
