// The region pages of both scopes: a domain's region list with create,
// duplicate, delete (confirmed) and edit, a region's preferences (language,
// tag options, error page, uploads) and module switches, and the preference
// form each module draws for a region. A change reaches the next request.
// Called by the administration pages on the request's thread.
#pragma once

namespace zuv {

class AdminPage;
class Domain;

// RgnL: the region list of the page's domain.
void ShowRegionListPage(AdminPage& page);
// The region list of domain.
void ShowRegionList(AdminPage& page, Domain& domain);
// MRgn: "Edit...", "Delete...", "Create...", "Duplicate...".
void RegionAction(AdminPage& page);
// VRgD: deletes the region after "Yes"; the list follows.
void DeleteRegion(AdminPage& page);
// MRgP: "Return" or "Save" of the region preferences.
void SaveRegionPreferences(AdminPage& page);
// MMRP: "Enable", "Disable" or "Edit..." of a module in the region.
void ChangeRegionModule(AdminPage& page);
// MMPP: "Return", "Revert" or "Save" of a module's preference form.
void SaveModulePreferences(AdminPage& page);

}  // namespace zuv
