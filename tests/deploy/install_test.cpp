// The installed tree and the Debian package: "cmake --install --prefix"
// into a temporary folder, zuvd started from there without --extension,
// the home set-up script of the package, and "cpack -G DEB" with its file
// list, dependencies and maintainer scripts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/fastcgi_test_client.h"
#include "tests/deploy/front_site.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::FastCgiZuvd;
using testing::FcgiConnection;
using testing::GetParams;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;

namespace fs = std::filesystem;

// Installs the finished build once into a temporary stage and checks that tree from several sides:
// its files, its service unit, the home set-up script and a server started from it. The package
// test stands apart: it packs a .deb from the same build folder and holds it against the same two
// lists of file names. Commands go through the local Shell, with paths wrapped in single quotes
// here, so a path must not contain one itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command; answers its exit status and its output alone.
int Shell(const std::string& command, std::string* output) {
  // The shared helper appends, and the tests reuse one string. Without this, the Depends check
  // below would also search the package's file list.
  output->clear();
  // The qualifier matters: a plain Shell here would call itself. A command that cannot start or
  // dies by a signal gives -1, so comparing with 0 covers those too.
  return testing::Shell(command, output);
}

std::string BinaryDir() { return ZUV_TEST_BINARY_DIR; }

// What every install holds (paths below the root of the tree).
const std::vector<std::string> kInstalledFiles = {
    "usr/sbin/zuvd",
    "usr/lib/zuv/zuv.so",
    "usr/lib/zuv/modules/ImageServer.so",
    "usr/lib/zuv/zuv-home-setup",
    "usr/share/zuv/example-site/index.zuv",
    "usr/share/zuv/example-preferences.txt",
    "usr/share/doc/zuv/deploy/README.md",
    "usr/share/doc/zuv/deploy/nginx.conf",
    "usr/share/doc/zuv/deploy/apache.conf",
    "usr/include/zuv/zuv_module.h",
    "lib/systemd/system/zuvd.service",
    "etc/default/zuvd",
};

// Built for the tests only; never installed.
const std::vector<std::string> kTestOnlyNames = {"DeployProbe.so", "FormEcho.so", "echo_extension.so",
                                                 "SiteProbe.so", "_tests"};

// The tests share one stage; those that need a home make one beside it under a name of their own
// (setup-home, run-home), so they do not depend on each other's order.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder();
    stage_ = folder_->path() + "/stage";
    std::string output;
    // The prefix stands for "/" of the target machine: usr/sbin/zuvd lands in
    // <stage>/usr/sbin/zuvd. An install rule with an absolute destination would ignore the prefix
    // and be missing from the stage.
    install_status_ = Shell("cmake --install " + Quoted(BinaryDir()) + " --prefix " + Quoted(stage_), &output);
    install_output_ = output;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // The install's result is only recorded above and judged here, so each test fails with the
  // install's output and its body does not run.
  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_output_; }

  static TemporaryFolder* folder_;
  static std::string stage_;
  static int install_status_;
  static std::string install_output_;
};

TemporaryFolder* InstallTest::folder_ = nullptr;
std::string InstallTest::stage_;
int InstallTest::install_status_ = -1;
std::string InstallTest::install_output_;

TEST_F(InstallTest, StagedTreeHasTheLayout) {
  for (const std::string& path : kInstalledFiles) {
    EXPECT_TRUE(fs::is_regular_file(stage_ + "/" + path)) << path;
  }
  for (const char* program : {"usr/sbin/zuvd", "usr/lib/zuv/zuv-home-setup"}) {
    EXPECT_EQ(access((stage_ + "/" + program).c_str(), X_OK), 0) << program;
  }
  // The example's preferences are not a file of the web root.
  EXPECT_FALSE(fs::exists(stage_ + "/usr/share/zuv/example-site/preferences.txt"));
  // Folder names are visited as well as files, and a part of the name is enough: "_tests" matches
  // any name containing it.
  for (const auto& entry : fs::recursive_directory_iterator(stage_)) {
    std::string name = entry.path().filename().string();
    for (const std::string& test_only : kTestOnlyNames) {
      EXPECT_EQ(name.find(test_only), std::string::npos) << entry.path();
    }
  }
}

TEST_F(InstallTest, ServiceRunsUnprivilegedAndHardened) {
  std::string unit = ReadFile(stage_ + "/lib/systemd/system/zuvd.service");
  // A closing newline pins the whole value: "User=zuv\n" does not match "User=zuvd". ExecStart
  // ends in a space instead, as more arguments follow.
  for (const char* line : {"User=zuv\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
                           "ReadWritePaths=/var/lib/zuv\n", "PrivateTmp=yes\n", "EnvironmentFile=/etc/default/zuvd\n",
                           "ExecStart=/usr/sbin/zuvd --fastcgi ${ZUVD_FASTCGI} ", "StandardError=journal\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  // systemd's own reading of the unit: nothing but the missing /usr/sbin/zuvd
  // of this machine may be reported.
  std::string output;
  // Where systemd-analyze is absent this part is passed over. The exit status of verify is not
  // looked at; its report decides, line by line, and an empty report passes.
  if (Shell("command -v systemd-analyze", &output) == 0) {
    Shell("systemd-analyze verify " + Quoted(stage_ + "/lib/systemd/system/zuvd.service"), &output);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.find("/usr/sbin/zuvd is not executable"), std::string::npos) << line;
    }
  }
  // Every variable the unit uses is set in the environment file.
  std::string settings = ReadFile(stage_ + "/etc/default/zuvd");
  // The newline in front ties the name to the start of a line, so "#ZUVD_ROOT=" does not count.
  // ZUVD_HOME is pinned to its full value because it must match the unit's ReadWritePaths.
  for (const char* name : {"ZUVD_FASTCGI=", "ZUVD_ROOT=", "ZUVD_HOME=/var/lib/zuv\n", "ZUVD_THREADS=", "ZUVD_OPTIONS="}) {
    EXPECT_NE(settings.find(std::string("\n") + name), std::string::npos) << name;
  }
}

TEST_F(InstallTest, HomeSetupLinksModulesAndKeepsWhatIsThere) {
  const std::string home = folder_->path() + "/setup-home";
  const std::string modules = stage_ + "/usr/lib/zuv/modules";
  const std::string script = stage_ + "/usr/lib/zuv/zuv-home-setup";
  std::string output;
  ASSERT_EQ(Shell(Quoted(script) + " " + Quoted(home) + " " + Quoted(modules), &output), 0) << output;
  const std::string link = home + "/ZUV Files/Modules/ImageServer.so";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), modules + "/ImageServer.so");
  // Mode 0700: only the owner may enter the home. The mask leaves set-id and sticky bits out of
  // the comparison.
  EXPECT_EQ(fs::status(home).permissions() & fs::perms::all, fs::perms::owner_all);

  // An operator's own module file, a link of theirs, their preferences and
  // a stale link of the package's: only the stale link goes.
  WriteFile(home + "/ZUV Files/ZUV Preferences", "<ZUV2>\n</ZUV2>\n");
  WriteFile(home + "/ZUV Files/Modules/Own.so", "own module");
  // Removes the link, not its target. Writing without this could go through the link and overwrite
  // the staged ImageServer.so.
  fs::remove(link);
  WriteFile(link, "operator's copy");
  fs::create_symlink("/elsewhere/Other.so", home + "/ZUV Files/Modules/Other.so");
  // Both new links dangle; they differ only in where they point. The script must therefore judge
  // by the target's folder, not by whether the target exists.
  fs::create_symlink(modules + "/Gone.so", home + "/ZUV Files/Modules/Gone.so");
  ASSERT_EQ(Shell(Quoted(script) + " " + Quoted(home) + " " + Quoted(modules), &output), 0) << output;
  EXPECT_EQ(ReadFile(link), "operator's copy");
  EXPECT_EQ(ReadFile(home + "/ZUV Files/Modules/Own.so"), "own module");
  EXPECT_EQ(ReadFile(home + "/ZUV Files/ZUV Preferences"), "<ZUV2>\n</ZUV2>\n");
  // is_symlink looks at the link itself. exists would follow it and answer false for a dangling
  // link, whether kept or removed.
  EXPECT_TRUE(fs::is_symlink(home + "/ZUV Files/Modules/Other.so"));
  EXPECT_FALSE(fs::is_symlink(home + "/ZUV Files/Modules/Gone.so"));
}

TEST_F(InstallTest, ZuvdRunsFromTheStagedTree) {
  const std::string home = folder_->path() + "/run-home";
  std::string output;
  ASSERT_EQ(Shell(Quoted(stage_ + "/usr/lib/zuv/zuv-home-setup") + " " + Quoted(home) + " " +
                      Quoted(stage_ + "/usr/lib/zuv/modules"),
                  &output),
            0)
      << output;
  // Comes after the set-up script, which makes the "ZUV Files" folder; copy_file creates no
  // folders.
  fs::copy_file(stage_ + "/usr/share/zuv/example-preferences.txt", home + "/ZUV Files/ZUV Preferences");
  // Port 0 below lets the system choose a free port, which zuvd.port() then gives.
  FastCgiZuvd zuvd;
  // No --extension: zuvd finds the installed zuv.so itself.
  ASSERT_TRUE(zuvd.Start(stage_ + "/usr/sbin/zuvd",
                         {"--fastcgi", "127.0.0.1:0", "--root", stage_ + "/usr/share/zuv/example-site", "--home",
                          home, "--threads", "2"},
                         {"ZUV_ADMIN_PASSWORD=staged-Secret-3"}))
      << zuvd.Output();
  // Names the staged path in full, so a zuv.so picked up from elsewhere fails the test.
  EXPECT_NE(zuvd.Output().find("extension: " + stage_ + "/usr/lib/zuv/zuv.so"), std::string::npos)
      << zuvd.Output();
  // Both requests use this connection, under ids 1 and 2, the first answer being read before the
  // second request is sent.
  FcgiConnection connection(zuvd.port());
  ASSERT_TRUE(connection.SendRequest(1, GetParams("/"), "", true));
  auto page = connection.ReadResponse(1);
  // Over FastCGI the status comes as a "Status:" header, not as an HTTP status line.
  EXPECT_EQ(page.Head().rfind("Status: 200", 0), 0u) << page.stdout_bytes;
  // The standard module reached through its link in the home.
  ASSERT_TRUE(connection.SendRequest(2, GetParams("/ImageServer.zuvmodule?name=errorCautionIcon"), "", true));
  auto image = connection.ReadResponse(2);
  EXPECT_EQ(image.Head().rfind("Status: 200", 0), 0u) << image.stdout_bytes.substr(0, 300);
  EXPECT_NE(image.Head().find("Content-Type: image/"), std::string::npos) << image.Head();
  EXPECT_EQ(zuvd.Stop(), 0) << zuvd.Output();
}

// Needs no stage, as cpack works from the build folder; the timeout turns a hanging run into a
// failure.
TEST(PackageTest, DebianPackageHoldsTheTreeAndItsScripts) {
  TemporaryFolder folder;
  std::string output;
  ASSERT_EQ(Shell("timeout 600 cpack -G DEB -B " + Quoted(folder.path()) + " --config " +
                      Quoted(BinaryDir() + "/CPackConfig.cmake"),
                  &output),
            0)
      << output;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << output;
  // Version and architecture are part of the file name, so a change of either must be made here
  // too.
  EXPECT_NE(deb.find("zuv_0.1.0_amd64.deb"), std::string::npos) << deb;

  // The sixth column is the path. The pipeline's status is awk's, so a failing dpkg-deb shows up
  // as missing files below.
  ASSERT_EQ(Shell("dpkg-deb --contents " + Quoted(deb) + " | awk '{print $6}'", &output), 0) << output;
  std::set<std::string> files;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // "./usr/sbin/zuvd" is kept as "usr/sbin/zuvd", the form of kInstalledFiles; folders end in
    // "/" and are dropped. The prefix test comes first, so back() is not reached on an empty line.
    if (line.rfind("./", 0) == 0 && line.back() != '/') files.insert(line.substr(2));
  }
  for (const std::string& path : kInstalledFiles) EXPECT_TRUE(files.count(path)) << path;
  for (const std::string& path : files) {
    for (const std::string& test_only : kTestOnlyNames) EXPECT_EQ(path.find(test_only), std::string::npos) << path;
    EXPECT_NE(path.rfind("var/lib/zuv", 0), 0u) << "the home is made by postinst, never shipped: " << path;
  }

  ASSERT_EQ(Shell("dpkg-deb --field " + Quoted(deb) + " Depends", &output), 0) << output;
  // Only names are searched, so version bounds do not matter. adduser is needed because postinst
  // calls it.
  for (const char* dependency : {"adduser", "libfcgi0ldbl", "libc6", "libstdc++6"}) {
    EXPECT_NE(output.find(dependency), std::string::npos) << dependency << " in " << output;
  }

  const std::string control = folder.path() + "/control";
  ASSERT_EQ(Shell("dpkg-deb --control " + Quoted(deb) + " " + Quoted(control), &output), 0) << output;
  // Compared whole: a second configuration file would fail here. dpkg keeps an operator's edits to
  // files listed in conffiles.
  EXPECT_EQ(ReadFile(control + "/conffiles"), "/etc/default/zuvd\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(access((control + "/" + script).c_str(), X_OK), 0) << script;
    // "sh -n" parses a script without running it, so the machine is left unchanged.
    EXPECT_EQ(Shell("sh -n " + Quoted(control + "/" + script), &output), 0) << script << ": " << output;
  }
  // Checked as text only, since running postinst would create a system user.
  std::string postinst = ReadFile(control + "/postinst");
  EXPECT_NE(postinst.find("adduser --system --group"), std::string::npos);
  EXPECT_NE(postinst.find("zuv-home-setup"), std::string::npos);
}

}  // namespace
}  // namespace zuv
