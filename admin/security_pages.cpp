/*
 * Draws and saves the user name and password form for two targets, the server preferences and one
 * domain. All four entry points build the form through one helper, and both saves share one button
 * check and one credential check. The two variants differ in heading, in the page code the form
 * posts to, and in the hidden domain name that only the domain form carries. A save requires the
 * Save button, then acceptable credentials, and only then enters page.Change; refused credentials
 * bring the form back with the reason under it.
 */
#include "admin/security_pages.h"

#include "admin/admin_page.h"
#include "admin/page_codes.h"
#include "admin/html_text.h"
#include "server/domain.h"
#include "server/preferences_root.h"

namespace zuv {

namespace {

// The server form and the domain form use the same three field names, so ReadPostedCredentials
// serves both. The posts are told apart by the page code in the form's link.
constexpr const char* kUserNameField = "ZUVAdmin_AdminUsername";
constexpr const char* kPassword1Field = "ZUVAdmin_AdminPassword1";
constexpr const char* kPassword2Field = "ZUVAdmin_AdminPassword2";

// The form of either page: heading, the form posting to target, the three
// rows and the Save button. domain: the hidden domain field, or null.
void AppendSecurityForm(AdminPage& page, const ZUVString& heading, FourCharCode target, const Domain* domain,
                        const ZUVString& userName) {
  // The heading is appended as it stands, so callers must pass finished HTML. The domain name and
  // user name are placed inside attribute values and go through Html here, since a raw quote in
  // one would end the attribute early.
  ZUVString& out = page.Content();
  out.Append("\r\n<center>\r\n<table width=\"95%\" border=\"0\" cellpadding=\"2\" cellspacing=\"1\">");
  out.Append("\r\n<tr><td><b><font size=\"+1\">");
  out.Append(heading);
  out.Append("</font></b></td></tr>");
  out.Append("\r\n<tr><td>");
  out.Append("\r\n<form action=\"");
  out.Append(page.Link(target));
  out.Append("\" method=\"post\">");
  if (domain != nullptr) {
    out.Append("\r\n<input type=\"hidden\" name=\"");
    out.Append(kFieldDomainName);
    out.Append("\" value=\"");
    out.Append(Html(domain->GetName()));
    out.Append("\">");
  }
  out.Append("\r\n<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\">");
  out.Append("\r\n<tr><td align=\"right\">Administrator Username:</td><td><input type=\"text\" name=\"");
  out.Append(kUserNameField);
  out.Append("\" size=\"30\" value=\"");
  out.Append(Html(userName));
  out.Append("\"></td></tr>");
  // Password inputs are never pre-filled.
  out.Append("\r\n<tr><td align=\"right\">Administrator Password:</td><td><input type=\"password\" name=\"");
  out.Append(kPassword1Field);
  out.Append("\" size=\"30\" autocomplete=\"new-password\"></td></tr>");
  out.Append("\r\n<tr><td align=\"right\">Confirm Password:</td><td><input type=\"password\" name=\"");
  out.Append(kPassword2Field);
  out.Append("\" size=\"30\" autocomplete=\"new-password\"></td></tr>");
  // The button carries kFieldDomainFunction on the server form too, because SaveRequested looks
  // for that field on both pages. Its value doubles as the visible label, so a new label must also
  // be changed there.
  out.Append("\r\n<tr><td>&nbsp;</td><td><input type=\"submit\" name=\"");
  out.Append(kFieldDomainFunction);
  out.Append("\" value=\"Save\"></td></tr>");
  out.Append("\r\n</table>\r\n</form>\r\n</td></tr>\r\n</table>\r\n</center>");
}

// Only the name is escaped; the markup is appended afterwards so that it stays markup. The result
// must not be passed through Html again.
ZUVString DomainHeading(const Domain& domain) {
  ZUVString heading = Html(domain.GetName());
  heading.Append("<br>&nbsp;&nbsp;:&nbsp;&nbsp;Security");
  return heading;
}

// The posted credentials, checked. On a refusal the form is shown again
// (showForm) followed by the reason, and false is answered.
bool ReadPostedCredentials(AdminPage& page, const std::function<void()>& showForm, ZUVString* userName,
                           ZUVString* password) {
  *userName = page.Field(kUserNameField);
  *password = page.Field(kPassword1Field);
  const ZUVString confirmation = page.Field(kPassword2Field);
  // The first failing check gives the reason. An empty password with confirmation "x" is reported
  // as a mismatch; when both are empty they compare equal, and the last check refuses them.
  const char* refusal = nullptr;
  if (userName->IsEmpty()) {
    refusal = "<BR><BR>invalid username!";
  } else if (!password->Equals(confirmation)) {
    refusal = "<BR><BR>passwords don't match!";
  } else if (password->IsEmpty()) {
    refusal = kEmptyPasswordMessage;
  }
  if (refusal == nullptr) return true;
  // The output parameters are already filled at this point, so showForm can put the typed user
  // name back into the form.
  showForm();
  page.Content().Append(refusal);
  return false;
}

// The button field must be "Save"; anything else is the bad-state page.
bool SaveRequested(AdminPage& page) {
  ZUVString button;
  if (page.FindField(kFieldDomainFunction, &button) && button.Equals("Save")) return true;
  page.ShowBadState();
  return false;
}

}  // namespace

void ShowServerSecurity(AdminPage& page) {
  AppendSecurityForm(page, "Server Security", kPageSaveServerSecurity, nullptr,
                     page.Preferences().GetAdminUsername());
}

void SaveServerSecurity(AdminPage& page) {
  if (!SaveRequested(page)) return;
  ZUVString userName, password;
  // userName is captured by reference because it is still empty here; ReadPostedCredentials fills
  // it before calling showForm. A captured copy would redraw the form with a blank name.
  auto showForm = [&page, &userName] {
    AppendSecurityForm(page, "Server Security", kPageSaveServerSecurity, nullptr, userName);
  };
  if (!ReadPostedCredentials(page, showForm, &userName, &password)) return;
  PreferencesRoot& preferences = page.Preferences();
  // Both values are set inside one Change call. The accompanying text names the change but
  // contains neither credential.
  page.Change(
      [&] {
        preferences.SetAdminUsername(userName);
        preferences.SetAdminPassword(password);
        return true;
      },
      [] { return ZUVString("Changed administration security preferences."); });
  page.Content().Append("The security preferences have been saved.");
}

void ShowDomainSecurity(AdminPage& page) {
  DomainPtr domain = page.SelectedDomain();
  if (domain == nullptr) return page.ShowBadState();
  AppendSecurityForm(page, DomainHeading(*domain), kPageSaveDomainSecurity, domain.get(),
                     domain->GetDomainUsername());
}

void SaveDomainSecurity(AdminPage& page) {
  // The domain is resolved before anything else because the redrawn form and the change both
  // dereference it. The lambdas refer to this local pointer, so they are valid only until the
  // function returns.
  DomainPtr domain = page.SelectedDomain();
  if (domain == nullptr) return page.ShowBadState();
  if (!SaveRequested(page)) return;
  ZUVString userName, password;
  auto showForm = [&] {
    AppendSecurityForm(page, DomainHeading(*domain), kPageSaveDomainSecurity, domain.get(), userName);
  };
  if (!ReadPostedCredentials(page, showForm, &userName, &password)) return;
  const ZUVString name = domain->GetName();
  page.Change(
      [&] {
        domain->SetDomainUsername(userName);
        domain->SetDomainPassword(password);
        return true;
      },
      [&] { return "Changed security preferences for domain \"" + name + "\"."; });
  page.Content().Append("The security preferences have been saved.");
}

}  // namespace zuv
