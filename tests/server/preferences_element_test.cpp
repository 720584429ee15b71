// The preferences tree: attributes, children, values, typed settings,
// passwords, copies, and reads while another thread changes the tree.
#include "server/preference_element.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/preferences_root.h"

namespace zuv {
namespace {

// Each attribute ends up with exactly one space before it and none after the last, and text made
// only of blanks becomes empty. Texts that differ only in spacing therefore compare as equal.
TEST(PreferenceElementTest, AttributeTextIsNormalised) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"name=\"x\"", " name=\"x\""},
      {"  a=\"1\"    b=\"2\"  ", " a=\"1\" b=\"2\""},
      {"\tpath=\"/\"\r\n", " path=\"/\""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(PreferenceElement::NormalizeAttributes(ZUVString(TextPiece(in))).ToStdString(), out) << in;
}

// The second argument counts from 0 among attributes of the same name, letter case ignored, so
// "Name" with 1 reads the value of NAME. An attribute without a value and a missing one both give
// an empty text, so the result cannot tell them apart.
TEST(PreferenceElementTest, GetAttributeReadsQuotedValues) {
  PreferenceElement element("domain", "name=\"Default Domain\" NAME=\"second\" flag=x empty");
  EXPECT_EQ(element.GetAttribute("name").ToStdString(), "Default Domain");
  EXPECT_EQ(element.GetAttribute("Name", 1).ToStdString(), "second");
  EXPECT_EQ(element.GetAttribute("flag").ToStdString(), "x");
  EXPECT_EQ(element.GetAttribute("empty").ToStdString(), "");
  EXPECT_EQ(element.GetAttribute("missing").ToStdString(), "");
  EXPECT_EQ(element.GetAttribute("name", 2).ToStdString(), "");
}

TEST(PreferenceElementTest, ChildrenMatchByNameAndAttributesIgnoringCase) {
  PreferenceElement element("root", "");
  PreferenceElementPtr a = element.AddChild("module", "name=\"A.so\"");
  PreferenceElementPtr b = element.AddChild("module", "name=\"b.so\"");
  EXPECT_EQ(element.FindChild("MODULE", "  name=\"a.so\" "), a);
  EXPECT_EQ(element.FindChild("module", "name=\"b.so\""), b);
  // Leaving out the attributes does not mean "whichever attributes": both modules carry a name, so
  // neither matches.
  EXPECT_EQ(element.FindChild("module"), nullptr);
  EXPECT_EQ(element.FindOrAddChild("module", "name=\"b.so\""), b);
  EXPECT_TRUE(element.RemoveChild(a));
  // The child is removed by identity, and a second attempt reports that it is no longer there.
  EXPECT_FALSE(element.RemoveChild(a));
  EXPECT_EQ(element.GetChildren().size(), 1u);
}

TEST(PreferenceElementTest, ValuesKeepInsertionOrderAndIgnoreKeyCase) {
  PreferenceElement element("root", "");
  element.SetValue("Alpha", "1");
  element.SetValue("beta", "2");
  // "ALPHA" finds the existing value. Its text is replaced, but it keeps its place in the order
  // and the spelling "Alpha" it was first stored with.
  PreferenceValuePtr replaced = element.SetValue("ALPHA", "3");
  EXPECT_EQ(replaced->GetText().ToStdString(), "3");
  std::vector<PreferenceValuePtr> values = element.GetValues();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]->GetKey().GetText().ToStdString(), "Alpha");
  // The text passed in counts only when the key is missing, as with "gamma" on the next line, and
  // is then stored.
  EXPECT_EQ(element.FindOrAddValue("beta", "x")->GetText().ToStdString(), "2");
  EXPECT_EQ(element.FindOrAddValue("gamma", "x")->GetText().ToStdString(), "x");
  EXPECT_TRUE(element.RemoveValue("BETA"));
  EXPECT_FALSE(element.RemoveValue("beta"));
  EXPECT_EQ(element.FindValue("beta"), nullptr);
}

// Switches are written as "yes" and "no", while reading accepts several more words for true. A
// stored text that is none of those words, even an empty one, reads as false and does not bring in
// the default.
TEST(PreferenceElementTest, TypedValuesUseTheStoredTextForms) {
  PreferenceElement element("root", "");
  element.SetBoolean("on", true);
  element.SetBoolean("off", false);
  element.SetInteger("n", -42);
  EXPECT_EQ(element.GetText("on").ToStdString(), "yes");
  EXPECT_EQ(element.GetText("off").ToStdString(), "no");
  EXPECT_EQ(element.GetText("n").ToStdString(), "-42");
  const std::vector<std::pair<std::string, bool>> words = {
      {"TRUE", true}, {"t", true}, {"Yes", true}, {"y", true}, {"on", true}, {"1", true},
      {"no", false}, {"2", false}, {"", false}, {"yes please", false}};
  for (const auto& [word, expected] : words) {
    element.SetValue("b", ZUVString(TextPiece(word)));
    // The default passed is the opposite of the expected answer, so a word that fell through to
    // the default would be noticed.
    EXPECT_EQ(element.GetBoolean("b", !expected), expected) << word;
  }
  element.SetValue("i", " 1,234x");
  // The leading blank is skipped, the comma is left out and reading stops at "x", which leaves
  // 1234 and not the default 0.
  EXPECT_EQ(element.GetInteger("i", 0), 1234);
  EXPECT_EQ(element.GetInteger("absent", 7), 7);
  EXPECT_TRUE(element.GetBoolean("absent", true));
  // Unlike GetBoolean, this call stores the default it answers with, as the next line shows.
  EXPECT_FALSE(element.GetOrCreateBoolean("created", false));
  EXPECT_EQ(element.GetText("created").ToStdString(), "no");
}

// The copy replaces what the target held, so "old" is gone. The children are copied as well: a
// change to the copied child must not show in the source.
TEST(PreferenceElementTest, CopyFromMakesADeepCopy) {
  PreferenceElement source("a", "");
  source.SetValue("k", "v");
  source.AddChild("child", "x=\"1\"")->SetValue("inner", "1");
  PreferenceElement target("b", "");
  target.SetValue("old", "gone");
  ASSERT_TRUE(target.CopyFrom(source));
  EXPECT_EQ(target.FindValue("old"), nullptr);
  PreferenceElementPtr child = target.FindChild("child", "x=\"1\"");
  ASSERT_NE(child, nullptr);
  child->SetValue("inner", "changed");
  EXPECT_EQ(source.FindChild("child", "x=\"1\"")->GetText("inner").ToStdString(), "1");
}

// The root contains the child, so this copy would add to the tree it is still reading. Copying an
// element onto itself is refused too, since a copy drops the target's old content.
TEST(PreferenceElementTest, CopyIntoItsOwnSubtreeIsRefused) {
  auto root = std::make_shared<PreferenceElement>("root", "");
  PreferenceElementPtr child = root->AddChild("child");
  EXPECT_FALSE(child->CopyFrom(*root));
  EXPECT_FALSE(root->CopyFrom(*root));
}

TEST(PreferencesRootTest, ServerSettingsHaveTheirDefaults) {
  PreferencesRoot root{PreferencesConfig()};
  EXPECT_EQ(root.GetAdminUsername().ToStdString(), "admin");
  EXPECT_EQ(root.GetLoggingLevels().ToStdString(), "Error Failure Admin");
  EXPECT_EQ(root.GetLogRotation(), 3);
  EXPECT_EQ(root.GetTagUseLogRotation(), 3);
  EXPECT_FALSE(root.GetModules()->GetDisableAllModules());
  // A module that was never mentioned is both enabled and loaded; only an explicit setting turns
  // it off.
  EXPECT_TRUE(root.GetModules()->GetModuleEnable("any.so"));
  EXPECT_TRUE(root.GetModules()->GetModuleLoad("any.so"));
  EXPECT_FALSE(root.HasStoredAdminPassword());
  // Without an installation password the default is unknown, never empty.
  EXPECT_GE(root.GetAdminPassword().GetLength(), 16u);
  // A second tree must come up with a different password, which rules out a fixed built-in
  // default.
  PreferencesRoot other{PreferencesConfig()};
  EXPECT_NE(root.GetAdminPassword().ToStdString(), other.GetAdminPassword().ToStdString());
}

TEST(PreferencesRootTest, PasswordsAreStoredEncrypted) {
  PreferencesConfig config;
  config.initialAdminPassword = "initial";
  PreferencesRoot root(config);
  EXPECT_EQ(root.GetAdminPassword().ToStdString(), "initial");
  root.SetAdminPassword("s3cret");
  // GetText returns the text as it is stored, while GetAdminPassword decrypts it. Comparing the
  // two shows that the plain password never enters the tree.
  ZUVString stored = root.GetText("adminPassword");
  EXPECT_FALSE(stored.IsEmpty());
  EXPECT_EQ(stored.ToStdString().find("s3cret"), std::string::npos);
  EXPECT_EQ(root.GetAdminPassword().ToStdString(), "s3cret");
  // An empty password is stored empty and counts as none: the initial
  // password answers, so no page is ever open to everyone.
  root.SetAdminPassword("");
  EXPECT_FALSE(root.HasStoredAdminPassword());
  // The default "absent" does not come back, so the value is still there and empty; it was not
  // removed.
  EXPECT_EQ(root.GetText("adminPassword", "absent").ToStdString(), "");
  EXPECT_EQ(root.GetAdminPassword().ToStdString(), "initial");
  // A value another key made cannot be decrypted: the default answers.
  PreferencesConfig otherKey = config;
  otherKey.cipherKey = "someOtherKey1234";
  PreferencesRoot foreign(otherKey);
  foreign.SetAdminPassword("x");
  // Puts the text encrypted under the other key into this tree, as if the preferences had been
  // carried over from a server with another cipher key.
  root.SetValue("adminPassword", foreign.GetText("adminPassword"));
  EXPECT_EQ(root.GetAdminPassword().ToStdString(), "initial");
}

TEST(PreferencesRootTest, DomainCredentialsFallBackToTheServers) {
  PreferencesConfig config;
  config.initialAdminPassword = "initial";
  PreferencesRoot root(config);
  // Empty credentials at creation mean that the domain has none of its own.
  DomainPtr domain = root.GetDomains()->CreateDomain("Shop", "", "");
  // The name is changed after the domain was created, so the fallback has to be read when it is
  // asked for, not copied at creation.
  root.SetAdminUsername("root-user");
  EXPECT_EQ(domain->GetDomainUsername().ToStdString(), "root-user");
  EXPECT_EQ(domain->GetDomainPassword().ToStdString(), "initial");
  domain->SetDomainUsername("shopkeeper");
  domain->SetDomainPassword("pw");
  EXPECT_EQ(domain->GetDomainUsername().ToStdString(), "shopkeeper");
  EXPECT_EQ(domain->GetDomainPassword().ToStdString(), "pw");
  EXPECT_NE(domain->GetText("domainPassword").ToStdString(), "pw");
  // A stored password that cannot be decrypted counts as none, and the server's password answers
  // in its place.
  domain->SetValue("domainPassword", "not a cipher text");
  EXPECT_EQ(domain->GetDomainPassword().ToStdString(), "initial");
}

// Readers on request threads while an administrator keeps replacing values,
// adding and removing regions and domains. Run under the sanitizers too.
TEST(PreferencesConcurrencyTest, ReadersSeeWholeValuesWhileAWriterChangesTheTree) {
  PreferencesRoot root{PreferencesConfig()};
  DomainListPtr domains = root.GetDomains();
  DomainPtr shop = domains->CreateDomain("Shop", "", "");
  shop->GetRegionList()->AddRegion("/a/");
  // The two texts differ in every character and greatly in length, so a value read halfway through
  // its replacement would equal neither.
  const std::string kLong(300, 'L');
  const std::string kShort = "s";
  std::atomic<bool> stop{false};
  // The readers only count what they find wrong; the one check is made after they have been
  // joined.
  std::atomic<int> badReads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The reader holds its own pointers to the domain and the region, so it can finish reading
        // a region that the writer has just taken out of the list.
        DomainPtr domain = domains->FindDomainForHost("Shop");
        RegionPtr region = domain->FindRegionForPath("/a/b/page.zuv");
        std::string list = region->GetDefaultWebPageList().ToStdString();
        // An empty list is allowed: a region exists for a moment before its list is set. All other
        // texts must be whole.
        if (!list.empty() && list != kLong && list != kShort) ++badReads;
        std::string user = root.GetAdminUsername().ToStdString();
        if (user != "admin" && user != kLong) ++badReads;
        ZUVString file;
        // Writes out the whole tree while it is changing. The text must still end with the root's
        // closing tag.
        root.Serialize(&file, 0);
        if (!file.EndsWith("</ZUV2>\r\n")) ++badReads;
        (void)domains->ListDomainNames();
      }
    });
  }
  // Round 0 adds "/a/b/" with the short list and gives "/a/" the long one. Round 1 finds "/a/b/"
  // still there, swaps the two lists and then removes the region. The page the readers ask for
  // therefore keeps moving between the two regions.
  for (int i = 0; i < 400; ++i) {
    bool odd = i % 2;
    RegionListPtr regions = shop->GetRegionList();
    RegionPtr b = regions->AddRegion("/a/b/");
    b->SetDefaultWebPageList(ZUVString(TextPiece(odd ? kLong : kShort)));
    regions->FindRegionByPath("/a/")->SetDefaultWebPageList(ZUVString(TextPiece(odd ? kShort : kLong)));
    root.SetAdminUsername(odd ? ZUVString(TextPiece(kLong)) : ZUVString("admin"));
    if (odd) regions->RemoveRegion("/a/b/");
    // Coming and going in each round, this domain changes the list that the readers are searching
    // and listing.
    DomainPtr extra = domains->CreateDomain("Extra", "", "");
    domains->RemoveDomain("Extra");
  }
  // Has to be set before the joins, as the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(badReads.load(), 0);
}

}  // namespace
}  // namespace zuv
