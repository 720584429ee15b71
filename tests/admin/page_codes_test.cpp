/*
 * Checks that admin page codes convert to base-36 text and back, that the page table knows each
 * listed code, and that its flags tell pages that only show something from pages that save or act.
 * One table of code and text pairs drives the round trip, so a changed code shows up as a changed
 * text. A separate test covers the escaping of text placed into HTML.
 */
#include <gtest/gtest.h>

#include "admin/html_text.h"
#include "admin/page_codes.h"

namespace zuv {
namespace {

TEST(PageCodesTest, Base36Table) {
  struct Row {
    FourCharCode code;
    const char* text;
  };
  // Neighbours show the base-36 arithmetic: WAN878 ends in digit 8 and WAN87H in digit 17, so
  // those two codes lie 9 apart.
  const Row rows[] = {
      {kPageHome, "S54PJC"},          {kPageSettings, "WAN878"},          {kPageSaveSettings, "WAN87H"},
      {kPageModuleList, "L72150"},    {kPageModuleAction, "N4Z6TP"},      {kPageAllModules, "MBBM19"},
      {kPageVersionTracker, "NEF490"}, {kPageDomainList, "L7G950"},       {kPageDomainAction, "UN0THP"},
      {kPageDeleteDomain, "IZHVFA"},  {kPageSaveDomain, "MBD00D"},        {kPageDomainModule, "M9RGI5"},
      {kPageRegionList, "L7G7YQ"},    {kPageRegionAction, "UMSGUL"},      {kPageDeleteRegion, "IZ9IS6"},
      {kPageSaveRegion, "MB4ND9"},    {kPageRegionModule, "MAB4GD"},      {kPageModulePreferences, "MA8BBH"},
      {kPageServerSecurity, "MACHTW"}, {kPageSaveServerSecurity, "MACHU5"}, {kPageDomainSecurity, "MACH8K"},
      {kPageSaveDomainSecurity, "MACH8T"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PageCodeToText(row.code).ToStdString(), row.text);
    // Reset for each row, so a parse that reports success without storing a value cannot pass on
    // the row before.
    FourCharCode parsed = 0;
    ASSERT_TRUE(PageCodeFromText(row.text, &parsed)) << row.text;
    EXPECT_EQ(parsed, row.code) << row.text;
    ZUVString lower(row.text);
    lower.ToLower();
    ASSERT_TRUE(PageCodeFromText(lower, &parsed));
    EXPECT_EQ(parsed, row.code) << row.text;
    ASSERT_NE(FindPageCode(row.code), nullptr) << row.text;
  }
}

TEST(PageCodesTest, ParsingRefusesOtherCharacters) {
  FourCharCode code = 0;
  EXPECT_FALSE(PageCodeFromText("", &code));
  EXPECT_FALSE(PageCodeFromText("-", &code));
  EXPECT_FALSE(PageCodeFromText("WAN 878", &code));
  EXPECT_FALSE(PageCodeFromText("WAN878;", &code));
  // A leading plus sign is allowed, while a lone minus sign, a blank or a semicolon makes the
  // whole parse fail.
  EXPECT_TRUE(PageCodeFromText("+WAN878", &code));
  EXPECT_EQ(code, kPageSettings);
  EXPECT_EQ(FindPageCode(MemoryOrderCode("Nope")), nullptr);
}

TEST(PageCodesTest, ScopeAndChanges) {
  // Display pages change nothing; every page that saves or acts is marked.
  for (FourCharCode code : {kPageHome, kPageSettings, kPageModuleList, kPageVersionTracker, kPageDomainList,
                            kPageRegionList, kPageServerSecurity, kPageDomainSecurity}) {
    EXPECT_FALSE(FindPageCode(code)->changes);
  }
  for (FourCharCode code : {kPageSaveSettings, kPageModuleAction, kPageAllModules, kPageDomainAction,
                            kPageDeleteDomain, kPageSaveDomain, kPageDomainModule, kPageRegionAction,
                            kPageDeleteRegion, kPageSaveRegion, kPageRegionModule, kPageModulePreferences,
                            kPageSaveServerSecurity, kPageSaveDomainSecurity}) {
    EXPECT_TRUE(FindPageCode(code)->changes);
  }
  EXPECT_TRUE(FindPageCode(kPageSaveSettings)->serverOnly);
  EXPECT_FALSE(FindPageCode(kPageSaveRegion)->serverOnly);
  EXPECT_FALSE(FindPageCode(kPageHome)->serverOnly);
}

TEST(HtmlTextTest, EscapesMarkupQuotesAndTagBraces) {
  // Ampersands added by the escaping must not be escaped again, as a later replacement of
  // ampersands over the whole text would do.
  EXPECT_EQ(Html("<script>alert('x')</script>").ToStdString(), "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;");
  EXPECT_EQ(Html("a \"b\" & {zuvTag}").ToStdString(), "a &quot;b&quot; &amp; &#123;zuvTag&#125;");
  EXPECT_EQ(Html("plain").ToStdString(), "plain");
}

}  // namespace
}  // namespace zuv
