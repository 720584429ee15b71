// The security pages: the server administrator's and a domain
// administrator's user name and password (forms and saves). Passwords are
// never pre-filled, shown or logged, and an empty password is refused.
// Called by the administration pages on the request's thread.
#pragma once

namespace zuv {

class AdminPage;

// DGSP: the server security form.
void ShowServerSecurity(AdminPage& page);
// MGSP: saves the server administrator's credentials.
void SaveServerSecurity(AdminPage& page);
// DDSP: the security form of the page's domain.
void ShowDomainSecurity(AdminPage& page);
// MDSP: saves the domain administrator's credentials.
void SaveDomainSecurity(AdminPage& page);

// The message shown under the form when an empty password is posted.
inline constexpr const char* kEmptyPasswordMessage =
    "<BR><BR>the password must not be empty: an administration page is never open to everyone!";

}  // namespace zuv
