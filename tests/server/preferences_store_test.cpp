// Loading and saving the preferences files: the file format byte for byte,
// files written by hand, the fallback to the backup, escaping and safe saves.
#include "server/preferences_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zuv {
namespace {

// Runs the preferences store against real files in a temporary folder and checks the bytes on
// disk, the values in the tree and the messages logged. The fixture builds a recording host that
// reports the temporary folder, then a store that works through that host, so a save or a fallback
// load lands in that folder. Tests either write a file by hand and load it, or change the tree
// through its setters and then save or serialize it. One literal holds the text of an untouched
// tree, and several tests compare against it byte for byte.
class RecordingHost : public PreferencesHost {
 public:
  explicit RecordingHost(std::string folder) : folder_(std::move(folder)) {}
  ZUVString GetPreferencesFolderPath() override { return ZUVString(TextPiece(folder_)); }
  // Messages are kept in call order as plain copies, so a test can check them by index after the
  // load has finished.
  void LogPreferencesMessage(uint8_t level, bool always, const ZUVString& message) override {
    messages.push_back({level, always, message.ToStdString()});
  }
  struct Message {
    uint8_t level;
    bool always;
    std::string text;
  };
  std::vector<Message> messages;

 private:
  std::string folder_;
};

class PreferencesStoreTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X characters in place, which is why the pattern is a writable array and
  // not a pointer to a literal. The slash added to the folder lets the path helpers join names by
  // plain concatenation. The host has to exist before the store, which receives its raw pointer.
  void SetUp() override {
    char pattern[] = "/tmp/zuv-prefs-XXXXXX";
    folder_ = std::string(mkdtemp(pattern)) + "/";
    host_ = std::make_unique<RecordingHost>(folder_);
    store_ = std::make_unique<PreferencesStore>(host_.get(), PreferencesConfig());
  }
  void TearDown() override {
    // The result is ignored because many tests leave no backup file, and the call then simply
    // fails.
    chmod((folder_ + "ZUV Preferences Backup").c_str(), 0644);
    std::filesystem::remove_all(folder_);
  }

  std::string Primary() const { return folder_ + "ZUV Preferences"; }
  std::string Backup() const { return folder_ + "ZUV Preferences Backup"; }
  // Binary mode keeps \r\n and lone \n exactly as given. The stream is a temporary, so it is
  // flushed and closed at the end of the statement and the next line of a test can already read
  // the file. Existing content is replaced.
  static void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // A missing file gives an empty string, just like an empty one, so tests that care about
  // existence ask std::filesystem instead.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Loads through the primary path directly, without the fallback, so a false result speaks about
  // this content alone. The same store is reused when a test calls it repeatedly.
  bool Load(const std::string& content) {
    WriteFile(Primary(), content);
    return store_->LoadPreferences(ZUVString(TextPiece(Primary())));
  }
  PreferencesRoot& Root() { return store_->GetRoot(); }
  RegionPtr RootRegion() { return Root().GetDomains()->GetDefaultDomain()->GetRootRegion(); }

  std::string folder_;
  // Declared before store_ and so destroyed after it, which keeps the store's host pointer valid
  // for the store's whole life.
  std::unique_ptr<RecordingHost> host_;
  std::unique_ptr<PreferencesStore> store_;
};

// One tab per nesting level, \r\n line ends, and an element's own values ahead of its children. A
// new default setting that is written out must be added here too, or the tests comparing with this
// text fail.
const char kFreshFile[] =
    "<ZUV2>\r\n"
    "\t<modules>\r\n"
    "\t\tdisableAllModules=\"no\"\r\n"
    "\t</modules>\r\n"
    "\t<domains>\r\n"
    "\t\t<domain name=\"Default Domain\">\r\n"
    "\t\t\tvalidDomains=\"*\"\r\n"
    "\t\t\t<regions>\r\n"
    "\t\t\t\t<region path=\"/\">\r\n"
    "\t\t\t\t\tshowUnprocessedTags=\"no\"\r\n"
    "\t\t\t\t</region>\r\n"
    "\t\t\t</regions>\r\n"
    "\t\t</domain>\r\n"
    "\t</domains>\r\n"
    "</ZUV2>\r\n";

// Checks the serialized text first, so that a later mismatch points to the writing of the files
// and not to the format. One save fills both the primary and the backup; the previous-preferences
// save goes to a third file.
TEST_F(PreferencesStoreTest, FreshTreeSavesExactlyTheDefaultFile) {
  EXPECT_EQ(store_->SerializePreferences().ToStdString(), kFreshFile);
  ASSERT_TRUE(store_->SaveCurrentPreferences());
  EXPECT_EQ(ReadFile(Primary()), kFreshFile);
  EXPECT_EQ(ReadFile(Backup()), kFreshFile);
  ASSERT_TRUE(store_->SavePreviousPreferences());
  EXPECT_EQ(ReadFile(folder_ + "ZUV Preferences Backup Previous"), kFreshFile);
}

TEST_F(PreferencesStoreTest, SaveLeavesNoTemporaryFilesAndReplacesLongerContent) {
  // Longer than the new content on purpose: overwriting without truncating would leave a tail of x
  // characters behind.
  WriteFile(Primary(), std::string(10000, 'x'));
  ASSERT_TRUE(store_->SaveCurrentPreferences());
  EXPECT_EQ(ReadFile(Primary()), kFreshFile);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the exact comparison
  // that would expose a leftover file.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ZUV Preferences", "ZUV Preferences Backup"}));
}

TEST_F(PreferencesStoreTest, HandWrittenFileLoads) {
  // Spaces instead of tabs, LF line ends, another letter case, extra settings.
  ASSERT_TRUE(Load(
      "junk before\n"
      "<zuv2>\n"
      "  adminUsername=\"boss\"\n"
      "  loggingLevels=\"Note Error\"\n"
      "  logRotation=\"1\"\n"
      "  <modules>\n"
      "    disableAllModules=\"yes\"\n"
      "    <module filename=\"counter.so\">\n"
      "      load=\"no\"\n"
      "    </module>\n"
      "  </modules>\n"
      "  <domains>\n"
      "    <domain name=\"Shop\">\n"
      "      validDomains=\"shop.test www.shop.test\"\n"
      "      <regions>\n"
      "        <region path=\"/cart/\">\n"
      "          defaultWebPageList=\"index.zuv index.html\"\n"
      "          <module name=\"counter.so\">\n"
      "            enabled=\"no\"\n"
      "            <privatePreferences>\n"
      "              color=\"blue\"\n"
      "            </privatePreferences>\n"
      "          </module>\n"
      "        </region>\n"
      "      </regions>\n"
      "    </domain>\n"
      "  </domains>\n"
      "</ZUV2>\n"));
  EXPECT_EQ(Root().GetAdminUsername().ToStdString(), "boss");
  EXPECT_EQ(Root().GetLoggingLevels().ToStdString(), "Note Error");
  EXPECT_EQ(Root().GetLogRotation(), 1);
  // Not named in the file, so this is the default.
  EXPECT_EQ(Root().GetTagUseLogRotation(), 3);
  EXPECT_TRUE(Root().GetModules()->GetDisableAllModules());
  // The load and enable flags are separate: load="no" in the file leaves enable at its default of
  // true.
  EXPECT_FALSE(Root().GetModules()->GetModuleLoad("counter.so"));
  EXPECT_TRUE(Root().GetModules()->GetModuleEnable("counter.so"));

  // Matches the second name of the space-separated validDomains list, ignoring letter case.
  DomainPtr shop = Root().GetDomains()->FindDomainForHost("WWW.SHOP.TEST");
  ASSERT_EQ(shop->GetName().ToStdString(), "Shop");
  RegionPtr cart = shop->FindRegionForPath("/cart/view.zuv");
  EXPECT_EQ(cart->GetPath().ToStdString(), "/cart/");
  EXPECT_EQ(cart->GetDefaultWebPageList().ToStdString(), "index.zuv index.html");
  // This flag comes from the region's own module entry. The server-wide enable flag checked above
  // is still true for the same module.
  EXPECT_FALSE(cart->IsModuleEnabled("counter.so"));
  EXPECT_EQ(cart->GetPrivatePreferences("counter.so")->GetText("COLOR").ToStdString(), "blue");
  // The new domain got its root region and the default domain is still there.
  EXPECT_EQ(shop->FindRegionForPath("/other.zuv")->GetPath().ToStdString(), "/");
  EXPECT_TRUE(Root().GetDomains()->FindDomainForHost("elsewhere")->IsDefaultDomain());
}

// A value runs from the first quote after the equals sign to the last quote on the line, so "a "b"
// c" loses just its outer pair. A line that doesn't fit the form is skipped and does not fail the
// load.
TEST_F(PreferencesStoreTest, ValueLinesFollowTheReadingRules) {
  ASSERT_TRUE(Load(
      "<ZUV2>\r\n"
      "\tadminUsername=\"a \"b\" c\"\r\n"      // inner quotes stay
      "\tloggingLevels=Note\r\n"              // no quotes: ignored
      "\tno equals sign here\r\n"             // ignored
      "\tlogRotation = \"2\" \r\n"            // spaces around key and value
      "\ttagUseLogRotation=\"\"\r\n"          // empty value
      "\tcustom=\" x \"\r\n"                  // inner spaces kept
      "</ZUV2>\r\n"));
  EXPECT_EQ(Root().GetAdminUsername().ToStdString(), "a \"b\" c");
  // The unquoted line was skipped, so the default levels remain.
  EXPECT_EQ(Root().GetLoggingLevels().ToStdString(), "Error Failure Admin");
  EXPECT_EQ(Root().GetLogRotation(), 2);
  // An empty value counts as present and reads as 0, whereas a missing line would have left the
  // default of 3.
  EXPECT_EQ(Root().GetTagUseLogRotation(), 0);
  EXPECT_EQ(Root().GetText("custom").ToStdString(), " x ");
}

TEST_F(PreferencesStoreTest, FilesWithoutAClosedRootFailToLoad) {
  // The value line is well formed, but without the closing root tag the load still reports
  // failure. This is what lets a file cut off halfway be told from a complete one.
  EXPECT_FALSE(Load("<ZUV2>\r\n\tadminUsername=\"x\"\r\n"));
  EXPECT_FALSE(Load("<other>\r\n</other>\r\n"));
  EXPECT_FALSE(Load(""));
  EXPECT_FALSE(store_->LoadPreferences(ZUVString(TextPiece(folder_ + "missing"))));
  EXPECT_FALSE(store_->LoadPreferences(ZUVString(TextPiece(folder_))));  // a folder
}

// Loading merges into the existing tree instead of resetting it. The rotation set beforehand
// survives because the file has no line for it.
TEST_F(PreferencesStoreTest, LoadingKeepsWhatTheFileDoesNotName) {
  Root().SetLogRotation(2);
  ASSERT_TRUE(Load("<ZUV2>\r\n\tadminUsername=\"x\"\r\n</ZUV2>\r\n"));
  EXPECT_EQ(Root().GetLogRotation(), 2);
  EXPECT_EQ(Root().GetAdminUsername().ToStdString(), "x");
  EXPECT_TRUE(Root().GetDomains()->GetDefaultDomain() != nullptr);
}

// The two files carry different user names, so the name found afterwards tells which file won. The
// primary lacks its closing tag and the backup is complete.
TEST_F(PreferencesStoreTest, FallbackToBackupLogsTwoMessages) {
  WriteFile(Primary(), "<ZUV2>\r\n\tadminUsername=\"primary\"\r\n");  // no closing tag
  WriteFile(Backup(), "<ZUV2>\r\n\tadminUsername=\"backup\"\r\n</ZUV2>\r\n");
  store_->LoadPreferencesWithFallback();
  EXPECT_EQ(Root().GetAdminUsername().ToStdString(), "backup");
  // An assertion that stops the test, since the indexing below needs both messages to be there.
  ASSERT_EQ(host_->messages.size(), 2u);
  EXPECT_EQ(host_->messages[0].level, kPreferencesLogWarning);
  EXPECT_TRUE(host_->messages[0].always);
  EXPECT_EQ(host_->messages[0].text,
            "Unable to load preferences from primary preferences file.  Attempting to load from backup.");
  EXPECT_EQ(host_->messages[1].level, kPreferencesLogNote);
  EXPECT_TRUE(host_->messages[1].always);
  EXPECT_EQ(host_->messages[1].text, "Preferences successfully loaded from backup preferences file.");
}

// Neither file exists, so both attempts fail. The first message is the primary warning checked in
// the test above; the second differs, and the tree must still serialize to the untouched default
// text.
TEST_F(PreferencesStoreTest, FallbackWithoutFilesRunsOnDefaults) {
  store_->LoadPreferencesWithFallback();
  ASSERT_EQ(host_->messages.size(), 2u);
  EXPECT_EQ(host_->messages[1].level, kPreferencesLogWarning);
  EXPECT_TRUE(host_->messages[1].always);
  EXPECT_EQ(host_->messages[1].text,
            "Unable to load preferences from backup preferences file.  Running on defaults.");
  EXPECT_EQ(store_->SerializePreferences().ToStdString(), kFreshFile);
}

TEST_F(PreferencesStoreTest, GoodPrimaryLogsNothing) {
  WriteFile(Primary(), kFreshFile);
  store_->LoadPreferencesWithFallback();
  EXPECT_TRUE(host_->messages.empty());
}

// The backup is written before the primary. When the backup refuses, the save stops there, so the
// old primary stays whole; with the order reversed it would already have been replaced.
TEST_F(PreferencesStoreTest, ReadOnlyBackupStopsTheSaveBeforeThePrimary) {
  WriteFile(Primary(), "old primary");
  WriteFile(Backup(), "old backup");
  ASSERT_EQ(chmod(Backup().c_str(), 0444), 0);
  EXPECT_FALSE(store_->SaveCurrentPreferences());
  EXPECT_EQ(ReadFile(Primary()), "old primary");
  EXPECT_EQ(ReadFile(Backup()), "old backup");
}

TEST_F(PreferencesStoreTest, SaveCreatesMissingFoldersAndFailsWhereNoneCanBe) {
  // Two folder levels are missing here, and both are made by the write.
  EXPECT_TRUE(store_->WritePreferences(ZUVString(TextPiece(folder_ + "new/folder/file"))));
  EXPECT_EQ(ReadFile(folder_ + "new/folder/file"), kFreshFile);
  WriteFile(folder_ + "plain", "a file, not a folder");
  // "plain" is a regular file, so no folder of that name can be created and the write must report
  // failure.
  EXPECT_FALSE(store_->WritePreferences(ZUVString(TextPiece(folder_ + "plain/file"))));
}

TEST_F(PreferencesStoreTest, SaveKeepsFilePermissions) {
  WriteFile(Primary(), "x");
  // 0640 differs from the 0644 a new file gets under the common umask of 022, so a save that put a
  // fresh file in place without copying the mode would show up.
  ASSERT_EQ(chmod(Primary().c_str(), 0640), 0);
  ASSERT_TRUE(store_->WritePreferences(ZUVString(TextPiece(Primary()))));
  struct stat info;
  ASSERT_EQ(stat(Primary().c_str(), &info), 0);
  // st_mode also holds the file type bits, so just the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PreferencesStoreTest, AwkwardValuesSurviveSaveAndLoad) {
  // These texts would break a plain key="value" line: line breaks split it, tag-like text could
  // end the element, an equals sign in a key moves the split point, and outer spaces of a key
  // would be trimmed. The control bytes need the explicit length 4, because the constructor taking
  // a C string alone stops at the zero byte and would give just "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lineBreaks", "first\r\nsecond\nthird\rfourth"},
      {"tagLike", "<b>bold</b> and </ZUV2> and <zuvGet name=\"x\">"},
      {"percent", "100% <x"},
      {"quotes", "\"quoted\""},
      {"outerSpaces", "  both ends  "},
      {"controlBytes", std::string("a\0b\x01", 4)},
      {"key with = sign", "v"},
      {" spaced key ", "v"},
      {"key<x>", "v"},
  };
  PreferenceElementPtr prefs = RootRegion()->GetPrivatePreferences("mod.so");
  for (const auto& [key, value] : cases) prefs->SetValue(ZUVString(TextPiece(key)), ZUVString(TextPiece(value)));
  ASSERT_TRUE(store_->SaveCurrentPreferences());

  // A second store with its own tree, so the values compared below can only have come from the
  // file.
  PreferencesStore fresh(host_.get(), PreferencesConfig());
  ASSERT_TRUE(fresh.LoadPreferences(ZUVString(TextPiece(Primary()))));
  PreferenceElementPtr loaded =
      fresh.GetRoot().GetDomains()->GetDefaultDomain()->GetRootRegion()->GetPrivatePreferences("mod.so");
  for (const auto& [key, value] : cases) {
    ZUVString text;
    // Tells a lost key from one that came back with an empty text, which GetText alone would not
    // show as clearly.
    ASSERT_TRUE(loaded->GetTextIfPresent(ZUVString(TextPiece(key)), &text)) << key;
    EXPECT_EQ(text.ToStdString(), value) << key;
  }
  // And saving again gives the same file.
  EXPECT_EQ(fresh.SerializePreferences().ToStdString(), store_->SerializePreferences().ToStdString());
}

TEST_F(PreferencesStoreTest, PlainValuesAreWrittenPlain) {
  // Texts the plain form carries are never escaped, so older readers see them.
  RootRegion()->SetDefaultWebPageList("a%20b.zuv index.html");
  // A less-than sign followed by a space or an equals sign does not look like a tag, so this text
  // stays in the plain form.
  Root().SetText("compare", "a < b, c<=d, 50%");
  std::string file = store_->SerializePreferences().ToStdString();
  EXPECT_NE(file.find("\t\t\t\t\tdefaultWebPageList=\"a%20b.zuv index.html\"\r\n"), std::string::npos);
  EXPECT_NE(file.find("\tcompare=\"a < b, c<=d, 50%\"\r\n"), std::string::npos);
}

// The percent sign between the equals sign and the opening quote marks an escaped line. Here
// %0D%0A becomes \r\n, and %3C and %3E become the angle brackets around b.
TEST_F(PreferencesStoreTest, EscapedLineInHandWrittenFileIsDecoded) {
  ASSERT_TRUE(Load("<ZUV2>\r\n\tnote=%\"two%0D%0Alines %3Cb%3E\"\r\n\tplain=\"%0D\"\r\n</ZUV2>\r\n"));
  EXPECT_EQ(Root().GetText("note").ToStdString(), "two\r\nlines <b>");
  EXPECT_EQ(Root().GetText("plain").ToStdString(), "%0D");  // the plain form is never decoded
}

// The file adds a region to a default domain that already exists. It must come out as a real
// region that path lookups see, again ignoring letter case, and not as a bare element in the tree.
TEST_F(PreferencesStoreTest, RegionFromFileBecomesFindable) {
  ASSERT_TRUE(Load(
      "<ZUV2>\r\n\t<domains>\r\n\t\t<domain name=\"Default Domain\">\r\n\t\t\t<regions>\r\n"
      "\t\t\t\t<region path=\"/new/\">\r\n\t\t\t\t\tuseCustomErrorPage=\"yes\"\r\n\t\t\t\t</region>\r\n"
      "\t\t\t</regions>\r\n\t\t</domain>\r\n\t</domains>\r\n</ZUV2>\r\n"));
  RegionPtr region = Root().GetDomains()->GetDefaultDomain()->FindRegionForPath("/NEW/page.zuv");
  EXPECT_EQ(region->GetPath().ToStdString(), "/new/");
  EXPECT_TRUE(region->GetUseCustomErrorPage());
}

TEST_F(PreferencesStoreTest, ModuleWithoutSettingsDisappearsFromTheFile) {
  RegionPtr region = RootRegion();
  region->SetModuleEnabled("gone.so", false);
  region->GetPrivatePreferences("gone.so")->SetValue("k", "v");
  // Proves that the entry was written while it had settings; otherwise the final comparison could
  // pass without testing anything.
  EXPECT_NE(store_->SerializePreferences().ToStdString().find("gone.so"), std::string::npos);
  PreferenceElementPtr entry = region->FindModuleEntry("gone.so");
  // The entry holds two things, the enabled flag and the private preferences. Both have to be
  // emptied before the module drops out of the saved text.
  entry->RemoveValue("enabled");
  region->GetPrivatePreferences("gone.so")->RemoveValue("k");
  EXPECT_EQ(store_->SerializePreferences().ToStdString(), kFreshFile);
}

// Region values stand at 5 tabs, so the private preferences of a module open at 6, the fifty
// levels run from 7 to 56, and the bottom value would stand at 57. The indent stops at 40 while
// the nesting itself goes on.
TEST_F(PreferencesStoreTest, DeepNestingIsCappedAtFortyTabs) {
  PreferenceElementPtr element = RootRegion()->GetPrivatePreferences("deep.so");
  for (int i = 0; i < 50; ++i) element = element->AddChild("level");
  element->SetValue("bottom", "1");
  std::string file = store_->SerializePreferences().ToStdString();
  EXPECT_NE(file.find(std::string(40, '\t') + "bottom=\"1\"\r\n"), std::string::npos);
  // Needed next to the check above, which would also match the last 40 tabs of a longer indent.
  EXPECT_EQ(file.find(std::string(41, '\t')), std::string::npos);
}

// The call saves by itself: the test reads the primary file without any save of its own. The
// returned text is the readable password, which the file must not contain.
TEST_F(PreferencesStoreTest, FirstStartStoresAndRevealsARandomAdminPassword) {
  ZUVString password = store_->EnsureInitialAdminPassword();
  EXPECT_GE(password.GetLength(), 16u);
  EXPECT_EQ(Root().GetAdminPassword().ToStdString(), password.ToStdString());
  std::string file = ReadFile(Primary());
  EXPECT_NE(file.find("adminPassword=\""), std::string::npos);
  EXPECT_EQ(file.find(password.ToStdString()), std::string::npos);  // stored encrypted
  // A later start loads it and makes no new one.
  PreferencesStore next(host_.get(), PreferencesConfig());
  // The load has to come first. Without it the new tree would hold no password, and the next call
  // would generate another one.
  next.LoadPreferencesWithFallback();
  EXPECT_TRUE(next.EnsureInitialAdminPassword().IsEmpty());
  EXPECT_EQ(next.GetRoot().GetAdminPassword().ToStdString(), password.ToStdString());
}

// The backup is written but the primary file refuses: the password is in
// no file, so it is not revealed, and the backup that held it is gone.
TEST_F(PreferencesStoreTest, AdminPasswordThatCannotBeSavedIsWithdrawn) {
  const std::string primary = "<ZUV2>\r\n\tloggingLevels=\"Error\"\r\n</ZUV2>\r\n";
  WriteFile(Primary(), primary);
  chmod(Primary().c_str(), 0444);
  ZUVString failure;
  EXPECT_TRUE(store_->EnsureInitialAdminPassword(&failure).IsEmpty());
  chmod(Primary().c_str(), 0644);
  // The failure text names the file that refused, followed by the system's error text.
  EXPECT_EQ(failure.ToStdString(), "writing \"" + Primary() + "\" failed: Permission denied");
  // Taken out of the tree as well, or the later save below would write a password nobody has been
  // shown.
  EXPECT_FALSE(Root().HasStoredAdminPassword());
  EXPECT_FALSE(std::filesystem::exists(Backup()));
  EXPECT_EQ(ReadFile(Primary()), primary);
  // A later save stores no password either, and the next try succeeds.
  ASSERT_TRUE(store_->SaveCurrentPreferences());
  EXPECT_EQ(ReadFile(Primary()).find("adminPassword"), std::string::npos);
  ZUVString password = store_->EnsureInitialAdminPassword(&failure);
  EXPECT_FALSE(password.IsEmpty());
  // The same variable still held the earlier error text, so a successful call has to clear it.
  EXPECT_TRUE(failure.IsEmpty());
  EXPECT_NE(ReadFile(Primary()).find("adminPassword=\""), std::string::npos);
}

// A configured password already answers from the tree, so the call returns an empty string and
// writes no file.
TEST_F(PreferencesStoreTest, ConfiguredAdminPasswordIsTheDefaultAndNothingIsGenerated) {
  PreferencesConfig config;
  config.initialAdminPassword = "from-installation";
  PreferencesStore configured(host_.get(), config);
  EXPECT_TRUE(configured.EnsureInitialAdminPassword().IsEmpty());
  EXPECT_EQ(configured.GetRoot().GetAdminPassword().ToStdString(), "from-installation");
  EXPECT_FALSE(std::filesystem::exists(Primary()));
}

TEST_F(PreferencesStoreTest, ConfigComesFromTheEnvironment) {
  // The environment belongs to the whole process. The final argument of 1 replaces a value already
  // set, and the unsetenv calls below both prepare the second reading and keep these values from
  // later tests.
  setenv("ZUV_ADMIN_PASSWORD", "env-secret", 1);
  setenv("ZUV_PREFERENCES_CIPHER_KEY", "anotherKey", 1);
  PreferencesConfig config = PreferencesConfig::FromEnvironment();
  EXPECT_EQ(config.initialAdminPassword.ToStdString(), "env-secret");
  EXPECT_EQ(config.cipherKey.ToStdString(), "anotherKey");
  unsetenv("ZUV_ADMIN_PASSWORD");
  unsetenv("ZUV_PREFERENCES_CIPHER_KEY");
  config = PreferencesConfig::FromEnvironment();
  EXPECT_TRUE(config.initialAdminPassword.IsEmpty());
  // Without its variable the cipher key falls back to a built-in text, while the password is
  // simply left empty.
  EXPECT_EQ(config.cipherKey.ToStdString(), "qorvTelbanuWexip");
}

}  // namespace
}  // namespace zuv
