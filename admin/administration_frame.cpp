/*
 * Builds the complete HTML page around the content that a page function has gathered. The
 * request's scope picks one of two constant tables, which is walked twice: once for the column of
 * images and once for the row of text links. The section bits passed in are matched against the
 * entries to choose which image is shown depressed. Links come from the page already escaped, and
 * the page's content is read but not changed.
 */
#include "admin/administration_frame.h"

#include "admin/admin_page.h"
#include <iterator>

#include "admin/page_codes.h"

namespace zuv {

namespace {

// The position is the number that switchImage takes: a plain image at an even index and its
// outlined form right after, such as AdminDomains at 4 and AdminDomainsOutlined at 5. The loop and
// the script's Array(10) in AppendHead count on ten entries.
constexpr const char* kPreloadedImages[] = {
    "AdminServer",  "AdminServerOutlined",  "AdminModules",  "AdminModulesOutlined",  "AdminDomains",
    "AdminDomainsOutlined", "AdminRegions", "AdminRegionsOutlined", "AdminSecurity", "AdminSecurityOutlined"};

struct NavigationEntry {
  FourCharCode page;
  const char* image;
  const char* alt;
  // Starts with the quote and bracket that end the href left open by the link bar; the last entry
  // of a table has no trailing separator.
  const char* linkText;  // closing text of the link bar entry
  uint32_t section;      // lights up the image when set in the page's sections
};

// The Domains entry holds two bits, so a domain's security page, which has no image of its own in
// this table, lights up Domains.
constexpr NavigationEntry kServerNavigation[] = {
    {kPageSettings, "AdminSettings", "Server Settings", "\">Settings</a> | ", kSectionSettings},
    {kPageModuleList, "AdminModules", "Module Management", "\">Modules</a> | ", kSectionModules},
    {kPageDomainList, "AdminDomains", "Domain Management", "\">Domains</a> | ",
     kSectionDomains | kSectionDomainSecurity},
    {kPageServerSecurity, "AdminSecurity", "Security", "\">Security</a>", kSectionSecurity},
};

constexpr NavigationEntry kDomainNavigation[] = {
    {kPageRegionList, "AdminRegions", "Region Management", "\">Regions</a> | ", kSectionRegions},
    {kPageDomainSecurity, "AdminDomainSecurity", "Security", "\">Security</a>", kSectionDomainSecurity},
};

void AppendHead(ZUVString* text) {
  text->Append("<html>\r\n<head>\r\n<title>ZUV Administration</title>");
  text->Append("\r\n<script language=\"JavaScript\">\r\n<!--");
  text->Append("\r\n navbar = new Array(10);");
  for (uint32_t i = 0; i < 10; ++i) {
    const ZUVString index = ZUVString::FromUnsigned(i);
    text->Append("\r\n navbar[");
    text->Append(index);
    text->Append("] = new Image();");
    text->Append("\r\n navbar[");
    text->Append(index);
    text->Append("].src = \"ImageServer.zuvmodule?name=");
    text->Append(kPreloadedImages[i]);
    text->Append("\"");
  }
  text->Append("\r\nfunction switchImage(imgName, imgNumber) { imgName.src = navbar[imgNumber].src } ");
  text->Append("\r\n// -->");
  text->Append("\r\n</script>");
  text->Append("\r\n</head>");
}

}  // namespace

ZUVString BuildAdministrationFrame(AdminPage& page, uint32_t sections, bool plain) {
  const NavigationEntry* entries = page.IsServerScope() ? kServerNavigation : kDomainNavigation;
  const size_t count = page.IsServerScope() ? std::size(kServerNavigation) : std::size(kDomainNavigation);
  const ZUVString& content = page.Content();

  ZUVString text;
  text.Reserve(content.GetLength() + 4096);
  AppendHead(&text);
  text.Append(
      "\r\n<body bgcolor=\"#FFFFFF\" text=\"#000000\" marginheight=\"0\" topmargin=\"0\" marginwidth=\"0\" "
      "leftmargin=\"0\">");
  text.Append("\r\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">");
  text.Append("\r\n<tr>");
  // Spans the three rows to its right: logo, content and link bar. A row added there needs a
  // larger span.
  text.Append("<td align=\"left\" valign=\"top\" rowspan=\"3\">");
  text.Append("\r\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">");
  for (size_t i = 0; i < count; ++i) {
    const NavigationEntry& entry = entries[i];
    text.Append("\r\n<tr><td align=\"left\" valign=\"top\"><a href=\"");
    text.Append(page.Link(entry.page));
    text.Append("\"><zuvImageServer name=\"");
    text.Append(entry.image);
    // Completes the image name begun above: AdminModules becomes AdminModulesDepressed.
    if ((sections & entry.section) != 0) text.Append("Depressed");
    text.Append("\" border=\"0\" alt=\"");
    text.Append(entry.alt);
    text.Append("\"></a></td></tr>");
  }
  text.Append("\r\n</table></td>");
  text.Append("<td align=\"left\" valign=\"top\"><a href=\"");
  text.Append(page.ScriptLink());
  text.Append("\"><zuvImageServer name=\"ZUVLogoBar\" border=\"0\" alt=\"ZUV Logo\"></a></td></tr>");
  text.Append("\r\n<tr><td align=\"center\" valign=\"top\">");
  // Goes in as HTML without escaping, so page functions must escape the names and values they
  // append.
  text.Append(content);
  text.Append("</td></tr>");
  text.Append("\r\n<tr><td align=\"center\">");
  text.Append(plain ? "\r\n" : "\r\n<hr width=\"95%\">");
  for (size_t i = 0; i < count; ++i) {
    text.Append("<a href=\"");
    text.Append(page.Link(entries[i].page));
    text.Append(entries[i].linkText);
  }
  text.Append("</td></tr>");
  text.Append("\r\n</table>");
  text.Append("\r\n</body>");
  text.Append("\r\n</html>");
  return text;
}

}  // namespace zuv
