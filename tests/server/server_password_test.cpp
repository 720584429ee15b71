/*
 * Checks where the administrator's password comes from when a server starts. With none configured
 * or stored, Start makes one, shows it once in a message and saves it encrypted in the preferences
 * file; a configured password is used as it is and is not saved. Preferences that cannot be read,
 * neither the file nor its backup, are left alone. The tests start servers one after another over
 * the same scratch folder, so what one saves is what the next one loads, and they read the
 * password back out of the messages that TestServer keeps.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "server/zuv_server.h"
#include "tests/server/server_test_double.h"

namespace zuv {
namespace {

using testing::EventList;
using testing::ScratchFolder;
using testing::TestServer;

class ServerPasswordTest : public ::testing::Test {
 protected:
  std::string Files() const { return scratch_.Path() + "ZUV Files/"; }

  // Returns a server that is already started. It refers to events_ and to the scratch folder, so
  // it must be destroyed before the fixture, which a local variable in the test ensures.
  std::unique_ptr<TestServer> StartServer(const ZUVString& configuredPassword) {
    ServerSetup setup;
    setup.preferencesConfig.initialAdminPassword = configuredPassword;
    auto server = std::make_unique<TestServer>(testing::LocationIn(scratch_.Path()), setup, &events_);
    server->Start();
    return server;
  }

  // Picks the messages by their wording, which also fixes that wording: the tests expecting no
  // such line would pass unnoticed if the server's text changed, while those expecting one would
  // fail.
  static std::vector<std::string> PasswordLines(const TestServer& server) {
    std::vector<std::string> lines;
    for (const std::string& line : server.GetShown()) {
      if (line.find("initial password") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // The text between the quotes that follow "initial password ".
  static std::string PasswordIn(const std::string& line) {
    // 18 is the length of the searched text: 7 for "initial", 1 space, 8 for "password", 1 space
    // and the quote. start is thus the first character of the password. The line must hold that
    // text, so pass only lines from PasswordLines.
    size_t start = line.find("initial password \"") + 18;
    return line.substr(start, line.find('"', start) - start);
  }

  ScratchFolder scratch_;
  EventList events_;
};

TEST_F(ServerPasswordTest, FirstStartMakesOneAndShowsItOnce) {
  // Keep every level so that nothing could hide a password written to the log.
  std::filesystem::create_directories(Files());
  testing::WriteWholeFile(Files() + "ZUV Preferences",
                          testing::PreferencesText({"loggingLevels=\"Note Warning Error Failure Admin TagUse\"",
                                                    "logRotation=\"0\""}));
  auto server = StartServer("");
  std::vector<std::string> lines = PasswordLines(*server);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this asks whether the line begins with
  // the prefix.
  EXPECT_EQ(lines[0].rfind("*** ZUV: ", 0), 0u) << lines[0];
  std::string password = PasswordIn(lines[0]);
  EXPECT_GE(password.size(), 12u);
  EXPECT_EQ(server->GetPreferencesRoot().GetAdminPassword().ToStdString(), password);
  // The server is stopped and deleted before its files are read, as log lines may wait in memory
  // until the deletion.
  server->Stop();
  server.reset();

  std::string stored = testing::ReadWholeFile(Files() + "ZUV Preferences");
  EXPECT_NE(stored.find("adminPassword=\""), std::string::npos) << "saved at first start";
  EXPECT_EQ(stored.find(password), std::string::npos) << "stored encrypted";
  std::string log = testing::ReadWholeFile(Files() + "Logs/ZUV.log");
  // Proves that the log was written and is the right file. Without it the next check would also
  // pass on a missing file, which ReadWholeFile gives as an empty text.
  ASSERT_NE(log.find("started"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos) << "never in a log file";

  // The second start finds it stored: nothing is shown, the password holds.
  auto again = StartServer("");
  EXPECT_TRUE(PasswordLines(*again).empty());
  EXPECT_EQ(again->GetPreferencesRoot().GetAdminPassword().ToStdString(), password);
}

TEST_F(ServerPasswordTest, ConfiguredPasswordIsNeitherMadeNorShown) {
  auto server = StartServer("from the installation");
  EXPECT_TRUE(PasswordLines(*server).empty());
  EXPECT_EQ(server->GetPreferencesRoot().GetAdminPassword().ToStdString(), "from the installation");
  // The configured password works without being stored, so the preferences hold none of their own.
  EXPECT_FALSE(server->GetPreferencesRoot().HasStoredAdminPassword());
}

TEST_F(ServerPasswordTest, UnreadablePreferencesAreNotOverwritten) {
  std::filesystem::create_directories(Files());
  const std::string broken = "<ZUV2>\r\n\tadminUsername=\"keeper\"\r\n";  // no closing tag
  testing::WriteWholeFile(Files() + "ZUV Preferences", broken);
  // The backup must be broken too. With a readable one the server would load that and make a
  // password, as the next test shows.
  testing::WriteWholeFile(Files() + "ZUV Preferences Backup", broken);
  auto server = StartServer("");
  EXPECT_TRUE(PasswordLines(*server).empty());
  EXPECT_FALSE(server->GetPreferencesRoot().HasStoredAdminPassword());
  // The compared text is the whole file, so even a save that kept the user name would be noticed.
  EXPECT_EQ(testing::ReadWholeFile(Files() + "ZUV Preferences"), broken);
  EXPECT_EQ(testing::ReadWholeFile(Files() + "ZUV Preferences Backup"), broken);
}

TEST_F(ServerPasswordTest, ReadableBackupStillGetsAPassword) {
  std::filesystem::create_directories(Files());
  testing::WriteWholeFile(Files() + "ZUV Preferences", "<ZUV2>\r\n");  // no closing tag
  testing::WriteWholeFile(Files() + "ZUV Preferences Backup", testing::PreferencesText({"adminUsername=\"keeper\""}));
  auto server = StartServer("");
  ASSERT_EQ(PasswordLines(*server).size(), 1u);
  // The message names the user from the backup, which proves that the backup was loaded and not
  // replaced by defaults.
  EXPECT_NE(PasswordLines(*server)[0].find("\"keeper\""), std::string::npos);
  EXPECT_TRUE(server->GetPreferencesRoot().HasStoredAdminPassword());
}

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  ~Environment() {
    for (auto& [name, old] : saved_) {
      if (old) setenv(name.c_str(), old->c_str(), 1); else unsetenv(name.c_str());
    }
  }
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  // A variable that was not set is saved as nullopt, to keep it apart from one that was set to an
  // empty text.
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value, 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ServerPasswordTest, InstallationSettingsComeFromTheEnvironment) {
  Environment environment;
  environment.Set("ZUV_ADMIN_PASSWORD", "from the environment");
  environment.Set("ZUV_VERSION_TRACKER", " http://tracker.test/zuv ");
  // FromEnvironment reads the variables when it is called, so both must be set before this line.
  // The tracker's outer spaces are dropped on the way.
  ServerSetup setup = ServerSetup::FromEnvironment();
  EXPECT_EQ(setup.versionTracker.ToStdString(), "http://tracker.test/zuv");
  TestServer server(testing::LocationIn(scratch_.Path()), setup, &events_);
  server.Start();
  EXPECT_EQ(server.GetVersionTracker().ToStdString(), "http://tracker.test/zuv");
  EXPECT_TRUE(PasswordLines(server).empty());
  EXPECT_EQ(server.GetPreferencesRoot().GetAdminPassword().ToStdString(), "from the environment");
}

TEST_F(ServerPasswordTest, CipherKeyFromTheEnvironmentEncryptsTheStoredPassword) {
  Environment environment;
  environment.Set("ZUV_ADMIN_PASSWORD", "");
  environment.Set("ZUV_PREFERENCES_CIPHER_KEY", "first installation key");
  std::string password;
  {
    // The inner block ends this server before the next one opens the same preferences file.
    TestServer server(testing::LocationIn(scratch_.Path()), ServerSetup::FromEnvironment(), &events_);
    server.Start();
    ASSERT_EQ(PasswordLines(server).size(), 1u);
    password = PasswordIn(PasswordLines(server)[0]);
    server.Stop();
  }
  {
    // The same key reads the stored password back.
    TestServer server(testing::LocationIn(scratch_.Path()), ServerSetup::FromEnvironment(), &events_);
    server.Start();
    EXPECT_EQ(server.GetPreferencesRoot().GetAdminPassword().ToStdString(), password);
  }
  // Another key cannot decrypt it.
  environment.Set("ZUV_PREFERENCES_CIPHER_KEY", "another key");
  TestServer server(testing::LocationIn(scratch_.Path()), ServerSetup::FromEnvironment(), &events_);
  server.Start();
  EXPECT_TRUE(PasswordLines(server).empty()) << "a stored password is never replaced";
  // The stored text is still there but yields something else under this key. The server counts it
  // as stored all the same, which is why no new password was shown.
  EXPECT_NE(server.GetPreferencesRoot().GetAdminPassword().ToStdString(), password);
}

}  // namespace
}  // namespace zuv
