// End-to-end tests of page requests: the real zuvd with the real zuv.so on a
// temporary site and home folder, spoken to over raw HTTP on loopback.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::WriteFile;
using testing::ReadFile;
using testing::BasicAuthorization;
using testing::Exchange;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::TemporaryFolder;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// Requests pages from one running zuvd over loopback HTTP and compares status lines, headers and
// bodies with the text expected. PageSite lays out pages, preferences and modules in a temporary
// folder before PagesE2ETest starts the server on it, once for the whole suite. The fixture's
// tests then talk to that server through Fetch, or through an HttpConnection of their own when the
// connection itself matters. Site and server are shared, so the test that rewrites a page makes
// and removes its own file. The last test stops its server and therefore runs outside the fixture
// with a separate one.
constexpr const char* kAdminPassword = "e2e-Secret-1";

// The preferences the site starts with: default pages at the root, a region
// with a custom error page and one whose custom error page is missing.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/\">\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv default.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/custom/\">\n"
    "\t\t\t\t\tuseCustomErrorPage=\"yes\"\n"
    "\t\t\t\t\tcustomErrorPage=\"oops.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/twice/\">\n"
    "\t\t\t\t\tuseCustomErrorPage=\"yes\"\n"
    "\t\t\t\t\tcustomErrorPage=\"oops.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/lost/\">\n"
    "\t\t\t\t\tuseCustomErrorPage=\"yes\"\n"
    "\t\t\t\t\tcustomErrorPage=\"nowhere.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// The order of the members matters: root, home and log are built from base.path(), so base has to
// be declared, and thus constructed, before them.
struct PageSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string log = base.path() + "/access.log";

  PageSite() {
    // The blanks inside zuvDoNotProcess make its trimming visible, and the square brackets show
    // that zuvGetErrorParameter gave nothing rather than that the text around it was lost.
    WriteFile(root + "/tags.zuv",
              "<p>one</p><zuvDoNotProcess> <zuvAnything a=\"1\"> </zuvDoNotProcess>"
              "<zuvUnknown x=\"y\">[<zuvGetErrorParameter name=\"type\">]<zuvStop><zuvLater>after stop");
    // Text on both sides of the tag shows where the output is cut.
    WriteFile(root + "/abort.zuv", "before<zuvAbort>after abort");
    // The trace is switched on first, so that the two tags after it are recorded before the last
    // one displays the table.
    WriteFile(root + "/debug.zuv",
              "<zuvDebug mode=\"on\"><zuvDoNotProcess>raw</zuvDoNotProcess><zuvDebug mode=\"display\">");
    // The closing tag is the deliberate error. The words around it are there to show whether
    // output made before the error leaks into the error page.
    WriteFile(root + "/broken.zuv", "start <zuvDebug mode=\"on\">body</zuvDebug> end");
    WriteFile(root + "/empty.zuv", "");
    WriteFile(root + "/form.zuv", "form page");
    WriteFile(root + "/echo.zuv",
              "count=<zuvFormValue count=\"yes\"> name=<zuvFormValue name=\"name\"> "
              "b=<zuvFormValue name=\"b\"> empty=<zuvFormValue name=\"empty\">");
    // The root region lists "index.zuv default.zuv". There is no index.zuv here, so the search has
    // to go on to the second name, and the setting of "/" has to reach a subfolder.
    WriteFile(root + "/folder/default.zuv", "the default page");
    // The folder exists but holds no default page, so its 404 comes from the failed search and not
    // from a missing folder.
    fs::create_directories(root + "/bare");
    // The region names its error page just "oops.zuv". The root has no such file, so the name must
    // be resolved below /custom/ for the test to pass.
    WriteFile(root + "/custom/broken.zuv", "<zuvDebug mode=\"off\"></zuvDebug>");
    WriteFile(root + "/custom/oops.zuv",
              "custom: <zuvGetErrorParameter name=\"type\"> / <zuvGetErrorParameter name=\"explanation\">");
    WriteFile(root + "/twice/broken.zuv", "<zuvDebug mode=\"off\"></zuvDebug>");
    // This error page carries a prohibited closing tag itself, so showing the first error raises a
    // second one.
    WriteFile(root + "/twice/oops.zuv", "oops <zuvGetErrorParameter name=\"type\"></zuvGetErrorParameter>");
    // The preferences name nowhere.zuv for this region, and that file is deliberately not written.
    WriteFile(root + "/lost/broken.zuv", "<zuvDebug mode=\"off\"></zuvDebug>");
    // Lies beside the web root, one level up, where a request that escapes the root by one ".."
    // would find it.
    WriteFile(base.path() + "/secret.txt", "top secret\n");
    WriteFile(root + "/image.zuv", "<p><zuvImageServer name=\"errorBugIcon\" alt=\"bug\"></p>");
    WriteFile(home + "/ZUV Files/ZUV Preferences", kPreferences);
    fs::create_directories(home + "/ZUV Files/Modules");
    // The module's file name matches the name in its action URL, ImageServer.zuvmodule. copy_file
    // throws when the source is missing, so an unbuilt module ends the set-up here.
    fs::copy_file(ZUV_IMAGE_SERVER_MODULE, home + "/ZUV Files/Modules/ImageServer.so");
    fs::copy_file(ZUV_FORM_ECHO_MODULE, home + "/ZUV Files/Modules/FormEcho.so");
  }

  // Port 0 lets the system pick a free port, which keeps parallel runs apart; the tests ask
  // zuvd_->port() for the one in use.
  std::vector<std::string> Arguments() const {
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home, "--threads", "8",
            "--extension", ZUV_EXTENSION_PATH, "--access-log", log};
  }
};

class PagesE2ETest : public ::testing::Test {
 protected:
  // The password is in the environment only while zuvd starts. It is removed before the ASSERT, so
  // that even a failed start does not leave it set: the lifecycle test below depends on starting
  // without a configured password.
  static void SetUpTestSuite() {
    site_ = new PageSite();
    zuvd_ = new ZuvdProcess();
    setenv("ZUV_ADMIN_PASSWORD", kAdminPassword, 1);
    bool started = zuvd_->Start(site_->Arguments());
    unsetenv("ZUV_ADMIN_PASSWORD");
    ASSERT_TRUE(started) << zuvd_->Output();
  }
  // The server goes first, because it works on the files of the site.
  static void TearDownTestSuite() {
    delete zuvd_;
    delete site_;
  }
  // Without a port there is nothing to talk to, so a failed start ends each test here instead of
  // in a row of misleading mismatches.
  void SetUp() override { ASSERT_NE(zuvd_->port(), 0); }

  // A missing response is recorded as a failure, and an empty HttpResponse is returned so that
  // callers can go on comparing without testing an optional. ASSERT_TRUE cannot be used here,
  // since it returns without a value.
  static HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    auto response = Exchange(zuvd_->port(), Get(target, headers));
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  static PageSite* site_;
  static ZuvdProcess* zuvd_;
};

PageSite* PagesE2ETest::site_ = nullptr;
ZuvdProcess* PagesE2ETest::zuvd_ = nullptr;

TEST_F(PagesE2ETest, BuiltInTagsProduceThePage) {
  HttpResponse page = Fetch("/tags.zuv");
  EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
  // zuvDoNotProcess keeps its body trimmed and unprocessed, unknown tags
  // vanish, there is no error outside an error page, and zuvStop removes
  // the later tags while the text goes on.
  EXPECT_EQ(page.body, "<p>one</p><zuvAnything a=\"1\">[]after stop");
  EXPECT_EQ(page.Header("content-type"), "text/html");
  // The web server's own name comes first and the extension adds its version behind it.
  EXPECT_EQ(page.Header("server"), "zuvd/0.1.0 / ZUV Server 2.1.13");
  // A processed page counts as made at the moment of the response, so the age of its source file
  // does not show.
  EXPECT_EQ(page.Header("last-modified"), page.Header("date"));
  EXPECT_EQ(page.Header("mime-version"), "1.0");

  // Unlike zuvStop, zuvAbort also drops the plain text behind it.
  EXPECT_EQ(Fetch("/abort.zuv").body, "before");
  // An empty source still gives a body, a single line end.
  EXPECT_EQ(Fetch("/empty.zuv").body, "\r\n");
}

TEST_F(PagesE2ETest, DebugTraceIsDisplayedByThePage) {
  HttpResponse page = Fetch("/debug.zuv");
  ASSERT_EQ(page.status, 200);
  // The expected start includes "raw": output made before the display tag stays in front of the
  // table.
  const std::string begin =
      "raw\r\n<table border=\"0\">\r\n<tr><td colspan=\"3\"><b><u>Begin ZUV Debug Information</u></b></td></tr>";
  const std::string end = "\r\n<tr><td colspan=\"3\"><b><u>End ZUV Debug Information</u></b></td></tr>\r\n</table>\r\n";
  ASSERT_EQ(page.body.substr(0, begin.size()), begin);
  // Must come before the next line, where a body shorter than end would make the subtraction wrap
  // round and substr throw.
  ASSERT_GE(page.body.size(), end.size());
  EXPECT_EQ(page.body.substr(page.body.size() - end.size()), end);
  EXPECT_NE(page.body.find("<code>mode = on</code>"), std::string::npos);
  EXPECT_NE(page.body.find("<b>Found ZUV Tag:</b> <code>&lt;zuvDoNotProcess&gt;</code>"), std::string::npos);
  // The display tag is itself part of the trace it shows.
  EXPECT_NE(page.body.find("<code>mode = display</code>"), std::string::npos);
}

TEST_F(PagesE2ETest, MissingPageIsNotFound) {
  HttpResponse page = Fetch("/no/such/page.zuv");
  EXPECT_EQ(page.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_NE(page.body.find("<title>Wow!  I bet you didn't expect to see this...</title>"), std::string::npos);
  EXPECT_NE(page.body.find("\t\tError\r\n"), std::string::npos);
  EXPECT_NE(page.body.find("The file \"/no/such/page.zuv\" could not be found."), std::string::npos);
  EXPECT_NE(page.body.find("Check to see if the URL is spelled correctly."), std::string::npos);
  // The notice for a missing page has no tag to quote, so neither the name of that parameter nor
  // the section for it may appear.
  EXPECT_EQ(page.body.find("completeTag"), std::string::npos);
  EXPECT_EQ(page.body.find("This is the HTML code"), std::string::npos);
}

TEST_F(PagesE2ETest, FoldersServeTheirDefaultPage) {
  HttpResponse folder = Fetch("/folder/");
  EXPECT_EQ(folder.status, 200);
  EXPECT_EQ(folder.body, "the default page");

  // The message names the folder as requested, not one of the default pages that were tried.
  HttpResponse bare = Fetch("/bare/");
  EXPECT_EQ(bare.status, 404);
  EXPECT_NE(bare.body.find("The file \"/bare/\" could not be found."), std::string::npos);
}

// A page served from memory changes with its file: a rewrite of the same
// size with the old modification time put back shows at the next request,
// and so do a page with NUL bytes and a removed page.
TEST_F(PagesE2ETest, ChangedPageIsServedAsItIsNow) {
  const std::string path = site_->root + "/changing.zuv";
  // Arrays, not pointers, so that sizeof counts past the NUL in the middle; sizeof minus 1 leaves
  // out only the terminator. Both texts have the same length, which the test needs.
  constexpr char kOld[] = "old <zuvDoNotProcess>a\0b</zuvDoNotProcess>";
  constexpr char kNew[] = "new <zuvDoNotProcess>c\0d</zuvDoNotProcess>";
  // The length is given because a plain C string would end at the NUL: "old a", NUL and "b" make 7
  // bytes, of which only 5 would be kept.
  const std::string oldBody("old a\0b", 7), newBody("new c\0d", 7);
  WriteFile(path, std::string(kOld, sizeof kOld - 1));
  EXPECT_EQ(oldBody, Fetch("/changing.zuv").body);
  usleep(2200 * 1000);  // settled: the page is now kept in memory
  for (int i = 0; i < 3; ++i) EXPECT_EQ(oldBody, Fetch("/changing.zuv").body);
  struct stat before;
  // Taken before the rewrite, since these are the times to be put back.
  ASSERT_EQ(0, stat(path.c_str(), &before));
  WriteFile(path, std::string(kNew, sizeof kNew - 1));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Size and modification time now equal those of the old file. The change time does not, because
  // utimensat cannot set it back.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  EXPECT_EQ(newBody, Fetch("/changing.zuv").body);
  fs::remove(path);
  EXPECT_EQ(404, Fetch("/changing.zuv").status);
}

TEST_F(PagesE2ETest, SyntaxErrorShowsTheLongTemplate) {
  HttpResponse page = Fetch("/broken.zuv");
  // An error in a page's tags is answered with 200; only a page that is not found gets 404.
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("The zuvDebug tag being processed has a prohibited closing tag."), std::string::npos);
  EXPECT_NE(page.body.find("<p>This is the HTML code that was being processed:"), std::string::npos);
  EXPECT_NE(page.body.find("<td><font color=\"#ff0000\"><pre>&lt;zuvDebug mode=&quot;on&quot;&gt;body&lt;/zuvDebug&gt;"
                           "</pre></font></td>"),
            std::string::npos);
  EXPECT_NE(page.body.find("Remove the closing tag."), std::string::npos);
  // The output made before the error is thrown away, not sent in front of the template.
  EXPECT_EQ(page.body.find("start"), std::string::npos);
}

TEST_F(PagesE2ETest, RegionUsesItsCustomErrorPage) {
  HttpResponse page = Fetch("/custom/broken.zuv");
  EXPECT_EQ(page.status, 200);
  // Comparing the whole body shows that the custom page replaces the template instead of being
  // placed inside it.
  EXPECT_EQ(page.body, "custom: Invalid Format / The zuvDebug tag being processed has a prohibited closing tag.");
  // The custom page also shows the not-found notice of its region.
  HttpResponse missing = Fetch("/custom/missing.zuv");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "custom: Error / The file \"/custom/missing.zuv\" could not be found.");
  // A custom page that does not exist falls back to the template.
  HttpResponse lost = Fetch("/lost/broken.zuv");
  EXPECT_EQ(lost.status, 200);
  EXPECT_NE(lost.body.find("<title>Wow!"), std::string::npos);
  EXPECT_NE(lost.body.find("prohibited closing tag"), std::string::npos);
  // A custom page that fails itself gives the template with its own error.
  HttpResponse twice = Fetch("/twice/broken.zuv");
  EXPECT_EQ(twice.status, 200);
  // The error shown is that of oops.zuv, about zuvGetErrorParameter, and not the zuvDebug error
  // that led there. The built-in template ends the chain, so a failing error page is not tried
  // again.
  EXPECT_NE(twice.body.find("The zuvGetErrorParameter tag being processed has a prohibited closing tag."),
            std::string::npos);
  EXPECT_NE(twice.body.find("<p>This is the HTML code that was being processed:"), std::string::npos);
}

// A urlencoded POST on a keep-alive connection: the page shows the decoded
// form through a module tag.
std::optional<HttpResponse> Post(HttpConnection* connection, const std::string& target, const std::string& body,
                                 const std::string& sent) {
  // Content-Length is taken from body, while sent is what goes out after the headers.
  if (!connection->Send("POST " + target + " HTTP/1.1\r\nHost: test.local\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + sent)) {
    return std::nullopt;
  }
  return connection->ReadResponse();
}

TEST_F(PagesE2ETest, PostedFormReachesThePage) {
  HttpConnection connection(zuvd_->port());
  // Decoded, this gives name="Ada <Lovelace>", empty="", name="x" and b="2". Without the empty one
  // three remain, hence count=3, and the tag shows the first of the two names.
  const std::string body = "name=Ada+%3CLovelace%3E&empty=&n%61me=x&b=2";
  auto response = Post(&connection, "/echo.zuv", body, body);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // Names are decoded too (n%61me is a second "name"); empty values are dropped.
  EXPECT_EQ(response->body, "count=3 name=Ada &lt;Lovelace&gt; b=2 empty=(none)");
  // The connection is still usable: the body did not linger in it.
  ASSERT_TRUE(connection.Send(Get("/echo.zuv")));
  auto next = connection.ReadResponse();
  ASSERT_TRUE(next);
  // All fields are gone: the form belongs to its request and not to the connection.
  EXPECT_EQ(next->body, "count=0 name=(none) b=(none) empty=(none)");
}

TEST_F(PagesE2ETest, LongBodyIsReadBeforeThePageIsAnswered) {
  // zuvd delivers the first 48 KiB with the request; the rest must be read
  // by the extension, so the answer waits for the whole body.
  const std::string body = "a=" + std::string(100 * 1024, 'x') + "&b=last";
  HttpConnection connection(zuvd_->port());
  // The body has 102409 bytes, and 61440 of them go out now. That is more than the first 48 KiB,
  // so the request is under way with part of its body still to come.
  ASSERT_TRUE(connection.Send("POST /echo.zuv HTTP/1.1\r\nHost: test.local\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 60 * 1024)));
  // Nothing may arrive within 400 ms, as an answer at this point would come from an incomplete
  // form.
  EXPECT_FALSE(connection.ReadUntil("HTTP/1.1", 400));
  ASSERT_TRUE(connection.Send(body.substr(60 * 1024)));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The field b stands at the very end of the body, so its value shows that the last bytes were
  // read too.
  EXPECT_EQ(response->body, "count=2 name=(none) b=last empty=(none)");
}

TEST_F(PagesE2ETest, KeepAliveServesSeveralPagesOnOneConnection) {
  HttpConnection connection(zuvd_->port());
  // The list mixes an ordinary page, a 404, an aborted page and a folder: none of these outcomes
  // may close the connection.
  for (const char* target : {"/tags.zuv", "/nothing.zuv", "/abort.zuv", "/folder/"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(connection.Send(Get(target)));
    auto response = connection.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->body.empty());
    EXPECT_EQ(response->Header("connection"), "keep-alive");
  }
  // Pipelined requests are answered in order.
  ASSERT_TRUE(connection.Send(Get("/abort.zuv") + Get("/form.zuv")));
  auto first = connection.ReadResponse();
  auto second = connection.ReadResponse();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "before");
  EXPECT_EQ(second->body, "form page");
}

TEST_F(PagesE2ETest, TraversalNeverLeavesTheWebRoot) {
  // The targets cover plain dots, encoded dots in both cases of hex digits, and encoded slashes.
  // "/folder/..%2f..%2fsecret.txt" decodes to a path that climbs two levels from /folder/ and
  // would meet secret.txt beside the root.
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/folder/..%2f..%2fsecret.txt",
                             "/../secret.zuv", "/%2E%2E/%2E%2E/etc/passwd"}) {
    SCOPED_TRACE(target);
    HttpResponse response = Fetch(target);
    // Any error status will do, since the refusal may come from different places for different
    // spellings.
    EXPECT_GE(response.status, 400);
    EXPECT_EQ(response.body.find("top secret"), std::string::npos);
  }
}

TEST_F(PagesE2ETest, OversizedHeadersAreRefused) {
  HttpResponse response = Fetch("/tags.zuv", "X-Big: " + std::string(20 * 1024, 'b') + "\r\n");
  EXPECT_EQ(response.status, 431);
  // The server is still there.
  EXPECT_EQ(Fetch("/abort.zuv").body, "before");
}

TEST_F(PagesE2ETest, AdministrationPageChallengesForCredentials) {
  // The site has no such file; the server recognises the address and answers it itself.
  HttpResponse challenge = Fetch("/serveradmin.zuv");
  EXPECT_EQ(challenge.status, 401);
  EXPECT_EQ(challenge.Header("www-authenticate"), "Basic realm=\"/serveradmin.zuv\"");
  EXPECT_NE(challenge.body.find("Not Authorized"), std::string::npos);

  HttpResponse wrong = Fetch("/serveradmin.zuv", "Authorization: " + BasicAuthorization("admin:wrong") + "\r\n");
  EXPECT_EQ(wrong.status, 401);

  const std::string administrator =
      "Authorization: " + BasicAuthorization(std::string("admin:") + kAdminPassword) + "\r\n";
  HttpResponse right = Fetch("/serveradmin.zuv", administrator);
  EXPECT_EQ(right.status, 200);
  // The challenge header accompanies the accepted answer as well.
  EXPECT_EQ(right.Header("www-authenticate"), "Basic realm=\"/serveradmin.zuv\"");

  // The domain page of a domain without its own password takes the server
  // administrator's credentials.
  HttpResponse domain = Fetch("/sub/zuvDomainAdmin.x", administrator);
  EXPECT_EQ(domain.status, 200);
}

TEST_F(PagesE2ETest, UnknownActionIsNotFound) {
  // The query is left out of the message, which names only the path.
  HttpResponse action = Fetch("/Nobody.zuvmodule?name=x");
  EXPECT_EQ(action.status, 404);
  EXPECT_NE(action.body.find("The file \"/Nobody.zuvmodule\" could not be found."), std::string::npos);
}

TEST_F(PagesE2ETest, ModuleAnswersItsActionAndItsTag) {
  // The image server module from the Modules folder writes its own response.
  HttpResponse image = Fetch("/ImageServer.zuvmodule?name=errorBugIcon");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.Header("content-type"), "image/svg+xml");
  EXPECT_EQ(image.body.substr(0, 4), "<svg");
  // The folders do not exist and the case differs: an action is found by the last part of its
  // path, without regard to case.
  HttpResponse nested = Fetch("/sub/folder/imageserver.ZUVMODULE?name=errorNoteIcon");
  EXPECT_EQ(nested.status, 200);
  // The module was found here but does not know the image, so this is a 404 for the image, not for
  // the action.
  HttpResponse unknown = Fetch("/ImageServer.zuvmodule?name=noSuchImage");
  EXPECT_EQ(unknown.status, 404);

  // Its tag is processed inside a page.
  HttpResponse page = Fetch("/image.zuv");
  EXPECT_EQ(page.status, 200);
  // The tag turns into a link to the action tested above, so page and image are served by the same
  // module.
  EXPECT_NE(page.body.find("<p><img src=\"ImageServer.zuvmodule?name=errorBugIcon\""), std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("zuvImageServer"), std::string::npos);
  EXPECT_NE(zuvd_->Output().find("Loaded Module"), std::string::npos) << zuvd_->Output();
}

TEST_F(PagesE2ETest, AccessLogRecordsThePages) {
  // The query makes this line distinct from those that other tests leave in the shared log.
  Fetch("/tags.zuv?logged=1");
  // zuvd writes the line once the response is out; give it a moment.
  std::string log;
  // Polls for at most 50 times 20 ms, one second in all, and leaves as soon as the line is there.
  for (int i = 0; i < 50 && log.find("/tags.zuv?logged=1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = ReadFile(site_->log);
  }
  EXPECT_NE(log.find("\"GET /tags.zuv?logged=1 HTTP/1.1\" 200"), std::string::npos) << log;
}

// A server of its own: first start without a configured password, and a
// shutdown while requests run.
TEST(ZuvdLifecycleE2E, FirstStartShowsPasswordAndStopsCleanlyUnderLoad) {
  TemporaryFolder base;
  const std::string root = base.path() + "/root";
  std::string heavy;
  std::string expected;
  // Each round adds one row and its result: the text stays, zuvDoNotProcess leaves "x" and the
  // unknown tag leaves nothing. The 4000 rows give 44000 bytes, enough work for requests to
  // overlap with the shutdown.
  for (int i = 0; i < 4000; ++i) {
    heavy += "<p>row</p><zuvDoNotProcess>x</zuvDoNotProcess><zuvUnknown>";
    expected += "<p>row</p>x";
  }
  WriteFile(root + "/heavy.zuv", heavy);

  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start({"--root", root, "--listen", "127.0.0.1:0", "--home", base.path() + "/home", "--threads",
                          "4", "--extension", ZUV_EXTENSION_PATH}))
      << zuvd.Output();
  EXPECT_NE(zuvd.Output().find("*** ZUV: The administrator \"admin\" has the initial password \""), std::string::npos);
  EXPECT_NE(zuvd.Output().find("*** ZUV: ZUV 2.1.13 started"), std::string::npos);

  std::atomic<bool> stop{false};
  std::atomic<int> complete{0};
  std::atomic<int> broken{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    // The threads use the locals by reference, so they have to be joined before the test returns.
    clients.emplace_back([&] {
      while (!stop) {
        // A new connection in each round, so that the shutdown meets new arrivals as well as
        // running requests.
        HttpConnection connection(zuvd.port());
        // A refused connection is the expected end once zuvd has stopped listening and is not
        // counted as broken.
        if (!connection.Connected() || !connection.Send(Get("/heavy.zuv"))) break;
        auto response = connection.ReadResponse(10000);
        if (!response) break;  // closed while draining
        // The whole body is compared, so a page cut short by the shutdown counts as broken; a 503
        // counts as neither complete nor broken.
        if (response->status == 200 && response->body == expected) {
          ++complete;
        } else if (response->status != 503) {
          ++broken;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The clients are told to stop only after this call, so requests keep coming throughout the
  // shutdown.
  EXPECT_EQ(zuvd.Stop(SIGTERM, 30000), 0);
  stop = true;
  for (std::thread& client : clients) client.join();
  // Without at least one complete page, the zero broken ones below would prove nothing.
  EXPECT_GT(complete.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_NE(zuvd.Output().find("*** ZUV: ZUV 2.1.13 shutting down"), std::string::npos);
  // The password went to the console only.
  std::string logs;
  for (const auto& entry : fs::directory_iterator(base.path() + "/home/ZUV Files/Logs")) logs += ReadFile(entry.path());
  EXPECT_EQ(logs.find("initial password"), std::string::npos);
}

}  // namespace
}  // namespace zuv
