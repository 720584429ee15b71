// End-to-end tests of file uploads: curl posts multipart forms to the real
// zuvd with the real zuv.so, and the stored files are checked on disk.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::WriteFile;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// A missing folder gives an empty list, so a test can expect "nothing stored" whether or not the
// server made the folder. The names are sorted because directory iteration has no fixed order.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. Each generator
// step supplies one byte, which also brings in NUL bytes and line breaks.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(generator());
  return bytes;
}

// Uploads go to "files/" below each region: /up/ takes .bin and .txt files
// and the bare name x from loopback, /small/ the same up to 1 KiB, and
// /closed/ allows only addresses that loopback is not; the upload path of
// /out/ points outside the web root.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/up/\">\n"
    "\t\t\t\t\tfileUploadPath=\"files/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\"\\.bin$ ||| \\.txt$ ||| ^x$\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:127.0.0.1 ||| d:10.*.*.*\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/small/\">\n"
    "\t\t\t\t\tfileUploadPath=\"files/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\"\\.bin$\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:127.*.*.*\"\n"
    "\t\t\t\t\tfileUploadMaxSize=\"1\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/closed/\">\n"
    "\t\t\t\t\tfileUploadPath=\"files/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\".\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:10.*.*.*\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/out/\">\n"
    "\t\t\t\t\tfileUploadPath=\"../../escape/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\".\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:*.*.*.*\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// The base folder is declared first because members are initialized in that order and the other
// paths are built from it.
struct UploadSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string sources = base.path() + "/sources";

  UploadSite() {
    for (const char* region : {"up", "small", "closed", "out"}) {
      WriteFile(root + "/" + region + "/form.zuv", "form page");
    }
    // The preferences have to be on disk before zuvd starts with this home, so they are written in
    // the constructor.
    WriteFile(home + "/ZUV Files/ZUV Preferences", kPreferences);
  }

  std::vector<std::string> Arguments() const {
    // Port 0 lets the system pick a free port, which the tests then ask the process for. The body
    // limit of 64 MiB lies well above the 20 MiB upload, so it is the region's own limits that the
    // tests meet.
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home, "--threads", "4",
            "--extension", ZUV_EXTENSION_PATH, "--max-body", std::to_string(64u * 1024 * 1024)};
  }
  // "files" repeats the fileUploadPath of the up, small and closed regions in kPreferences, so the
  // two must change together. The out region uploads elsewhere.
  std::string Uploaded(const std::string& region) const { return root + "/" + region + "/files"; }
};

// What curl answered: the status code and the body.
struct CurlResult {
  // Stays -1 when curl could not be started or did not end by itself.
  int exitCode = -1;
  std::string output;
};

// One server runs for the whole suite, and SetUp clears the upload folders between tests. Source
// writes a file for curl, Post sends it and returns the answer, and the test then looks at the
// folder on disk.
class UploadE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new UploadSite();
    zuvd_ = new ZuvdProcess();
    // A failure here leaves just this function, which is why SetUp checks the port again before a
    // test runs.
    ASSERT_TRUE(zuvd_->Start(site_->Arguments())) << zuvd_->Output();
  }
  static void TearDownTestSuite() {
    // The process goes before the site, as its server works in the site's folders.
    delete zuvd_;
    delete site_;
  }
  void SetUp() override {
    ASSERT_NE(zuvd_->port(), 0);
    ASSERT_EQ(std::system("curl --version > /dev/null 2>&1"), 0) << "curl is needed";
    // Files left by an earlier test would break the exact folder listings and shift the numbers
    // given to repeated names.
    for (const char* region : {"up", "small", "closed"}) fs::remove_all(site_->Uploaded(region));
  }

  // A source file for curl to send.
  static std::string Source(const std::string& name, const std::string& content) {
    // The name matters as well as the content: curl sends the last part of this path as the file
    // name unless the field gives its own with ";filename=".
    const std::string path = site_->sources + "/" + name;
    WriteFile(path, content);
    return path;
  }

  // curl with the -F arguments given (each already in shell quotes), posted
  // to target; the output is the status code, a space and the body.
  static CurlResult Post(const std::string& target, const std::vector<std::string>& fields) {
    // The status is written after the body, so a good answer reads "form page 200". The -sS pair
    // hides the progress display but keeps error messages, which 2>&1 puts into the same output.
    // The time limit keeps a hanging server from blocking the test.
    std::string command = "curl -sS --max-time 60 -w ' %{http_code}' ";
    for (const std::string& field : fields) command += "-F " + field + " ";
    command += "'http://127.0.0.1:" + std::to_string(zuvd_->port()) + target + "' 2>&1";
    CurlResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
    // The output has been read to its end by now, so curl cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  static UploadSite* site_;
  static ZuvdProcess* zuvd_;
};

UploadSite* UploadE2ETest::site_ = nullptr;
ZuvdProcess* UploadE2ETest::zuvd_ = nullptr;

TEST_F(UploadE2ETest, LargeRandomFileIsStoredByteForByte) {
  const std::string content = RandomBytes(20u * 1024 * 1024, 7);
  const std::string source = Source("big.bin", content);
  // Plain fields stand before and after the file, so the end of the file's data has to be found in
  // the middle of the body.
  CurlResult result = Post("/up/form.zuv", {"'note=hello'", "'upload=@" + source + "'", "'after=1'"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "form page 200");
  ASSERT_EQ(FolderNames(site_->Uploaded("up")), std::vector<std::string>{"big.bin"});
  const std::string stored = ReadFile(site_->Uploaded("up") + "/big.bin");
  EXPECT_EQ(stored.size(), content.size());
  // Compared as a plain truth value, because EXPECT_EQ would print both 20 MiB texts on a
  // difference.
  EXPECT_TRUE(stored == content);
}

TEST_F(UploadE2ETest, ClientPathIsReducedToItsLastComponent) {
  const std::string source = Source("plain", "not elsewhere");
  // Neither "plain" nor "../../x" matches a pattern of the region, but "x" does. The file is
  // stored, so the patterns are applied to the name after it has been reduced.
  CurlResult result = Post("/up/form.zuv", {"'f=@" + source + ";filename=../../x'"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "form page 200");
  EXPECT_EQ(FolderNames(site_->Uploaded("up")), std::vector<std::string>{"x"});
  EXPECT_EQ(ReadFile(site_->Uploaded("up") + "/x"), "not elsewhere");
  // These are the places the name could lead to: from up/files it climbs to the root, and from up
  // to the folder above the root. The last check covers a climb of a single level.
  EXPECT_FALSE(fs::exists(site_->root + "/x"));
  EXPECT_FALSE(fs::exists(site_->base.path() + "/x"));
  EXPECT_FALSE(fs::exists(site_->root + "/up/x"));
}

TEST_F(UploadE2ETest, SameNameGetsUniqueNames) {
  const std::string first = Source("one.txt", "first");
  const std::string second = Source("two.txt", "second");
  const std::string third = Source("three.txt", "third");
  ASSERT_EQ(Post("/up/form.zuv", {"'f=@" + first + ";filename=report.txt'"}).output, "form page 200");
  // Two of the same name in one form as well.
  ASSERT_EQ(Post("/up/form.zuv", {"'f=@" + second + ";filename=report.txt'", "'g=@" + third + ";filename=report.txt'"})
                .output,
            "form page 200");
  EXPECT_EQ(FolderNames(site_->Uploaded("up")), (std::vector<std::string>{"report.txt", "report1.txt", "report2.txt"}));
  EXPECT_EQ(ReadFile(site_->Uploaded("up") + "/report.txt"), "first");
  EXPECT_EQ(ReadFile(site_->Uploaded("up") + "/report1.txt"), "second");
  EXPECT_EQ(ReadFile(site_->Uploaded("up") + "/report2.txt"), "third");
}

TEST_F(UploadE2ETest, FileNamesOutsideThePatternsAreNotStored) {
  const std::string exe = Source("tool.exe", "MZ");
  const std::string bin = Source("data.bin", "kept");
  // The refused file neither fails the request nor affects the accepted file in the same form.
  ASSERT_EQ(Post("/up/form.zuv", {"'a=@" + exe + "'", "'b=@" + bin + "'"}).output, "form page 200");
  EXPECT_EQ(FolderNames(site_->Uploaded("up")), std::vector<std::string>{"data.bin"});
}

TEST_F(UploadE2ETest, FilesOverTheLimitAreDeleted) {
  // The limit is inclusive: with fileUploadMaxSize at 1, a file of 1024 bytes stays and one of
  // 1025 goes. The 3 MiB file covers one far beyond the limit.
  const std::string exact = Source("exact.bin", std::string(1024, 'e'));
  const std::string over = Source("over.bin", std::string(1025, 'o'));
  const std::string large = Source("large.bin", RandomBytes(3u * 1024 * 1024, 3));
  ASSERT_EQ(Post("/small/form.zuv", {"'a=@" + exact + "'", "'b=@" + over + "'", "'c=@" + large + "'"}).output,
            "form page 200");
  EXPECT_EQ(FolderNames(site_->Uploaded("small")), std::vector<std::string>{"exact.bin"});
  EXPECT_EQ(fs::file_size(site_->Uploaded("small") + "/exact.bin"), 1024u);
}

TEST_F(UploadE2ETest, DeniedClientStoresNothingButGetsThePage) {
  const std::string source = Source("denied.txt", "nope");
  CurlResult result = Post("/closed/form.zuv", {"'t=text'", "'f=@" + source + "'"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "form page 200");
  EXPECT_TRUE(FolderNames(site_->Uploaded("closed")).empty());
}

TEST_F(UploadE2ETest, UploadPathOutsideTheWebRootStoresNothing) {
  const std::string source = Source("escape.txt", "outside");
  CurlResult result = Post("/out/form.zuv", {"'f=@" + source + "'", "'t=1'"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "form page 200");
  // Taken from the region's folder, "../../escape/" leads to the folder above the web root; taken
  // from the root itself, it leads one level higher. Both places are checked.
  EXPECT_FALSE(fs::exists(site_->base.path() + "/escape"));
  EXPECT_FALSE(fs::exists(fs::path(site_->base.path()).parent_path() / "escape"));
  // Nor anywhere inside the web root.
  for (const auto& entry : fs::recursive_directory_iterator(site_->root)) {
    EXPECT_NE(entry.path().filename(), "escape.txt") << entry.path();
  }
}

}  // namespace
}  // namespace zuv

