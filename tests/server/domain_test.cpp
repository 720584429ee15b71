// The domain list: host and name lookups, creation, duplication, removal,
// and the data folder names of domains and regions.
#include "server/domain_list.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/data_folder.h"
#include "server/preferences_root.h"

namespace zuv {
namespace {

// Each test gets a preferences tree of its own, built from the default configuration and holding
// only the default domain, so names and hosts made in one test cannot meet those of another.
class DomainListTest : public ::testing::Test {
 protected:
  PreferencesRoot root_{PreferencesConfig()};
  DomainList& domains() { return *root_.GetDomains(); }
};

std::string Name(const DomainPtr& domain) { return domain->GetName().ToStdString(); }

TEST_F(DomainListTest, FreshTreeHasTheDefaultDomainWithItsRootRegion) {
  DomainPtr domain = domains().GetDefaultDomain();
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(Name(domain), "Default Domain");
  EXPECT_EQ(domain->GetValidDomains().ToStdString(), "*");
  EXPECT_EQ(domain->GetRootRegion()->GetPath().ToStdString(), "/");
  EXPECT_FALSE(domain->GetRootRegion()->GetShowUnprocessedTags());
}

TEST_F(DomainListTest, HostLookupIgnoresCaseAndFallsBackToTheDefault) {
  DomainPtr alpha = domains().CreateDomain("Alpha", "", "");
  // Runs of blanks and tabs become single spaces, but letter case is stored as given. Tests that
  // set hosts rebuild the tables before they look one up, as host lookups are answered from those
  // tables.
  alpha->SetValidDomains("alpha.test  www.alpha.test\tALPHA.test:8080");
  domains().RebuildDomainTables();
  EXPECT_EQ(alpha->GetValidDomains().ToStdString(), "alpha.test www.alpha.test ALPHA.test:8080");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ALPHA.TEST", "Alpha"},
      {"www.alpha.test", "Alpha"},
      {"alpha.test:8080", "Alpha"},
      {"alpha.test:9090", "Default Domain"},  // a port must be listed to match
      {"beta.test", "Default Domain"},
      {"", "Default Domain"},
  };
  for (const auto& [host, name] : cases)
    EXPECT_EQ(Name(domains().FindDomainForHost(ZUVString(TextPiece(host)))), name) << host;
}

// Each thread reads the host table from a copy of its own: every change is
// seen by the next lookup on the thread that looked before and on another,
// the domain answered is the one in the tree, and a table too large to copy
// is read as it stands.
TEST_F(DomainListTest, HostLookupsFollowEveryChangeOnEveryThread) {
  DomainPtr alpha = domains().CreateDomain("Alpha", "", "");
  auto lookup = [&](const char* host) { return domains().FindDomainForHost(ZUVString(host)); };
  auto onAnotherThread = [&](const char* host) {
    DomainPtr found;
    std::thread thread([&] { found = lookup(host); });
    thread.join();
    return found;
  };
  EXPECT_EQ(lookup("alpha"), alpha);
  EXPECT_EQ(lookup("alpha.test"), domains().GetDefaultDomain());  // kept by this thread
  alpha->SetValidDomains("alpha.test");
  domains().RebuildDomainTables();
  EXPECT_EQ(lookup("alpha.test"), alpha);
  EXPECT_EQ(onAnotherThread("alpha.test"), alpha);
  EXPECT_EQ(lookup("alpha"), domains().GetDefaultDomain());
  ASSERT_TRUE(domains().RemoveDomain("Alpha"));
  EXPECT_EQ(lookup("alpha.test"), domains().GetDefaultDomain());
  EXPECT_EQ(onAnotherThread("alpha.test"), domains().GetDefaultDomain());
  for (int i = 0; i < 80; ++i) domains().CreateDomain(ZUVString(("d" + std::to_string(i)).c_str()), "", "");
  EXPECT_EQ(Name(lookup("d77")), "d77");
  EXPECT_EQ(Name(onAnotherThread("d3")), "d3");
  EXPECT_EQ(lookup("nobody"), domains().GetDefaultDomain());
}

// The name is trimmed first, then also serves as the domain's only host. The lookups right after
// the creation work without a rebuild by the caller.
TEST_F(DomainListTest, NewDomainAnswersForItsOwnName) {
  bool created = false;
  DomainPtr shop = domains().CreateDomain("  Shop  ", "keeper", "pw", &created);
  ASSERT_NE(shop, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(Name(shop), "Shop");
  EXPECT_EQ(shop->GetValidDomains().ToStdString(), "Shop");
  EXPECT_EQ(domains().FindDomainForHost("shop"), shop);
  EXPECT_EQ(domains().FindDomainByName("SHOP"), shop);
  EXPECT_EQ(shop->GetDomainUsername().ToStdString(), "keeper");
  EXPECT_EQ(shop->GetDomainPassword().ToStdString(), "pw");
  EXPECT_EQ(shop->GetRootRegion()->GetPath().ToStdString(), "/");
  // Setting the host list replaces it, the domain's own name included, so "Shop" as a host then
  // falls back to the default domain.
  shop->SetValidDomains("shop.test");
  domains().RebuildDomainTables();
  EXPECT_TRUE(domains().FindDomainForHost("Shop")->IsDefaultDomain());
}

TEST_F(DomainListTest, CreateRefusesExistingAndUnstorableNames) {
  domains().CreateDomain("Shop", "", "");
  // Starts as true so that the refused call is seen to set it to false.
  bool created = true;
  EXPECT_EQ(domains().CreateDomain("shop", "", "", &created), nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(domains().CreateDomain("default domain", "", ""), nullptr);
  // Nothing is left of this name after trimming, and a domain needs a name.
  EXPECT_EQ(domains().CreateDomain("   ", "", ""), nullptr);
  // Names are kept inside quoted attribute text, which a quotation mark would end too early. The
  // line break in the next case is refused too.
  EXPECT_EQ(domains().CreateDomain("a\"b", "", ""), nullptr);
  EXPECT_EQ(domains().CreateDomain("a\nb", "", ""), nullptr);
  // The two are the default domain and "Shop": the refused calls left nothing behind.
  EXPECT_EQ(domains().ListDomainNames().size(), 2u);
}

// When two domains list the same host, the one created first answers for it. The later one loses
// only that host and keeps the rest of its list.
TEST_F(DomainListTest, EarlierDomainKeepsASharedHost) {
  DomainPtr first = domains().CreateDomain("First", "", "");
  DomainPtr second = domains().CreateDomain("Second", "", "");
  first->SetValidDomains("shared.test");
  second->SetValidDomains("shared.test other.test");
  domains().RebuildDomainTables();
  EXPECT_EQ(domains().FindDomainForHost("shared.test"), first);
  EXPECT_EQ(domains().FindDomainForHost("other.test"), second);
}

TEST_F(DomainListTest, DuplicateCopiesSettingsAndRegions) {
  DomainPtr shop = domains().CreateDomain("Shop", "", "");
  shop->SetDomainUsername("keeper");
  shop->SetModuleEnabled("mod.so", false);
  // The region gets a setting of its own, so that the copy can be checked below the level of the
  // domain.
  shop->GetRegionList()->AddRegion("/cart/")->SetDefaultWebPageList("cart.zuv");
  // The source is found without regard to letter case. The copy takes over settings and regions
  // but not the hosts: it answers for its own new name, so it does not compete with the source.
  DomainPtr copy = domains().DuplicateDomain("shop", "Shop Two");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Name(copy), "Shop Two");
  EXPECT_EQ(copy->GetValidDomains().ToStdString(), "Shop Two");
  EXPECT_EQ(copy->GetDomainUsername().ToStdString(), "keeper");
  EXPECT_FALSE(copy->IsModuleEnabled("mod.so"));
  // The page path has no region of its own; it belongs to the region "/cart/" that it lies in.
  RegionPtr cart = copy->FindRegionForPath("/cart/x.zuv");
  EXPECT_EQ(cart->GetPath().ToStdString(), "/cart/");
  EXPECT_EQ(cart->GetDefaultWebPageList().ToStdString(), "cart.zuv");
  EXPECT_NE(cart, shop->FindRegionForPath("/cart/x.zuv"));  // a copy, not a share
  EXPECT_EQ(domains().FindDomainForHost("Shop"), shop);  // the source keeps its host
  EXPECT_EQ(domains().DuplicateDomain("missing", "New"), nullptr);
  // The new name is refused because it equals "Shop Two" when letter case is ignored.
  EXPECT_EQ(domains().DuplicateDomain("Shop", "shop two"), nullptr);
}

TEST_F(DomainListTest, RemoveDropsTheDomainButNeverTheDefault) {
  domains().CreateDomain("Shop", "", "");
  EXPECT_TRUE(domains().RemoveDomain("SHOP"));
  EXPECT_FALSE(domains().RemoveDomain("Shop"));
  // No rebuild is asked for here, so the removal itself has to take the host out of the lookup.
  EXPECT_TRUE(domains().FindDomainForHost("Shop")->IsDefaultDomain());
  // The default domain has to stay, because host lookups that match nothing else end there.
  EXPECT_FALSE(domains().RemoveDomain("Default Domain"));
  EXPECT_NE(domains().GetDefaultDomain(), nullptr);
}

// Sorting by byte value puts capitals before small letters, so "Zed" comes before "beta", unlike
// in an alphabetical list that ignores case.
TEST_F(DomainListTest, NamesAreListedByByteValue) {
  for (const char* name : {"beta", "Alpha", "alpha", "Zed"}) domains().CreateDomain(name, "", "");
  std::vector<std::string> names;
  for (const ZUVString& name : domains().ListDomainNames()) names.push_back(name.ToStdString());
  // "alpha" collides with "Alpha" (letter case ignored) and is refused.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Default Domain", "Zed", "beta"}));
}

TEST_F(DomainListTest, ModuleEntriesOfADomain) {
  DomainPtr domain = domains().GetDefaultDomain();
  // A module without an entry counts as enabled.
  EXPECT_TRUE(domain->IsModuleEnabled("m.so"));
  EXPECT_EQ(domain->FindChild("module", "name=\"m.so\""), nullptr);  // reading creates nothing
  PreferenceElementPtr entry = domain->FindModuleEntry("m.so");
  EXPECT_EQ(entry, domain->FindModuleEntry("M.SO"));
  domain->SetModuleEnabled("m.so", false);
  EXPECT_FALSE(domain->IsModuleEnabled("m.so"));
}

// A folder part is a readable form of the name followed by its hash in decimal. Blanks are
// dropped, so "Default Domain" begins with "DefaultDomain", and "/" becomes an underscore.
TEST(DataFolderTest, FolderPartsCarryTheHashOfTheFullName) {
  EXPECT_EQ(DataFolderPart("Default Domain").ToStdString(), "DefaultDomain1956393890");
  EXPECT_EQ(DataFolderPart("/").ToStdString(), "_1412350630");
  ZUVString longName = "A domain name of thirty chars!";
  ASSERT_EQ(longName.GetLength(), 30u);
  // The readable form stops after twenty characters, here at the "c" of "chars". The hash covers
  // all thirty characters, which keeps names with the same beginning apart.
  EXPECT_EQ(DataFolderPart(longName).ToStdString(),
            "Adomainnameofthirtyc" + std::to_string(HashedName::Hash(longName, true)));
  // The hash ignores letter case, so it equals the case-sensitive hash of the lower-case path. The
  // readable part keeps its capitals.
  EXPECT_EQ(DataFolderPart("/Shop/Cart/").ToStdString(),
            "_Shop_Cart_" + std::to_string(HashedName::Hash("/shop/cart/", false)));
  // The backslash and the colon become underscores while the dots stay. With the hash added the
  // part can never be just "..".
  EXPECT_EQ(DataFolderPart("..\\x:y").ToStdString().substr(0, 6), ".._x_y");
}

TEST(DataFolderTest, DefaultDatabaseFolderIsTheNamedOne) {
  // mkdtemp writes the final name into this array, so it has to be writable and end in six X
  // characters.
  char pattern[] = "/tmp/zuv-data-XXXXXX";
  // Only the temporary folder exists so far; "Data" and the folders below it are left for
  // GetDataFolder to make.
  std::string data = std::string(mkdtemp(pattern)) + "/Data/";
  ZUVString path = GetDataFolder(ZUVString(TextPiece(data)), "Default Domain", "/", kDataFolderDatabase);
  EXPECT_EQ(path.ToStdString(), data + "DefaultDomain1956393890/_1412350630/DB/");
  EXPECT_TRUE(std::filesystem::is_directory(path.ToStdString()));
  // The kinds differ in depth: the domain folder, the region folder inside it, and inside that one
  // folder for each use, such as "DB" or "FM".
  EXPECT_EQ(GetDataFolder(ZUVString(TextPiece(data)), "Default Domain", "/", kDataFolderDomain).ToStdString(),
            data + "DefaultDomain1956393890/");
  EXPECT_EQ(GetDataFolder(ZUVString(TextPiece(data)), "Default Domain", "/", kDataFolderRegion).ToStdString(),
            data + "DefaultDomain1956393890/_1412350630/");
  EXPECT_EQ(GetDataFolder(ZUVString(TextPiece(data)), "Default Domain", "/", kDataFolderFileMail).ToStdString(),
            data + "DefaultDomain1956393890/_1412350630/FM/");
  // A custom name always ends up as one folder directly below the region's. Slashes and colons
  // turn into underscores, and a name that is empty or only "." or ".." becomes "_", so no name
  // can lead out of the region's folder.
  const std::vector<std::pair<std::string, std::string>> custom = {
      {"images", "images"}, {"../../etc", ".._.._etc"}, {"..", "_"}, {".", "_"}, {"", "_"}, {"a:b", "a_b"}};
  for (const auto& [name, folder] : custom) {
    ZUVString made = GetDataFolder(ZUVString(TextPiece(data)), "Default Domain", "/", kDataFolderCustom,
                                   ZUVString(TextPiece(name)));
    EXPECT_EQ(made.ToStdString(), data + "DefaultDomain1956393890/_1412350630/" + folder + "/") << name;
    EXPECT_TRUE(std::filesystem::is_directory(made.ToStdString())) << name;
  }
  // The path ends in a slash, so the first parent_path only takes that off and the second takes
  // off "Data". What is removed is the whole temporary folder.
  std::filesystem::remove_all(std::filesystem::path(data).parent_path().parent_path());
}

// No folder can be made under /proc, yet the full path comes back. A caller cannot learn from the
// returned path that the folder is missing.
TEST(DataFolderTest, FolderThatCannotBeMadeIsStillAnswered) {
  ZUVString path = GetDataFolder("/proc/no-such-place/", "Shop", "/", kDataFolderDatabase);
  EXPECT_TRUE(path.StartsWith("/proc/no-such-place/Shop"));
  EXPECT_TRUE(path.EndsWith("/DB/"));
}

}  // namespace
}  // namespace zuv
