// The region list of a domain: adding paths, lookups of request paths, and
// the region settings with their stored forms.
#include "server/region_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/preferences_root.h"

namespace zuv {
namespace {

// Adds, looks up, copies and removes regions in the default domain of a fresh preferences tree,
// then reads and writes the settings of single regions. Paths are brought to one form when added
// and compared without regard to letter case. Request paths go to the region with the longest
// matching prefix, and the root region catches the rest, which is why it cannot be removed. Tests
// on settings compare the value a getter answers with the text stored in the tree.
class RegionListTest : public ::testing::Test {
 protected:
  // Must stay ahead of domain_, whose initializer already uses it.
  PreferencesRoot root_{PreferencesConfig()};
  DomainPtr domain_ = root_.GetDomains()->GetDefaultDomain();
  RegionList& regions() { return *domain_->GetRegionList(); }
};

// Outer spaces are trimmed and missing slashes added at both ends, so "  /shop  " becomes
// "/shop/". Paths with "..", a double slash or a quote are refused with a null pointer, which the
// table writes as an empty result.
TEST_F(RegionListTest, AddRegionNormalisesOrRefusesThePath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"shop", "/shop/"},
      {"  /shop  ", "/shop/"},
      {"shop/", "/shop/"},
      {"/a/b/", "/a/b/"},
      {"/x/../y/", ""},
      {"a//b", ""},
      {"/a\"b/", ""},
  };
  for (const auto& [in, out] : cases) {
    RegionPtr region = regions().AddRegion(ZUVString(TextPiece(in)));
    if (out.empty()) {
      EXPECT_EQ(region, nullptr) << in;
    } else {
      ASSERT_NE(region, nullptr) << in;
      EXPECT_EQ(region->GetPath().ToStdString(), out) << in;
    }
  }
}

TEST_F(RegionListTest, AddingAnExistingPathAnswersIt) {
  bool created = false;
  RegionPtr shop = regions().AddRegion("/shop/", &created);
  EXPECT_TRUE(created);
  EXPECT_FALSE(shop->GetShowUnprocessedTags());
  EXPECT_EQ(shop->GetText("showUnprocessedTags").ToStdString(), "no");
  // Another letter case names the same region: the existing object is answered and the flag is
  // reset to false.
  EXPECT_EQ(regions().AddRegion("/SHOP/", &created), shop);
  EXPECT_FALSE(created);
  EXPECT_EQ(regions().AddRegion("/", &created), domain_->GetRootRegion());
  EXPECT_FALSE(created);
}

// Stored paths end in a slash, so prefixes match whole folders: "/shopping.zuv" does not fall
// under "/shop/", and "/a" without its slash does not reach "/a/". Both go to the root, as does an
// empty path.
TEST_F(RegionListTest, LongestPrefixWins) {
  regions().AddRegion("/a/");
  regions().AddRegion("/a/b/");
  regions().AddRegion("/shop/");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/c.zuv", "/a/b/"}, {"/a/x.zuv", "/a/"},        {"/ab.zuv", "/"},
      {"/A/B/c.zuv", "/a/b/"}, {"/shop/index.zuv", "/shop/"}, {"/Shop/a/b.zuv", "/shop/"},
      {"/shopping.zuv", "/"},  {"", "/"},                    {"/a", "/"},
  };
  for (const auto& [url, path] : cases)
    EXPECT_EQ(domain_->FindRegionForPath(ZUVString(TextPiece(url)))->GetPath().ToStdString(), path) << url;
}

// Lookups read a copy of the table that each thread keeps (the regions in
// it are the tree's); a table too large to copy is read as it stands.
TEST_F(RegionListTest, LookupsAnswerTheTreesRegionsAlsoFromALargeTable) {
  RegionPtr shop = regions().AddRegion("/shop/");
  EXPECT_EQ(regions().FindRegionForPath("/shop/a.zuv"), shop);
  EXPECT_EQ(regions().FindRegionForPath("/SHOP/a.zuv"), shop);
  EXPECT_EQ(regions().FindRegionForPath("/other.zuv"), regions().GetRootRegion());
  for (int i = 0; i < 80; ++i) regions().AddRegion(ZUVString(("/r" + std::to_string(i) + "/").c_str()));
  EXPECT_EQ(regions().FindRegionForPath("/r42/x/y.zuv")->GetPath(), "/r42/");
  EXPECT_EQ(regions().FindRegionForPath("/shop/a.zuv"), shop);
  EXPECT_EQ(regions().FindRegionForPath("/r/x.zuv"), regions().GetRootRegion());
  ASSERT_TRUE(regions().RemoveRegion("/shop/"));
  EXPECT_EQ(regions().FindRegionForPath("/shop/a.zuv"), regions().GetRootRegion());
}

TEST_F(RegionListTest, ExactLookupFallsBackToTheRoot) {
  RegionPtr shop = regions().AddRegion("/shop/");
  EXPECT_EQ(regions().FindRegionByPath("/Shop/"), shop);
  // "/shop/x/" lies below "/shop/", yet the exact lookup does not climb to the parent. It answers
  // the root region and not null, so a caller has to compare the path to notice a miss.
  EXPECT_EQ(regions().FindRegionByPath("/shop/x/"), regions().GetRootRegion());
}

TEST_F(RegionListTest, RemoveRegionKeepsTheRoot) {
  regions().AddRegion("/shop/");
  EXPECT_TRUE(regions().RemoveRegion("/SHOP/"));
  // Already removed by the line above, so the second attempt finds nothing.
  EXPECT_FALSE(regions().RemoveRegion("/shop/"));
  EXPECT_EQ(domain_->FindRegionForPath("/shop/a.zuv")->GetPath().ToStdString(), "/");
  EXPECT_FALSE(regions().RemoveRegion("/"));
  EXPECT_NE(regions().GetRootRegion(), nullptr);
}

// The copy takes the module's private preferences along but keeps its own path, normalised from
// "store". A missing source or a refused target path gives null.
TEST_F(RegionListTest, DuplicateRegionCopiesItsSettings) {
  RegionPtr shop = regions().AddRegion("/shop/");
  shop->SetUseCustomErrorPage(true);
  shop->GetPrivatePreferences("m.so")->SetValue("k", "v");
  RegionPtr copy = regions().DuplicateRegion("/shop/", "store");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPath().ToStdString(), "/store/");
  EXPECT_TRUE(copy->GetUseCustomErrorPage());
  EXPECT_EQ(copy->GetPrivatePreferences("m.so")->GetText("k").ToStdString(), "v");
  EXPECT_EQ(domain_->FindRegionForPath("/store/a.zuv"), copy);
  EXPECT_EQ(regions().DuplicateRegion("/missing/", "/new/"), nullptr);
  EXPECT_EQ(regions().DuplicateRegion("/shop/", "/x/../y/"), nullptr);
}

// By byte value "A" (0x41) sorts before "b" (0x62), although "/b/" was added first. The later
// "/a/" finds the region already there, whose first spelling stays.
TEST_F(RegionListTest, PathsAreListedByByteValueRootFirst) {
  for (const char* path : {"/b/", "/A/", "/a/"}) regions().AddRegion(path);
  std::vector<std::string> paths;
  for (const ZUVString& path : regions().ListRegionPaths()) paths.push_back(path.ToStdString());
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/A/", "/b/"}));  // /a/ is /A/ ignoring case
}

TEST_F(RegionListTest, SettingsHaveTheirDefaults) {
  RegionPtr region = domain_->GetRootRegion();
  EXPECT_FALSE(region->GetShowUnprocessedTags());
  // Has to run before the getter, since reading the setting creates the stored value.
  EXPECT_EQ(region->FindValue("debugEmbeddedTags"), nullptr);
  EXPECT_FALSE(region->GetDebugEmbeddedTags());
  EXPECT_EQ(region->GetText("debugEmbeddedTags").ToStdString(), "no");  // created when first read
  EXPECT_EQ(region->GetDefaultLanguage(), 16777216u);
  EXPECT_EQ(region->GetDefaultWebPageList().ToStdString(), "");
  EXPECT_FALSE(region->GetUseCustomErrorPage());
  EXPECT_EQ(region->GetFileUploadMaxSize(), 0);
  EXPECT_EQ(region->GetFileUploadPath().ToStdString(), "");
  EXPECT_EQ(region->GetFileUploadPatterns().ToStdString(), "");
  EXPECT_TRUE(region->IsModuleEnabled("m.so"));
}

TEST_F(RegionListTest, SettersStoreTheNormalisedForms) {
  RegionPtr region = regions().AddRegion("/shop/");
  // The ends are trimmed and each inner line break, \r\n counting as one, becomes " ||| ". The tab
  // before *.gif turns into a space, hence the two spaces in the expected text.
  region->SetFileUploadPatterns("\r\n  *.jpg\r\n*.png\n\t*.gif  \n\n");
  EXPECT_EQ(region->GetFileUploadPatterns().ToStdString(), "*.jpg ||| *.png |||  *.gif");
  region->SetFileUploadIPs("10.0.0.1\r10.0.0.2");
  EXPECT_EQ(region->GetFileUploadIPs().ToStdString(), "10.0.0.1 ||| 10.0.0.2");
  // Leading spaces and slashes are dropped and a closing slash is added, unless nothing is left:
  // "///" stays empty and does not become "/".
  const std::vector<std::pair<std::string, std::string>> uploadPaths = {
      {" //uploads", "uploads/"}, {"a/b/", "a/b/"}, {"///", ""}, {"", ""}};
  for (const auto& [in, out] : uploadPaths) {
    region->SetFileUploadPath(ZUVString(TextPiece(in)));
    EXPECT_EQ(region->GetFileUploadPath().ToStdString(), out) << in;
  }
  // The leading space and slash are removed on storing, so joining with the region path "/shop/"
  // gives no double slash.
  region->SetCustomErrorPage(" /errors/page.zuv");
  EXPECT_EQ(region->GetCustomErrorPage().ToStdString(), "errors/page.zuv");
  EXPECT_EQ(region->GetCustomErrorPagePath().ToStdString(), "/shop/errors/page.zuv");
  region->SetDefaultLanguage(0x02000000);
  // Stored as decimal text: 0x02000000 is 33554432.
  EXPECT_EQ(region->GetText("defaultLanguage").ToStdString(), "33554432");
  EXPECT_EQ(region->GetDefaultLanguage(), 0x02000000u);
}

// With no region path to put in front, the result must still begin with a slash.
TEST_F(RegionListTest, ErrorPagePathOfARegionWithoutPath) {
  Region bare("", nullptr);
  bare.SetCustomErrorPage("e.zuv");
  EXPECT_EQ(bare.GetCustomErrorPagePath().ToStdString(), "/e.zuv");
}

// Compares pointers, not contents: the same element is answered on repeated calls and for another
// letter case of the module name, so a change made through one is seen through the other.
TEST_F(RegionListTest, PrivatePreferencesLiveUnderTheModuleEntry) {
  RegionPtr region = domain_->GetRootRegion();
  PreferenceElementPtr prefs = region->GetPrivatePreferences("m.so");
  EXPECT_EQ(prefs, region->FindModuleEntry("m.so")->FindChild("privatePreferences"));
  EXPECT_EQ(prefs, region->GetPrivatePreferences("M.so"));
}

}  // namespace
}  // namespace zuv
