// The domain pages of the server scope: the domain list with create,
// duplicate, delete (confirmed) and edit, a domain's preferences (its host
// names) and its module switches. Host-name changes reach the running
// server at once. Called by the administration pages on the request's thread.
#pragma once

namespace zuv {

class AdminPage;
class Domain;

// DmnL: the domain list.
void ShowDomainList(AdminPage& page);
// MDmn: "Edit...", "Delete...", "Create...", "Duplicate...".
void DomainAction(AdminPage& page);
// VDmD: deletes the domain after "Yes"; the list follows.
void DeleteDomain(AdminPage& page);
// MDmP: "Return" or "Save" of the host-name list.
void SaveDomainPreferences(AdminPage& page);
// MMDP: "Enable" / "Disable" of a module in the domain.
void ChangeDomainModule(AdminPage& page);

// The confirmation of a deletion: question (holding the hidden fields)
// and the buttons "No" and "Yes" named buttonField, posting to target.
void AppendConfirmation(AdminPage& page, unsigned target, const char* question, const char* buttonField);

// Removes a data folder (domain or region) with everything in it; a folder
// that cannot be removed is left, silently.
void RemoveDataFolder(AdminPage& page, const Domain& domain, const char* regionPath);

}  // namespace zuv
