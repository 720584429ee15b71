/*
 * Decides which administration page a request gets and whether it may run. Generate turns the page
 * field into a code, looks up the code's entry, and checks the scope and, for a page that changes
 * something, where the post came from. RunPage then hands the request's AdminPage to one page
 * function, which fills its content. A request that fails a check gets the bad-state content
 * instead, and both outcomes are wrapped in the frame last.
 */
#include "admin/administration_pages.h"

#include "admin/admin_page.h"
#include "admin/administration_frame.h"
#include "admin/domain_pages.h"
#include "admin/module_pages.h"
#include "admin/page_codes.h"
#include "admin/region_pages.h"
#include "admin/security_pages.h"
#include "admin/settings_pages.h"
#include "frontend/header_table.h"
#include "frontend/server_variables.h"
#include "logging/log_file.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

// The host and port of an origin or URL ("http://a.test:8080/x" gives
// "a.test:8080"); empty when it has no scheme.
ZUVString AuthorityOf(const ZUVString& url) {
  uint32_t scheme = 0;
  if (!url.Find("://", &scheme)) return ZUVString();
  ZUVString rest = url.Substring(scheme + 3);
  uint32_t end = 0;
  for (const char* stop : {"/", "?", "#"}) {
    // Each cut shortens rest, so the earliest stop wins: "a.test?x=/y" becomes "a.test?x=" and
    // then "a.test". Cutting before the search for @ keeps an @ in the path from being taken for
    // credentials.
    if (rest.Find(stop, &end)) rest = rest.Substring(0, end);
  }
  // Credentials in a URL are no part of the host.
  if (rest.Find("@", &end)) rest = rest.Substring(end + 1);
  return rest;
}

// The authority with the scheme's default port left out, lower case.
ZUVString ComparableAuthority(ZUVString authority, bool secure) {
  authority.ToLower();
  const char* defaultPort = secure ? ":443" : ":80";
  // The colon is part of the match, so "a.test:80" becomes "a.test" while "a.test:8080" stays
  // whole.
  if (authority.EndsWith(defaultPort)) authority.RemoveLast(uint32_t(std::char_traits<char>::length(defaultPort)));
  return authority;
}

void RunPage(AdminPage& page, FourCharCode code) {
  switch (code) {
    // The home page adds no content; the frame is all it shows.
    case kPageHome: return;
    case kPageSettings: return ShowSettings(page);
    case kPageSaveSettings: return SaveSettings(page);
    case kPageModuleList: return ShowModuleList(page);
    case kPageModuleAction: return ChangeModule(page);
    case kPageAllModules: return ChangeAllModules(page);
    case kPageVersionTracker: return ShowVersionTracker(page);
    case kPageDomainList: return ShowDomainList(page);
    case kPageDomainAction: return DomainAction(page);
    case kPageDeleteDomain: return DeleteDomain(page);
    case kPageSaveDomain: return SaveDomainPreferences(page);
    case kPageDomainModule: return ChangeDomainModule(page);
    case kPageRegionList: return ShowRegionListPage(page);
    case kPageRegionAction: return RegionAction(page);
    case kPageDeleteRegion: return DeleteRegion(page);
    case kPageSaveRegion: return SaveRegionPreferences(page);
    case kPageRegionModule: return ChangeRegionModule(page);
    case kPageModulePreferences: return SaveModulePreferences(page);
    case kPageServerSecurity: return ShowServerSecurity(page);
    case kPageSaveServerSecurity: return SaveServerSecurity(page);
    case kPageDomainSecurity: return ShowDomainSecurity(page);
    case kPageSaveDomainSecurity: return SaveDomainSecurity(page);
    default: return page.ShowBadState();
  }
}

}  // namespace

ServerAdministrationPages& ServerAdministrationPages::Instance() {
  static ServerAdministrationPages pages;
  return pages;
}

bool ServerAdministrationPages::IsSameSitePost(const ZUVAdministrationRequest& request) {
  if (!(request.GetMethod() == HashedName("POST", true))) return false;
  ZUVString source = request.LookupHeaderByName("ORIGIN");
  source.Trim();
  if (source.IsEmpty()) source = request.LookupHeader(kRefererHeaderSelector);
  source.Trim();
  ZUVString host = request.LookupHeader(kHostHeaderSelector);
  host.Trim();
  const ZUVString authority = AuthorityOf(source);
  // Two empty texts would compare equal, so a missing source or Host is refused before the
  // comparison.
  if (authority.IsEmpty() || host.IsEmpty()) return false;
  // Host carries no scheme, so the source's scheme sets the default port for both: an https source
  // at "a.test" matches a Host of "a.test:443".
  const bool secure = source.StartsWith("https:", true);
  return ComparableAuthority(authority, secure).Equals(ComparableAuthority(host, secure));
}

void ServerAdministrationPages::Generate(ZUVAdministrationRequest& request, ZUVString* text) {
  AdminPage page(request);
  FourCharCode code = kPageHome;
  ZUVString pageField;
  const PageCodeInfo* info = nullptr;
  // A missing field keeps the home page; text that is no page code becomes 0, so it does not pass
  // for home.
  if (page.FindField(kFieldPage, &pageField) && !PageCodeFromText(pageField, &code)) code = 0;
  info = FindPageCode(code);
  // The scope is tested here because page functions such as those for domains do not test it
  // themselves. A new page that changes something needs its changes flag set, or a plain link
  // could run it.
  if (info == nullptr || (info->serverOnly && !page.IsServerScope())) {
    page.ShowBadState();
  } else if (info->changes && !IsSameSitePost(request)) {
    // A change asked for by a link, or by a page of another site: nothing
    // is changed.
    ZUVString message("An administration change was refused: it was not posted from the administration pages");
    message.Append("  (Client IP: ");
    message.Append(request.LookupServerVariable(kRemoteAddressSelector));
    message.Append(")");
    page.Server().GetEventLog().LogWarning(message);
    page.ShowBadState();
  } else {
    RunPage(page, code);
  }
  // Read after the page has run, since a page function can itself end in the bad state.
  const bool plain = page.IsBadState() || code == kPageHome;
  const uint32_t sections = page.IsBadState() || info == nullptr ? 0 : info->sections;
  *text = BuildAdministrationFrame(page, sections, plain);
}

}  // namespace zuv
