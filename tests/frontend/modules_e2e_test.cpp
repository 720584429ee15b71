// End-to-end tests of modules: the real zuvd with the real zuv.so and real
// module libraries (plain C against the public header, one C++) in the
// home's "ZUV Files/Modules", spoken to over raw HTTP on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::WriteFile;
using testing::ReadFile;
using testing::Exchange;
using testing::Get;
using testing::HttpResponse;
using testing::TemporaryFolder;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

#if defined(ZUV_MODULE_TEST_LIBRARIES) && defined(ZUV_E2E_MODULE_LIBRARIES)
constexpr bool kHaveModules = true;
const std::string kModuleTestLibraries = ZUV_MODULE_TEST_LIBRARIES;
const std::string kE2EModuleLibraries = ZUV_E2E_MODULE_LIBRARIES;
#else
constexpr bool kHaveModules = false;
const std::string kModuleTestLibraries;
const std::string kE2EModuleLibraries;
#endif

// Polls until probe() holds or about five seconds have passed (the event log
// reaches its file within a second).
template <typename Probe>
bool Eventually(Probe probe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// A web root and a home folder whose Modules folder gets the libraries.
struct ModuleSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string modules = home + "/ZUV Files/Modules";

  explicit ModuleSite(const std::string& preferences) {
    WriteFile(home + "/ZUV Files/ZUV Preferences", preferences);
    fs::create_directories(modules);
    fs::create_directories(root);
  }
  // Copies a library of the module tests or of ours under another name.
  void AddModule(const std::string& library, const std::string& as = "") {
    std::string from = kModuleTestLibraries + library;
    if (!fs::exists(from)) from = kE2EModuleLibraries + library;
    fs::copy_file(from, modules + "/" + (as.empty() ? library : as));
  }
  void AddPage(const std::string& path, const std::string& text) { WriteFile(root + path, text); }

  // Every file of the Logs folder (the event log's name carries its
  // rotation period).
  std::string EventLog() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home + "/ZUV Files/Logs", error)) {
      text += ReadFile(entry.path().string());
    }
    return text;
  }
  bool EventLogGets(const std::string& line) const {
    return Eventually([&] { return EventLog().find(line) != std::string::npos; });
  }

  std::vector<std::string> Arguments(bool callTrace) const {
    std::vector<std::string> arguments = {"--root", root, "--listen", "127.0.0.1:0", "--home", home,
                                          "--threads", "8", "--extension", ZUV_EXTENSION_PATH};
    if (callTrace) arguments.push_back("--call-trace");
    return arguments;
  }
};

HttpResponse Fetch(int port, const std::string& target, const std::string& headers = "") {
  auto response = Exchange(port, Get(target, headers));
  EXPECT_TRUE(response) << target;
  return response ? *response : HttpResponse();
}

// The preferences of the shared site: every level logged; SampleC switched
// off on the server; SampleA switched off in the domain "Domain A" (a.test)
// and in the region /offA/, SampleB in "Domain B" (b.test) and /offB/;
// unprocessed tags shown in /shown/; /jail/ a region of its own for the path
// resolution.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\tloggingLevels=\"Note Warning Error Failure Admin\"\n"
    "\t<modules>\n"
    "\t\t<module filename=\"SampleC.so\">\n"
    "\t\t\tenable=\"no\"\n"
    "\t\t</module>\n"
    "\t</modules>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Domain A\">\n"
    "\t\t\tvalidDomains=\"a.test\"\n"
    "\t\t\t<module name=\"SampleA.so\">\n"
    "\t\t\t\tenabled=\"no\"\n"
    "\t\t\t</module>\n"
    "\t\t</domain>\n"
    "\t\t<domain name=\"Domain B\">\n"
    "\t\t\tvalidDomains=\"b.test\"\n"
    "\t\t\t<module name=\"SampleB.so\">\n"
    "\t\t\t\tenabled=\"no\"\n"
    "\t\t\t</module>\n"
    "\t\t</domain>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/offA/\">\n"
    "\t\t\t\t\t<module name=\"SampleA.so\">\n"
    "\t\t\t\t\t\tenabled=\"no\"\n"
    "\t\t\t\t\t</module>\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/offB/\">\n"
    "\t\t\t\t\t<module name=\"SampleB.so\">\n"
    "\t\t\t\t\t\tenabled=\"no\"\n"
    "\t\t\t\t\t</module>\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/shown/\">\n"
    "\t\t\t\t\tshowUnprocessedTags=\"yes\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/jail/\">\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

class ModulesE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kHaveModules) return;
    site_ = new ModuleSite(kPreferences);
    for (const char* name : {"Probe.so", "SampleA.so", "SampleB.so", "SampleC.so", "Options.so", "FailInit.so",
                             "NoEntry.so", "Thrower.so", "ThrowInit.so", "SiteProbe.so"}) {
      site_->AddModule(name);
    }
    site_->AddModule("Hello.so", "HELLO.SO");
    site_->AddModule("Backup.so", "Backup.so.bak");
    site_->AddPage("/tag.zuv", "x<zuvProbe>y");
    site_->AddPage("/trace.zuv", "<zuvProbe>");
    site_->AddPage("/embedded.zuv", "<a href={zuvProbe}>|<zuvHello name={zuvProbe}>");
    site_->AddPage("/busy.zuv", "<zuvProbe>,<zuvHello name=\"x\">,<zuvProbe op=\"cgi\" name=\"QUERY_STRING\">");
    site_->AddPage("/names.zuv", "[<zuvHello name=\"Ada\">][<zuvBackup>]");
    site_->AddPage("/failinit.zuv", "a<zuvFailInit>b");
    site_->AddPage("/shown/failinit.zuv", "a<zuvFailInit>b");
    site_->AddPage("/sample.zuv", "[<zuvSample>]");
    site_->AddPage("/offA/sample.zuv", "[<zuvSample>]");
    site_->AddPage("/offB/sample.zuv", "[<zuvSample>]");
    site_->AddPage("/raw.zuv", "<zuvRaw op=\"bodylen\"><zuvSample></zuvRaw>|<zuvProbe op=\"bodylen\"><zuvSample></zuvProbe>");
    site_->AddPage("/needsclose.zuv", "<zuvNeedsClose>");
    site_->AddPage("/needsclose-ok.zuv", "<zuvNeedsClose>x</zuvNeedsClose>");
    site_->AddPage("/noclose.zuv", "<zuvNoClose></zuvNoClose>");
    site_->AddPage("/noclose-ok.zuv", "<zuvNoClose>");
    site_->AddPage("/cgi.zuv", "<zuvProbe op=\"cgi\" name=\"SCRIPT_NAME\">");
    site_->AddPage("/loop.zuv", "before <zuvProbe op=\"self\"> after");
    site_->AddPage("/throw.zuv", "before <zuvThrow> after");
    zuvd_ = new ZuvdProcess();
    ASSERT_TRUE(zuvd_->Start(site_->Arguments(true))) << zuvd_->Output();
  }
  static void TearDownTestSuite() {
    // Shutdown terminates and unloads every module, the throwing ones too.
    if (zuvd_ != nullptr && zuvd_->port() != 0) {
      int status = zuvd_->Stop();
      if (status != 0) ADD_FAILURE() << "zuvd exited with " << status << "\n" << zuvd_->Output();
    }
    delete zuvd_;
    delete site_;
    zuvd_ = nullptr;
    site_ = nullptr;
  }
  void SetUp() override {
    if (!kHaveModules) GTEST_SKIP() << "the module libraries were not built";
    ASSERT_NE(zuvd_->port(), 0);
  }

  static HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    return zuv::Fetch(zuvd_->port(), target, headers);
  }
  static bool ConsoleGets(const std::string& text) {
    return Eventually([&] { return zuvd_->Output().find(text) != std::string::npos; });
  }
  // Where the "Loaded Module" line of the module stands on the console.
  static size_t LoadedAt(const std::string& name) {
    return zuvd_->Output().find("*** ZUV: Loaded Module \"" + name + " ");
  }

  static ModuleSite* site_;
  static ZuvdProcess* zuvd_;
};

ModuleSite* ModulesE2ETest::site_ = nullptr;
ZuvdProcess* ModulesE2ETest::zuvd_ = nullptr;

TEST_F(ModulesE2ETest, ModuleTagIsReplacedByItsOutput) {
  HttpResponse page = Fetch("/tag.zuv");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "xprobey");
  EXPECT_NE(LoadedAt("Probe"), std::string::npos);
  EXPECT_TRUE(site_->EventLogGets(
      "The module \"Probe 1.0 test\" has registered its response to the <zuvProbe> tag with the options "
      "00000000000000000000000000000000."));
}

TEST_F(ModulesE2ETest, EmbeddedModuleTagsFillAttributes) {
  EXPECT_EQ(Fetch("/embedded.zuv").body, "<a href=\"probe\">|Hello, probe!");
}

TEST_F(ModulesE2ETest, ConcurrentRequestsCallTheModulesConcurrently) {
  constexpr int kClients = 6, kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([c, &wrong] {
      for (int r = 0; r < kRounds; ++r) {
        std::string query = "c=" + std::to_string(c) + "&r=" + std::to_string(r);
        auto page = Exchange(zuvd_->port(), Get("/busy.zuv?" + query));
        std::string expected = "probe,Hello, x!," + query + "|" + std::to_string(query.size() + 1);
        if (!page || page->body != expected) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ModulesE2ETest, LibraryNamesDecideWhatIsLoaded) {
  // HELLO.SO is a module library (letter case ignored); Backup.so.bak is not
  // even looked at.
  EXPECT_EQ(Fetch("/names.zuv").body, "[Hello, Ada!][]");
  EXPECT_NE(LoadedAt("Hello"), std::string::npos);
  EXPECT_TRUE(site_->EventLogGets("registered its response to the <zuvHello> tag"));
  EXPECT_EQ(zuvd_->Output().find("Backup"), std::string::npos);
  EXPECT_EQ(site_->EventLog().find("Backup"), std::string::npos);
}

TEST_F(ModulesE2ETest, CallTraceShowsBeginAndEndLines) {
  // The banner's lines may reach the pipe after the one Start waits for.
  ASSERT_TRUE(ConsoleGets("  call trace: on"));
  ASSERT_EQ(Fetch("/trace.zuv").body, "probe");
  ASSERT_EQ(Fetch("/SiteProbe.zuvmodule?say=trace").status, 200);
  ASSERT_TRUE(ConsoleGets("  END-ACT  SiteProbe  test.local  /SiteProbe.zuvmodule\n"));
  std::string console = zuvd_->Output();
  std::smatch tag;
  ASSERT_TRUE(std::regex_search(console, tag,
                                std::regex("\n\\d\\d:\\d\\d:\\d\\d (\\d+)  BGN-TAG  zuvProbe  test\\.local  /trace\\.zuv\n")))
      << console;
  EXPECT_NE(console.find(" " + tag[1].str() + "  END-TAG  zuvProbe  test.local  /trace.zuv\n", tag.position(0)),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(console, std::regex("\n\\d\\d:\\d\\d:\\d\\d \\d+  BGN-ACT  SiteProbe  test\\.local  "
                                                    "/SiteProbe\\.zuvmodule\n")));
  // The trace goes to the console only.
  EXPECT_EQ(site_->EventLog().find("BGN-TAG"), std::string::npos);
}

TEST_F(ModulesE2ETest, ActionIsAnsweredByItsModule) {
  HttpResponse action = Fetch("/SiteProbe.zuvmodule?say=hello");
  EXPECT_EQ(action.status, 200);
  EXPECT_EQ(action.Header("content-type"), "text/plain");
  EXPECT_EQ(action.body, "SiteProbe says hello (key SiteProbe.zuvmodule, method GET)");
  // The key is the last segment of the path, letter case ignored.
  EXPECT_EQ(Fetch("/any/folder/SITEPROBE.zuvmodule?say=there").body,
            "SiteProbe says there (key SITEPROBE.zuvmodule, method GET)");
  // A failed action still reaches the client and is logged.
  EXPECT_EQ(Fetch("/SiteProbe.zuvmodule?say=oops&fail=yes").body,
            "SiteProbe says oops (key SiteProbe.zuvmodule, method GET)");
  EXPECT_TRUE(site_->EventLogGets("WARNING:\tThe module \"SiteProbe\" failed to process its action."));
  // An action nobody registered is not found.
  HttpResponse nobody = Fetch("/Nobody.zuvmodule");
  EXPECT_EQ(nobody.status, 404);
}

TEST_F(ModulesE2ETest, FailedInitialisationLeavesTheModuleUnloaded) {
  // FailInit registered its tag before it failed: the tag has no handler, so
  // it is removed, or kept where unprocessed tags are shown.
  EXPECT_EQ(Fetch("/failinit.zuv").body, "ab");
  EXPECT_EQ(Fetch("/shown/failinit.zuv").body, "a<zuvFailInit>b");
  EXPECT_EQ(LoadedAt("FailInit"), std::string::npos);
  EXPECT_TRUE(site_->EventLogGets("ERROR:\tThe module \"FailInit\" failed initialization and was therefore unloaded. "
                                  "File \"" + site_->modules + "/FailInit.so\": its initialization answered 'MUnk'"));
  // A library without the entry point never reported a name: its file name
  // stands for it.
  EXPECT_TRUE(site_->EventLogGets("ERROR:\tThe module \"NoEntry.so\" failed initialization and was therefore unloaded. "
                                  "File \"" + site_->modules + "/NoEntry.so\": it does not export ProcessZUVRequest"));
  EXPECT_TRUE(site_->EventLogGets("ERROR:\tDue to an exception while loading the module \"Thrower\", it was unloaded."));
  // Nor does its action ("Failing") reach it: the key is unknown.
  EXPECT_EQ(Fetch("/Failing.zuvmodule").status, 404);
  // The server serves on.
  EXPECT_EQ(Fetch("/tag.zuv").body, "xprobey");
}

TEST_F(ModulesE2ETest, NewestActiveRegistrationOfATagWins) {
  // SampleA, SampleB and SampleC all answer zuvSample (with A, B and C);
  // SampleC is switched off on the server. The modules register in the order
  // the Modules folder lists them, which the console shows.
  size_t a = LoadedAt("SampleA"), b = LoadedAt("SampleB");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(LoadedAt("SampleC"), std::string::npos);
  const std::string newer = b > a ? "B" : "A", older = b > a ? "A" : "B";
  auto shown = [](const std::string& letter) { return "[" + letter + "]"; };
  EXPECT_EQ(Fetch("/sample.zuv").body, shown(newer));
  // A region that switches the newer module off gets the older one; one that
  // switches the older off keeps the newer.
  EXPECT_EQ(Fetch("/off" + newer + "/sample.zuv").body, shown(older));
  EXPECT_EQ(Fetch("/off" + older + "/sample.zuv").body, shown(newer));
  // A domain that switches the newer module off leaves the tag without a
  // handler: the older registration is not tried.
  auto inDomain = [](const std::string& letter) {
    std::string host = letter == "A" ? "a.test" : "b.test";
    auto page = Exchange(zuvd_->port(), "GET /sample.zuv HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    return page ? page->body : std::string("(no answer)");
  };
  EXPECT_EQ(inDomain(newer), "[]");
  EXPECT_EQ(inDomain(older), shown(newer));
}

TEST_F(ModulesE2ETest, ProcessingOptionsShapeTheTag) {
  // 0x02: the body reaches zuvRaw as written (11 bytes); zuvProbe gets it
  // processed ("B" or "A", one byte).
  EXPECT_EQ(Fetch("/raw.zuv").body, "11|1");
  // 0x10: a closing tag is required.
  HttpResponse missing = Fetch("/needsclose.zuv");
  EXPECT_NE(missing.body.find("The zuvNeedsClose tag being processed is missing its required closing tag."),
            std::string::npos)
      << missing.body;
  EXPECT_EQ(Fetch("/needsclose-ok.zuv").body, "opt");
  // 0x20: a closing tag is prohibited.
  HttpResponse prohibited = Fetch("/noclose.zuv");
  EXPECT_NE(prohibited.body.find("The zuvNoClose tag being processed has a prohibited closing tag."),
            std::string::npos)
      << prohibited.body;
  EXPECT_EQ(Fetch("/noclose-ok.zuv").body, "opt");
}

TEST_F(ModulesE2ETest, SmallBufferIsAnsweredWithTheSizeNeeded) {
  // The probe reads SCRIPT_NAME (8 bytes) with a 4-byte buffer, gets 'MBtS'
  // and the size with the NUL (9), and reads it again with that size.
  EXPECT_EQ(Fetch("/cgi.zuv").body, "/cgi.zuv|9");
  EXPECT_EQ(Fetch("/cgi.zuv?q=1").body, "/cgi.zuv|9");
}

TEST_F(ModulesE2ETest, PageRelativePathsStayInsideTheRegion) {
  fs::create_directories(site_->base.path() + "/outside");
  fs::create_directories(site_->root + "/jail/sub");
  fs::create_symlink(site_->base.path() + "/outside", site_->root + "/jail/sub/link");
  WriteFile(site_->root + "/secret.txt", "secret");
  struct Case {
    const char* path;
    std::string answer;
  };
  std::string root = fs::canonical(site_->root).string();
  const std::vector<Case> cases = {
      {"x.zuv", "retried ok " + root + "/jail/sub/x.zuv"},
      {"./x.zuv", "retried ok " + root + "/jail/sub/x.zuv"},
      {"../y.zuv", "retried ok " + root + "/jail/y.zuv"},
      {"/jail/z.zuv", "retried ok " + root + "/jail/z.zuv"},
      {"../../secret.txt", "refused MNAu"},
      {"/secret.txt", "refused MNAu"},
      {"/jail/../secret.txt", "refused MNAu"},
      {"sub2/../../../secret.txt", "refused MNAu"},
      {"sub2/../../../../../etc/passwd", "refused MNAu"},
      {"../../../../../etc/passwd", "refused MNAu"},
      {"link/anything.txt", "refused MNAu"},
  };
  std::string page, expected;
  for (const Case& c : cases) {
    page += std::string("<zuvResolve path=\"") + c.path + "\">\n";
    expected += c.answer + "\n";
  }
  WriteFile(site_->root + "/jail/sub/page.zuv", page);
  HttpResponse answer = Fetch("/jail/sub/page.zuv");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, expected);
}

// In the root region the host's map refuses what a link leads out of the
// web root; in a region below it the extension refuses what a link leads out
// of the region, though it stays inside the web root.
TEST_F(ModulesE2ETest, PageRelativePathsThroughLinksStayInsideTheWebRootAndTheRegion) {
  fs::create_directories(site_->base.path() + "/elsewhere");
  fs::create_directories(site_->root + "/open/inside");
  fs::create_directories(site_->root + "/jail/deep");
  fs::create_symlink(site_->base.path() + "/elsewhere", site_->root + "/open/out");
  fs::create_symlink(site_->root + "/open/inside", site_->root + "/open/in");
  fs::create_symlink(site_->root + "/open/missing", site_->root + "/open/dangling");
  fs::create_symlink(site_->root + "/open", site_->root + "/jail/deep/up");
  const std::string root = fs::canonical(site_->root).string();
  const std::vector<std::pair<std::string, std::string>> rootCases = {
      {"in/x.txt", "retried ok " + root + "/open/in/x.txt"},
      {"out/x.txt", "refused MNAu"},
      {"out", "refused MNAu"},
      {"dangling", "refused MNAu"},
      {"inside/x.txt", "retried ok " + root + "/open/inside/x.txt"},
  };
  std::string page, expected;
  for (const auto& [path, answer] : rootCases) {
    page += "<zuvResolve path=\"" + path + "\">\n";
    expected += answer + "\n";
  }
  WriteFile(site_->root + "/open/page.zuv", page);
  HttpResponse rootAnswer = Fetch("/open/page.zuv");
  EXPECT_EQ(rootAnswer.status, 200);
  EXPECT_EQ(rootAnswer.body, expected);

  WriteFile(site_->root + "/jail/deep/page.zuv", "<zuvResolve path=\"up/inside/x.txt\">\n<zuvResolve path=\"x.txt\">\n");
  HttpResponse regionAnswer = Fetch("/jail/deep/page.zuv");
  EXPECT_EQ(regionAnswer.status, 200);
  EXPECT_EQ(regionAnswer.body, "refused MNAu\nretried ok " + root + "/jail/deep/x.txt\n");
}

TEST_F(ModulesE2ETest, TagThatOutputsItselfGivesTheInfiniteLoopPage) {
  HttpResponse page = Fetch("/loop.zuv");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Infinite Loop Detected"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("before"), std::string::npos);
  EXPECT_TRUE(site_->EventLogGets("WARNING:\tInfinite Loop Detected (recursive overflow)."));
  EXPECT_EQ(Fetch("/tag.zuv").body, "xprobey");
}

TEST_F(ModulesE2ETest, ThrowingModuleGivesAnErrorPageAndTheServerServesOn) {
  for (int round = 0; round < 3; ++round) {
    HttpResponse page = Fetch("/throw.zuv");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Wow!"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("zuvThrow"), std::string::npos);
    EXPECT_EQ(page.body.find("before"), std::string::npos);
  }
  EXPECT_TRUE(site_->EventLogGets("ERROR:\tAn exception occurred during ProcessTag for the module \"Thrower\"."));
  EXPECT_EQ(Fetch("/tag.zuv").body, "xprobey");
  EXPECT_EQ(Fetch("/SiteProbe.zuvmodule?say=still").status, 200);
}

// Sites with a zuvd of their own.

constexpr const char* kPlainPreferences =
    "<ZUV2>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

TEST(ModulesE2EOwnServerTest, CallTraceIsOffByDefault) {
  if (!kHaveModules) GTEST_SKIP() << "the module libraries were not built";
  ModuleSite site(kPlainPreferences);
  site.AddModule("Hello.so");
  site.AddPage("/hello.zuv", "<zuvHello>");
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(site.Arguments(false))) << zuvd.Output();
  EXPECT_EQ(Fetch(zuvd.port(), "/hello.zuv").body, "Hello, world!");
  EXPECT_EQ(Fetch(zuvd.port(), "/Hello.zuvmodule?name=Ada").body, "Hello, Ada!\n");
  EXPECT_EQ(zuvd.Stop(), 0);
  std::string console = zuvd.Output();
  EXPECT_NE(console.find("Loaded Module \"Hello 1.0\""), std::string::npos);
  EXPECT_EQ(console.find("call trace"), std::string::npos);
  EXPECT_EQ(console.find("BGN-"), std::string::npos) << console;
  EXPECT_EQ(console.find("END-"), std::string::npos);
}

TEST(ModulesE2EOwnServerTest, DisableAllModulesLeavesEveryTagUnhandled) {
  if (!kHaveModules) GTEST_SKIP() << "the module libraries were not built";
  ModuleSite site(
      "<ZUV2>\n"
      "\t<modules>\n"
      "\t\tdisableAllModules=\"yes\"\n"
      "\t</modules>\n"
      "</ZUV2>\n");
  site.AddModule("Hello.so");
  site.AddPage("/hello.zuv", "[<zuvHello>]");
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(site.Arguments(true))) << zuvd.Output();
  EXPECT_EQ(Fetch(zuvd.port(), "/hello.zuv").body, "[]");
  // The module is loaded all the same.
  EXPECT_NE(zuvd.Output().find("Loaded Module \"Hello 1.0\""), std::string::npos);
  EXPECT_EQ(zuvd.Output().find("BGN-TAG"), std::string::npos);
}

}  // namespace
}  // namespace zuv
