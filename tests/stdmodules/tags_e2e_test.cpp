// End-to-end tests of the standard tag library: the real zuvd with the real
// zuv.so and every standard module in the home's "ZUV Files/Modules",
// spoken to over HTTP on loopback. Most cases are a table of page text →
// expected body.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "tests/host/http_test_client.h"
#include "tests/stdmodules/tag_site.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::HttpResponse;
using testing::TagSite;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// The region /odbc/ names an ODBC data source for the database tags.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\tloggingLevels=\"Note Warning Error Failure\"\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/odbc/\">\n"
    "\t\t\t\t\t<module name=\"TagDatabase.so\">\n"
    "\t\t\t\t\t\t<privatePreferences>\n"
    "\t\t\t\t\t\t\todbcDataSource=\"zuv-no-such-data-source\"\n"
    "\t\t\t\t\t\t\todbcUser=\"nobody\"\n"
    "\t\t\t\t\t\t</privatePreferences>\n"
    "\t\t\t\t\t</module>\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/capped/\">\n"
    "\t\t\t\t\t<module name=\"TagSessions.so\">\n"
    "\t\t\t\t\t\t<privatePreferences>\n"
    "\t\t\t\t\t\t\tmaxSessionRecords=\"2\"\n"
    "\t\t\t\t\t\t</privatePreferences>\n"
    "\t\t\t\t\t</module>\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// One zuvd process and one web root serve the whole suite: SetUpTestSuite builds them before the
// first test and TearDownTestSuite ends them after the last. Pages, databases and sessions that a
// test leaves behind are therefore there for the tests after it, so new tests need paths and
// database names of their own.
class TagsE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These preferences replace TagSite's default ones, which name no regions; the /odbc/ and
    // /capped/ pages of later tests depend on them.
    site_ = new TagSite(kPreferences);
    site_->AddPage("/inc/head.html", "<h1><zuvGet scope=\"query\" name=\"t\" default=\"home\"></h1>");
    site_->AddPage("/inc/self.zuv", "x<zuvIncludeFile file=\"self.zuv\">");
    site_->AddPage("/inc/first.zuv", "<zuvIncludeFile file=\"first.zuv\">");
    // The nested include is relative to the folder of part.txt, not of the page that includes it:
    // from /inc/sub/ the path ../leaf.txt is /inc/leaf.txt. Taken from a page in /cases/ it would
    // be /leaf.txt, which does not exist, so the result "part[leaf]" proves which folder counts.
    site_->AddPage("/inc/sub/part.txt", "part[<zuvIncludeFile file=\"../leaf.txt\">]");
    site_->AddPage("/inc/leaf.txt", "leaf");
    site_->AddPage("/inc/up.zuv", "<zuvIncludeFile file=\"../../outside.txt\">");
    // This file lies beside the web root, not in it. Its text is the marker the include tests look
    // for: a body holding it means an include left the root.
    WriteFile(site_->base.path() + "/outside.txt", "SECRET");
    // Both links lie inside the root and lead out of it, one straight to the file and one to the
    // folder that holds it. A check of the path's text alone would let them through, since neither
    // path needs any dots.
    fs::create_symlink(site_->base.path() + "/outside.txt", site_->root + "/inc/link.txt");
    fs::create_symlink(site_->base.path(), site_->root + "/inc/linkdir");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. An include
    // that opened it like a plain file would hang the request instead of failing.
    mkfifo((site_->root + "/inc/pipe.txt").c_str(), 0644);
    fs::create_directories(site_->root + "/inc/dir");
    zuvd_ = new ZuvdProcess();
    // A failed ASSERT only leaves this function, with zuvd_ set but the server not up. That is why
    // SetUp and TearDownTestSuite look at the port again.
    ASSERT_TRUE(zuvd_->Start(site_->Arguments())) << zuvd_->Output();
  }
  static void TearDownTestSuite() {
    // The server is stopped only if it came up, and its exit code counts: a zuvd that crashes or
    // ends badly on shutdown fails the suite even when every page was right.
    if (zuvd_ != nullptr && zuvd_->port() != 0) {
      EXPECT_EQ(zuvd_->Stop(), 0) << zuvd_->Output();
    }
    // The process object goes before the site, because the server was started on the site's
    // folders.
    delete zuvd_;
    delete site_;
    zuvd_ = nullptr;
    site_ = nullptr;
  }
  // Port 0 stands for a server that did not start. A fatal failure in SetUp keeps the test body
  // from running, so each test reports this one cause rather than a row of failed requests.
  void SetUp() override { ASSERT_NE(zuvd_->port(), 0); }

  // A failed exchange is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value. The caller then gets an empty response and goes on, so its own checks usually
  // fail too; the first failure names the target.
  static HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    auto response = Exchange(zuvd_->port(), Get(target, headers));
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }
  // The body goes out as given, so callers must percent-encode it themselves; Content-Length is
  // its size in bytes. Extra headers are put in the middle of the header block, so each must end
  // with its own CRLF.
  static HttpResponse Post(const std::string& target, const std::string& body, const std::string& headers = "") {
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: test.local\r\n" + headers +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    auto response = Exchange(zuvd_->port(), request);
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }
  // Writes the page under a fresh name and fetches it with the query.
  static HttpResponse Page(const std::string& text, const std::string& query = "",
                           const std::string& headers = "") {
    // The counter never repeats within a run, so no request can be answered from an earlier case's
    // text: the first page is /cases/1.zuv, the next /cases/2.zuv. Since all of them lie one
    // folder below the root, relative includes in the tests begin with ../ to reach /inc/.
    static int counter = 0;
    std::string path = "/cases/" + std::to_string(++counter) + ".zuv";
    site_->AddPage(path, text);
    // The query is appended without any encoding and without its question mark in the argument; an
    // empty one leaves the question mark out.
    return Fetch(path + (query.empty() ? "" : "?" + query), headers);
  }

  // These are static because the suite's set-up runs before any fixture object exists, while gtest
  // makes a new fixture object for each test.
  static TagSite* site_;
  static ZuvdProcess* zuvd_;
};

TagSite* TagsE2ETest::site_ = nullptr;
ZuvdProcess* TagsE2ETest::zuvd_ = nullptr;

struct PageCase {
  const char* page;
  const char* query;
  const char* expected;
};

// The page function comes in as a pointer because Page is protected and this function is no
// member; the tests derive from the fixture and may name it. Default arguments do not pass through
// a function pointer, hence the explicit empty headers below.
void ExpectPages(const std::vector<PageCase>& cases,
                 HttpResponse (*page)(const std::string&, const std::string&, const std::string&)) {
  for (const PageCase& c : cases) {
    HttpResponse response = page(c.page, c.query, "");
    EXPECT_EQ(response.status, 200) << c.page;
    // The whole body must match, so stray white space or a leftover tag fails the case. The
    // message shows page and query, as the cases have no names.
    EXPECT_EQ(response.body, c.expected) << "page: " << c.page << "\nquery: " << c.query;
  }
}

// A page whose tag fails shows the error page: its body holds the
// explanation.
void ExpectTagError(const HttpResponse& response, const std::string& explanationPart, const std::string& page) {
  // Only the body is looked at, not the status, because a failed tag's page can still arrive with
  // status 200. The part must be written as it stands in the HTML, which is why many cases below
  // spell quotes as &quot;.
  EXPECT_NE(response.body.find(explanationPart), std::string::npos)
      << "page: " << page << "\nbody: " << response.body;
}

// Without an encode attribute a value is written HTML-encoded. An empty value counts as missing,
// so "e=" gives the default "d", and a missing one without a default gives nothing. Scope and name
// match in any case. Indexes count from 1: for x=1&y=2, index 2 is the value 2 with the name y,
// and index 3 falls back to its default.
TEST_F(TagsE2ETest, ValuesAndEncodings) {
  // The nested cases show that a value is encoded once, where it is read. With q=%3C the inner
  // zuvGet turns < into &lt;, zuvSet stores "a&lt;b", and encode="none" writes that unchanged; a
  // second HTML encoding would give &amp;lt;. A tag in braces as an attribute's value gets quotes
  // around its output: q=1%262 is decoded to 1&2, encoded for a URL as 1%262, and arrives as
  // href="1%262".
  ExpectPages(
      {
          {"[<zuvGet scope=\"query\" name=\"a\">]", "a=1&b=2", "[1]"},
          {"[<zuvGet scope=\"QUERY\" name=\"A\">]", "a=x", "[x]"},
          {"[<zuvGet scope=\"query\" name=\"missing\" default=\"none\">]", "a=1", "[none]"},
          {"[<zuvGet scope=\"query\" name=\"e\" default=\"d\">]", "e=", "[d]"},
          {"[<zuvGet scope=\"query\" name=\"missing\">]", "", "[]"},
          {"[<zuvGet scope=\"query\" name=\"q\">]", "q=%3Cb%3E%26%22%27", "[&lt;b&gt;&amp;&quot;&#39;]"},
          {"[<zuvGet scope=\"query\" name=\"q\" encode=\"url\">]", "q=a%20b%2F%3C", "[a%20b%2F%3C]"},
          {"[<zuvGet scope=\"query\" name=\"q\" encode=\"js\">]", "q=%22%27%3C%5C%0A", "[\\\"\\'\\u003C\\\\\\n]"},
          {"[<zuvGet scope=\"query\" name=\"q\" encode=\"attr\">]", "q=a%20b%3Dc", "[a&#32;b&#61;c]"},
          {"<zuvSet name=\"v\" value=\"<b>\">[<zuvGet scope=\"page\" name=\"v\" encode=\"none\">]", "", "[<b>]"},
          {"<zuvSet name=\"v\" value=\"<b>\">[<zuvGet scope=\"page\" name=\"v\">]", "", "[&lt;b&gt;]"},
          {"<zuvSet name=\"v\">a<zuvGet scope=\"query\" name=\"q\">b</zuvSet>[<zuvGet scope=\"page\" name=\"v\" "
           "encode=\"none\">]",
           "q=%3C", "[a&lt;b]"},
          {"<zuvSet name=\"v\" value={zuvGet scope=\"query\" name=\"q\"}>[<zuvGet scope=\"page\" name=\"v\" "
           "encode=\"none\">]",
           "q=%22x%22", "[&quot;x&quot;]"},
          {"[<zuvEncode encode=\"url\" value=\"a b&c\">]", "", "[a%20b%26c]"},
          {"[<zuvEncode><i>x</i></zuvEncode>]", "", "[&lt;i&gt;x&lt;/i&gt;]"},
          {"<a href={zuvGet scope=\"query\" name=\"q\" encode=\"url\"}>", "q=1%262", "<a href=\"1%262\">"},
          {"<a title={zuvGet scope=\"query\" name=\"q\"}>", "q=%22%3E", "<a title=\"&quot;&gt;\">"},
          {"[<zuvGet scope=\"server\" name=\"REQUEST_METHOD\">]", "", "[GET]"},
          {"[<zuvGet scope=\"query\" index=\"2\">|<zuvGet scope=\"query\" index=\"2\" part=\"name\">|"
           "<zuvGet scope=\"query\" index=\"3\" default=\"-\">]",
           "x=1&y=2", "[2|y|-]"},
          {"[<zuvGet scope=\"header\" name=\"Host\">]", "", "[test.local]"},
      },
      &TagsE2ETest::Page);
}

// A value the client sent never becomes tags: the engine scans the output
// again, so it must arrive there inert.
TEST_F(TagsE2ETest, ClientValuesStayText) {
  ExpectPages(
      {
          {"[<zuvGet scope=\"query\" name=\"q\">]after", "q=%3CzuvStop%3E", "[&lt;zuvStop&gt;]after"},
          {"[<zuvGet scope=\"query\" name=\"q\">]", "q=%7BzuvGet%20scope%3D%22page%22%7D",
           "[&#123;zuvGet scope=&quot;page&quot;&#125;]"},
          {"[<zuvGet scope=\"query\" name=\"q\" encode=\"url\">]", "q=%3CzuvAbort%3E", "[%3CzuvAbort%3E]"},
          {"[<zuvGet scope=\"query\" name=\"q\" encode=\"js\">]", "q=%3CzuvAbort%3E%7B", "[\\u003CzuvAbort\\u003E\\u007B]"},
          {"[<zuvGet scope=\"query\" name=\"q\">]", "q=a%01b", "[a&#xFFFD;b]"},
      },
      &TagsE2ETest::Page);
  // These scopes refuse encode="none" outright, while the page scope allows it, as its values were
  // put there by the page. The query really holds <zuvStop> under the name asked for, so in the
  // query scope a missing refusal would bring the tag into the body.
  for (const char* scope : {"query", "form", "cookie", "server", "header"}) {
    std::string page = std::string("<zuvGet scope=\"") + scope + "\" name=\"Accept\" encode=\"none\">";
    HttpResponse response = Page(page, "Accept=%3CzuvStop%3E");
    ExpectTagError(response, "encode=\"none\"", page);
    EXPECT_EQ(response.body.find("<zuvStop>"), std::string::npos);
  }
}

TEST_F(TagsE2ETest, ValueTagErrors) {
  struct ErrorCase {
    const char* page;
    const char* explanation;
  };
  // Attribute values quoted in an explanation are encoded themselves, hence
  // scope=&quot;moon&quot;. Names that begin with "zuv:" can be neither read nor set by a page. A
  // virtual path must begin with a slash, and a folder gets the same answer as a file that does
  // not exist.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"<zuvGet name=\"a\">", "The zuvGet tag has no scope attribute."},
           {"<zuvGet scope=\"query\">", "The zuvGet tag has no name attribute."},
           {"<zuvGet scope=\"moon\" name=\"a\">", "scope=&quot;moon&quot;"},
           {"<zuvGet scope=\"query\" name=\"a\" encode=\"rot13\">", "encode=&quot;rot13&quot;"},
           {"<zuvGet scope=\"header\" name=\"X-Secret\">", "X-Secret"},
           {"<zuvGet scope=\"page\" name=\"zuv:include.stack\">", "reserved"},
           {"<zuvSet value=\"1\">", "The zuvSet tag has no name attribute."},
           {"<zuvSet name=\"zuv:x\" value=\"1\">", "reserved"},
           {"<zuvIncludeFile>", "exactly one of the attributes virtual and file"},
           {"<zuvIncludeFile virtual=\"inc/leaf.txt\">", "does not fit its attribute"},
           {"<zuvIncludeFile virtual=\"/inc/none.txt\">", "cannot be found"},
           {"<zuvIncludeFile virtual=\"/inc/dir\">", "cannot be found"},
       }) {
    ExpectTagError(Page(c.page), c.explanation, c.page);
  }
}

TEST_F(TagsE2ETest, IncludesProcessTheTextInPlace) {
  // An included text is run as part of the page: head.html reads the page's own query, so t=Hi
  // gives Hi and no query gives its default. Including it twice side by side is no recursion and
  // works both times.
  ExpectPages(
      {
          {"a<zuvIncludeFile virtual=\"/inc/head.html\">b", "t=Hi", "a<h1>Hi</h1>b"},
          {"<zuvIncludeFile virtual=\"/inc/head.html\"><zuvIncludeFile virtual=\"/inc/head.html\">", "",
           "<h1>home</h1><h1>home</h1>"},
          {"<zuvIncludeFile file=\"../inc/sub/part.txt\">", "", "part[leaf]"},
          {"<zuvIncludeFile virtual=\"/inc/sub/part.txt\">", "", "part[leaf]"},
      },
      &TagsE2ETest::Page);
}

TEST_F(TagsE2ETest, IncludesStayInsideTheWebRoot) {
  for (const char* page : {"<zuvIncludeFile file=\"../../outside.txt\">", "<zuvIncludeFile virtual=\"/../outside.txt\">",
                           "<zuvIncludeFile virtual=\"/inc/link.txt\">", "<zuvIncludeFile file=\"../inc/link.txt\">"}) {
    HttpResponse response = Page(page);
    EXPECT_EQ(response.body.find("SECRET"), std::string::npos) << page;
    ExpectTagError(response, "cannot be found or you are not authorized to access it", page);
  }
  // A FIFO in the web root is no file to include: the page answers at once.
  HttpResponse pipe = Page("<zuvIncludeFile virtual=\"/inc/pipe.txt\">");
  ExpectTagError(pipe, "cannot be found or you are not authorized to access it", "pipe");
  // Here the climb starts in a file fetched by its own URL from /inc/, also one folder below the
  // root, so the same two steps up would reach the file.
  HttpResponse nested = Fetch("/inc/up.zuv");
  EXPECT_EQ(nested.body.find("SECRET"), std::string::npos);

  // A path a visitor sends: decoded dots, encoded dots, backslashes, a
  // second slash for an absolute path, the folder link out of the root.
  const std::string visitor = "<zuvIncludeFile virtual={zuvGet scope=\"query\" name=\"p\"}>";
  // Each query is decoded once before the tag sees it. The third case therefore arrives as
  // /%2e%2e/outside.txt and would leave the root only if the path were decoded a second time.
  for (const std::string& query : std::vector<std::string>{
           "p=%2F..%2Foutside.txt", "p=%2Finc%2F..%2F..%2Foutside.txt", "p=%2F%252e%252e%2Foutside.txt",
           "p=%2Finc%5C..%5C..%5Coutside.txt", "p=%2F" + site_->base.path() + "%2Foutside.txt",
           "p=%2Finc%2Flinkdir%2Foutside.txt", "p=%2Finc%2Flink.txt"}) {
    HttpResponse response = Page(visitor, query);
    EXPECT_EQ(response.body.find("SECRET"), std::string::npos) << query;
    ExpectTagError(response, "cannot be found or you are not authorized to access it", query);
  }
}

TEST_F(TagsE2ETest, AFileThatIncludesItselfEndsInTheRecursionError) {
  // self.zuv writes an x on every round and first.zuv writes nothing before its include, so the
  // limit has to work with and without output in between. The error page comes with status 200.
  for (const char* path : {"/inc/self.zuv", "/inc/first.zuv"}) {
    HttpResponse response = Fetch(path);
    EXPECT_EQ(response.status, 200) << path;
    ExpectTagError(response, "The code being processed led to an infinite loop condition.", path);
  }
  // The server is still there.
  EXPECT_EQ(Page("<zuvIncludeFile virtual=\"/inc/leaf.txt\">").body, "leaf");
}

TEST_F(TagsE2ETest, Conditions) {
  // Two numbers are compared as numbers, anything else as text: 10 is greater than 9, but "10x"
  // sorts before "9" because 1 comes before 9. Without a comparison the test is whether the value
  // is non-empty, and not="yes" turns the result round. In the case with zuvAbort the tag stands
  // in the branch not taken; if it ran, "kept!" would not come out whole.
  ExpectPages(
      {
          {"<zuvIf value=\"a\" eq=\"a\">yes<zuvElse>no</zuvIf>", "", "yes"},
          {"<zuvIf value=\"a\" eq=\"b\">yes<zuvElse>no</zuvIf>", "", "no"},
          {"<zuvIf value=\"a\" ne=\"b\">yes</zuvIf>", "", "yes"},
          {"<zuvIf value=\"10\" gt=\"9\">num</zuvIf>|<zuvIf value=\"10x\" gt=\"9\">num<zuvElse>text</zuvIf>", "",
           "num|text"},
          {"<zuvIf value=\"2\" le=\"2.0\">le</zuvIf><zuvIf value=\"1\" lt=\"1\">lt</zuvIf>"
           "<zuvIf value=\"b\" ge=\"a\">ge</zuvIf>",
           "", "lege"},
          {"<zuvIf value=\"haystack\" contains=\"st\">found</zuvIf>", "", "found"},
          {"<zuvIf value=\"\" empty=\"yes\">empty</zuvIf><zuvIf value=\"x\">set</zuvIf><zuvIf value=\"\">no</zuvIf>",
           "", "emptyset"},
          {"<zuvIf value=\"a\" eq=\"a\" not=\"yes\">yes<zuvElse>no</zuvIf>", "", "no"},
          {"<zuvIf scope=\"query\" index=\"2\" part=\"name\" eq=\"b\">second is b</zuvIf>", "a=1&b=2", "second is b"},
          {"<zuvIf scope=\"query\" name=\"x\" empty=\"no\">x<zuvElse>no x</zuvIf>", "", "no x"},
          {"<zuvIf scope=\"query\" name=\"n\" eq=\"1\">one<zuvElseIf scope=\"query\" name=\"n\" eq=\"2\">two"
           "<zuvElseIf value={zuvGet scope=\"query\" name=\"n\"} eq=\"3\">three<zuvElse>many</zuvIf>",
           "n=2", "two"},
          {"<zuvIf scope=\"query\" name=\"n\" eq=\"1\">one<zuvElseIf scope=\"query\" name=\"n\" eq=\"2\">two"
           "<zuvElseIf value={zuvGet scope=\"query\" name=\"n\"} eq=\"3\">three<zuvElse>many</zuvIf>",
           "n=3", "three"},
          {"<zuvIf scope=\"query\" name=\"n\" eq=\"1\">one<zuvElseIf scope=\"query\" name=\"n\" eq=\"2\">two"
           "<zuvElse>many</zuvIf>",
           "n=7", "many"},
          // Nested conditions keep their own branches.
          {"<zuvIf value=\"1\"><zuvIf value=\"\">a<zuvElse>b</zuvIf>c<zuvElse>d</zuvIf>", "", "bc"},
          {"<zuvIf value=\"\"><zuvIf value=\"1\">a<zuvElse>b</zuvIf>c<zuvElse>d<zuvIf value=\"1\">e</zuvIf></zuvIf>",
           "", "de"},
          // Only the branch taken is processed.
          {"<zuvIf value=\"1\">kept<zuvElse><zuvAbort></zuvIf>!", "", "kept!"},
          {"<zuvSwitch value={zuvGet scope=\"query\" name=\"c\"}><zuvCase value=\"r\">red<zuvCase value=\"g\">green"
           "<zuvDefault>other</zuvSwitch>",
           "c=g", "green"},
          {"<zuvSwitch value=\"x\"><zuvCase value=\"r\">red<zuvDefault>other</zuvSwitch>", "", "other"},
          {"<zuvSwitch value=\"x\"><zuvCase value=\"r\">red</zuvSwitch>|", "", "|"},
      },
      &TagsE2ETest::Page);
}

TEST_F(TagsE2ETest, Loops) {
  // The end of a range belongs to it, so 10 to 4 by -3 gives 10,7,4. Empty list items are kept and
  // counted: "a;b;;c" has four, the third empty. With over="query" the item is a position, not a
  // name, so a query with a twice shows both values, 1 and 3, where a lookup by name could not
  // tell them apart.
  ExpectPages(
      {
          {"<zuvLoop count=\"3\">[<zuvGet scope=\"page\" name=\"item\">]</zuvLoop>", "", "[1][2][3]"},
          {"<zuvLoop count=\"0\">x</zuvLoop>.", "", "."},
          {"<zuvLoop from=\"10\" to=\"4\" step=\"-3\" item=\"n\"><zuvGet scope=\"page\" name=\"n\">,</zuvLoop>",
           "", "10,7,4,"},
          {"<zuvLoop from=\"1\" to=\"3\"><zuvGet scope=\"page\" name=\"item\"></zuvLoop>", "", "123"},
          {"<zuvLoop list=\"a;b;;c\" separator=\";\" index=\"i\"><zuvGet scope=\"page\" name=\"i\">="
           "<zuvGet scope=\"page\" name=\"item\">|</zuvLoop>",
           "", "1=a|2=b|3=|4=c|"},
          {"<zuvLoop list={zuvGet scope=\"query\" name=\"l\"}>(<zuvGet scope=\"page\" name=\"item\" "
           "encode=\"none\">)</zuvLoop>",
           "l=%3Cb%3E,x", "(&lt;b&gt;)(x)"},
          {"<zuvLoop over=\"query\"><zuvGet scope=\"query\" index={zuvGet scope=\"page\" name=\"item\"} part=\"name\">="
           "<zuvGet scope=\"query\" index={zuvGet scope=\"page\" name=\"item\"}>|</zuvLoop>",
           "a=1&b=%3C%22&a=3", "a=1|b=&lt;&quot;|a=3|"},
          {"<zuvLoop over=\"form\">x</zuvLoop>|", "", "|"},
          {"<zuvLoop count=\"2\" item=\"i\"><zuvLoop count=\"2\" item=\"j\"><zuvGet scope=\"page\" name=\"i\">"
           "<zuvGet scope=\"page\" name=\"j\">|</zuvLoop></zuvLoop>",
           "", "11|12|21|22|"},
          {"<zuvLoop count=\"3\"><zuvIf value={zuvGet scope=\"page\" name=\"item\"} eq=\"2\">two<zuvElse>"
           "<zuvGet scope=\"page\" name=\"item\"></zuvIf></zuvLoop>",
           "", "1two3"},
      },
      &TagsE2ETest::Page);
}

TEST_F(TagsE2ETest, ControlTagErrors) {
  struct ErrorCase {
    const char* page;
    const char* explanation;
  };
  // The limit of 10000 rounds holds for counts and for ranges alike; 10001 is the first count
  // refused. A zuvIf takes one comparison, a zuvLoop one source of items, and a zuvCase a literal
  // value, not the output of another tag. Text before a failing tag does not hide the error, as
  // the stray zuvElse after "a" shows.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"<zuvIf>x</zuvIf>", "neither a value nor a scope attribute"},
           {"<zuvIf value=\"1\" eq=\"1\" ne=\"2\">x</zuvIf>", "it takes one"},
           {"<zuvIf value=\"1\" empty=\"maybe\">x</zuvIf>", "empty=&quot;maybe&quot;"},
           {"<zuvIf value=\"1\">a<zuvElse>b<zuvElseIf value=\"1\">c</zuvIf>", "after its zuvElse"},
           {"<zuvIf value=\"1\">x", "missing its required closing tag"},
           {"a<zuvElse>b", "The zuvElse tag stands outside a zuvIf tag."},
           {"<zuvLoop count=\"10001\">x</zuvLoop>", "at most 10000 are allowed"},
           {"<zuvLoop from=\"1\" to=\"100000000\">x</zuvLoop>", "at most 10000 are allowed"},
           {"<zuvLoop count=\"many\">x</zuvLoop>", "not a whole number"},
           {"<zuvLoop count=\"2\" list=\"a\">x</zuvLoop>", "exactly one of count"},
           {"<zuvLoop over=\"cookies\">x</zuvLoop>", "over=&quot;cookies&quot;"},
           {"<zuvLoop over=\"query\" count=\"2\">x</zuvLoop>", "has over with count"},
           {"<zuvGet scope=\"query\" index=\"0\">", "the index counts from 1"},
           {"<zuvGet scope=\"page\" index=\"1\">", "index with a scope other than query or form"},
           {"<zuvLoop from=\"1\" to=\"3\" step=\"0\">x</zuvLoop>", "step=&quot;0&quot;"},
           {"<zuvLoop count=\"2\" item=\"zuv:include.stack\">x</zuvLoop>", "cannot be set"},
           {"<zuvSwitch value=\"a\"><zuvCase value={zuvGet scope=\"query\" name=\"a\"}>x</zuvSwitch>",
            "literal value"},
       }) {
    ExpectTagError(Page(c.page), c.explanation, c.page);
  }
  // A loop whose output would pass 16 MiB fails instead of growing the page.
  std::string big(4000, 'x');
  // 5000 rounds are within the limit of 10000, so only the size can stop this loop: 5000 times
  // 4000 characters are 20,000,000 bytes, and 16 MiB are 16,777,216, passed in round 4195.
  ExpectTagError(Page("<zuvLoop count=\"5000\">" + big + "</zuvLoop>"), "would write more than 16 MiB", "big loop");
}

TEST_F(TagsE2ETest, ResponseTags) {
  HttpResponse redirect = Page("<zuvRedirect url=\"/thanks.zuv?a=1\">moved");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("location"), "/thanks.zuv?a=1");

  HttpResponse header = Page("<zuvHeader name=\"Cache-Control\" value=\"no-store\">x");
  EXPECT_EQ(header.Header("cache-control"), "no-store");
  EXPECT_EQ(header.body, "x");

  HttpResponse status = Page("<zuvStatus code=\"404\">x");
  EXPECT_EQ(status.status, 404);

  HttpResponse cookie = Page("<zuvCookie name=\"theme\" value=\"dark blue;\" max-age=\"60\">");
  // The space and the semicolon of the value become %20 and %3B, since a bare semicolon would end
  // the value and begin an attribute. Path, HttpOnly and SameSite=Lax are there without being
  // asked for; the next case turns HttpOnly off and replaces the other two.
  EXPECT_EQ(cookie.Header("set-cookie"), "theme=dark%20blue%3B; Path=/; Max-Age=60; HttpOnly; SameSite=Lax");
  HttpResponse strict = Page("<zuvCookie name=\"a\" value=\"1\" path=\"/app\" httponly=\"no\" secure=\"yes\" "
                             "samesite=\"strict\">");
  EXPECT_EQ(strict.Header("set-cookie"), "a=1; Path=/app; Secure; SameSite=Strict");

  struct ErrorCase {
    const char* page;
    const char* explanation;
  };
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"<zuvRedirect>", "The zuvRedirect tag has no url attribute."},
           {"<zuvHeader name=\"X-A\" value={zuvGet scope=\"query\" name=\"v\"}>", "line break"},
           {"<zuvHeader name=\"X A\" value=\"1\">", "not a header name"},
           {"<zuvStatus code=\"500\">", "200, 302, 401 or 404"},
           {"<zuvCookie name=\"a=b\" value=\"1\">", "not a cookie name"},
           {"<zuvCookie name=\"a\" max-age=\"soon\">", "not a number of seconds"},
           {"<zuvCookie name=\"a\" samesite=\"None\">", "without secure"},
           {"<zuvCookie name=\"a\" path=\"x\">", "begins with /"},
       }) {
    // The same query goes with every case, though only the zuvHeader case reads it: v is decoded
    // to "a", a line break and "X-Injected: 1". The other cases fail on their own attributes.
    HttpResponse response = Page(c.page, "v=a%0D%0AX-Injected:%201");
    ExpectTagError(response, c.explanation, c.page);
    EXPECT_EQ(response.Header("x-injected"), "") << c.page;
  }
}

// A redirect built from a visitor's value stays on this site: another host
// (also written as "//host", "/\\host" or with credentials before it) and
// other schemes are refused unless the author writes external="yes"; the
// request's own host is this site.
TEST_F(TagsE2ETest, RedirectsStayOnThisSiteUnlessTheAuthorSaysOtherwise) {
  const std::string page = "<zuvRedirect url={zuvGet scope=\"query\" name=\"next\"}>moved";
  const std::string self = "test.local";  // the Host the test client sends
  struct RedirectCase {
    std::string query;
    std::string location;  // empty: refused
  };
  for (const RedirectCase& c : std::vector<RedirectCase>{
           {"next=/thanks.zuv", "/thanks.zuv"},
           {"next=thanks.zuv%3Fa%3D1", "thanks.zuv?a=1"},
           {"next=http%3A%2F%2F" + self + "%2Fok", "http://" + self + "/ok"},
           {"next=https%3A%2F%2Fevil.example%2F", ""},
           {"next=HTTP%3A%2F%2Fevil.example", ""},
           {"next=%2F%2Fevil.example%2F", ""},
           {"next=%2F%5Cevil.example%2F", ""},
           {"next=%20%2F%2Fevil.example", ""},
           {"next=http%3A%2F%5Cevil.example", ""},
           {"next=http%3A%2F%2F" + self + "%40evil.example%2F", ""},
           {"next=javascript%3Aalert(1)", ""},
       }) {
    HttpResponse response = Page(page, c.query);
    // A refusal needs both checks: no Location header may be left in the response, and the page
    // must show the error instead of going on as if nothing had happened.
    if (c.location.empty()) {
      EXPECT_EQ(response.Header("location"), "") << c.query;
      ExpectTagError(response, "The zuvRedirect tag's url", c.query);
    } else {
      EXPECT_EQ(response.status, 302) << c.query;
      EXPECT_EQ(response.Header("location"), c.location) << c.query;
    }
  }
  HttpResponse external = Page("<zuvRedirect url=\"https://example.com/x\" external=\"yes\">");
  EXPECT_EQ(external.status, 302);
  EXPECT_EQ(external.Header("location"), "https://example.com/x");
  // external="yes" opens other hosts but not other schemes, so an ftp URL is refused even then.
  HttpResponse scheme = Page("<zuvRedirect url=\"ftp://example.com/x\" external=\"yes\">");
  EXPECT_EQ(scheme.Header("location"), "");
  ExpectTagError(scheme, "has the scheme", "ftp");
}

// zuvHeader leaves the Location to zuvRedirect and says so when the server
// refuses a header that frames the response, instead of dropping it.
TEST_F(TagsE2ETest, HeadersTheTagCannotSetFailThePage) {
  // The name is given in lower case on purpose: header names are the same in any case, so the
  // refusal must not depend on the spelling.
  HttpResponse location = Page("<zuvHeader name=\"location\" value=\"//evil.example\">x");
  EXPECT_EQ(location.Header("location"), "");
  ExpectTagError(location, "cannot set the Location header", "location");
  for (const char* name : {"Content-Length", "Transfer-Encoding", "Connection"}) {
    HttpResponse framing = Page(std::string("<zuvHeader name=\"") + name + "\" value=\"5\">x");
    // The body must not be the bare "x", which is what a page would show if the header were
    // silently dropped.
    EXPECT_NE(framing.body, "x") << name;
    ExpectTagError(framing, std::string("cannot set the header \"") + name, name);
  }
}

// A client value with a line break in it adds no header line through any
// response tag: the cookie value is written as %XX, the others fail the
// page, and no header of the client's making reaches the response.
TEST_F(TagsE2ETest, ClientValuesAddNoHeaderLines) {
  // Decoded, v holds two line breaks, followed by an X-Injected line and a Set-Cookie line. Either
  // one appearing as a header of the response would mean that the value had split the header
  // block.
  const std::string query = "v=a%0D%0AX-Injected:%201%0D%0ASet-Cookie:%20planted=1";
  HttpResponse cookie = Page("<zuvCookie name=\"c\" value={zuvGet scope=\"query\" name=\"v\"}>x", query);
  // In the cookie value the CR, LF and space are written as %0D, %0A and %20, while colon and
  // equals sign stay as they are. The whole text therefore remains one value on one line.
  EXPECT_EQ(cookie.Header("set-cookie"),
            "c=a%0D%0AX-Injected:%201%0D%0ASet-Cookie:%20planted=1; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(cookie.Header("x-injected"), "");
  for (const char* page : {
           "<zuvCookie name=\"c\" value=\"1\" path={zuvGet scope=\"query\" name=\"v\"}>x",
           "<zuvRedirect url={zuvGet scope=\"query\" name=\"v\"}>x",
           "<zuvStatus code=\"404\" reason={zuvGet scope=\"query\" name=\"v\"}>x",
           "<zuvHeader name=\"X-A\" value={zuvGet scope=\"query\" name=\"v\"}>x",
       }) {
    HttpResponse response = Page(page, query);
    EXPECT_EQ(response.Header("x-injected"), "") << page;
    EXPECT_EQ(response.Header("set-cookie"), "") << page;
    EXPECT_EQ(response.Header("location"), "") << page;
    // The four pages fail in different tags with different texts, so only the beginning common to
    // their messages is looked for.
    ExpectTagError(response, "The zuv", page);
  }
}

TEST_F(TagsE2ETest, Dates) {
  // A given time is UTC and the zone shifts it: 19:05:09 with -5 is 14:05:09, 13:30 with 5.5 is
  // 19:00, and 23:30 on 29 February 2000 with 1 is already 1 March. A bare number counts seconds
  // from 1970. [#DW] counts Sunday as 1, so a Wednesday is 4; [DY] is the day of the year, 31 + 28
  // + 7 = 66. An unknown code such as [x] stays as written.
  ExpectPages(
      {
          {"<zuvDate time=\"2001-03-07 19:05:09\" zone=\"-5\" format=\"header\">", "",
           "Wed, 07 Mar 2001 14:05:09 -0500"},
          {"<zuvDate time=\"2001-03-07\" zone=\"0\" format=\"long\">", "", "Wednesday, March 7, 2001"},
          {"<zuvDate time=\"2001-03-07 00:30\" zone=\"0\" format=\"[h]:[0m] [AMPM]|[0h]|[#DW]|[DY]|[0DY]|[WY]|[YY]\">",
           "", "12:30 AM|12|4|66|066|10|01"},
          {"<zuvDate time=\"2001-03-07 13:30:00\" zone=\"5.5\" format=\"[hh]:[0m] [h] [AMPM] [GMTo] [x] [M]/[D]\">",
           "", "19:00 7 PM +0530 [x] 3/7"},
          {"<zuvDate time=\"0\" zone=\"0\">", "", "1970-01-01 00:00:00"},
          {"<zuvDate time=\"2000-02-29 23:30:00\" zone=\"1\" format=\"date\">", "", "3/01/2000"},
      },
      &TagsE2ETest::Page);
  // Without a time attribute the tag uses the current time, so the test can only ask for a lower
  // bound.
  HttpResponse now = Page("<zuvDate format=\"[YYYY]\">");
  EXPECT_GE(std::stoi(now.body), 2024);
  // 2001-02-30 has the right form but is no day; it must be refused, not carried over into March.
  for (const char* page : {"<zuvDate zone=\"east\">", "<zuvDate time=\"2001-02-30\">", "<zuvDate time=\"soon\">"}) {
    ExpectTagError(Page(page), "zuvDate tag has", page);
  }
}

TEST_F(TagsE2ETest, DatabaseTags) {
  // The steps of this test build on each other and must keep their order. The list is asked for
  // first, while "notes" has no records, and the IDs 1 and 2 expected later rely on these two adds
  // being the first. No other test uses "notes" or "pages".
  const std::string list =
      "<zuvDBQuery database=\"notes\">[<zuvDBField name=\"ZUVIDFIELD\">:<zuvDBField name=\"name\">:"
      "<zuvDBField name=\"msg\">]<zuvDBNoRecords>none</zuvDBQuery>";
  EXPECT_EQ(Page(list).body, "none");
  site_->AddPage("/db/add.zuv", "<zuvDBAdd database=\"notes\" fields=\"name,msg\">added");
  EXPECT_EQ(Post("/db/add.zuv", "name=Ann&msg=%3Cb%3Ehi%3C%2Fb%3E").body, "added");
  EXPECT_EQ(Post("/db/add.zuv", "name=Bob&msg=%7BzuvStop%7D").body, "added");
  // The values the form sent are encoded when zuvDBField writes them, braces included, so a stored
  // {zuvStop} is shown as text and does not run.
  EXPECT_EQ(Page(list).body, "[1:Ann:&lt;b&gt;hi&lt;/b&gt;][2:Bob:&#123;zuvStop&#125;]");
  EXPECT_EQ(Page("<zuvDBCount database=\"notes\">").body, "2");

  // Update and delete by the unique ID.
  site_->AddPage("/db/update.zuv", "<zuvDBUpdate database=\"notes\" id={zuvGet scope=\"form\" name=\"id\"} "
                                   "fields=\"msg\">updated");
  // Only msg is listed in fields, so the name Ann must survive the update.
  EXPECT_EQ(Post("/db/update.zuv", "id=1&msg=changed").body, "updated");
  // The body expected from a page that holds just this tag is a lone CRLF, not an empty one.
  EXPECT_EQ(Page("<zuvDBDelete database=\"notes\" id=\"2\">").body, "\r\n");
  EXPECT_EQ(Page(list).body, "[1:Ann:changed]");

  // Paging: five records, two at a time from the third.
  EXPECT_EQ(Page("<zuvLoop count=\"5\"><zuvDBAdd database=\"pages\" value-n={zuvGet scope=\"page\" name=\"item\"} "
                 "value-kind=\"p\"></zuvLoop>done")
                .body,
            "done");
  // The part after the records shows total, count, previous and next. start is an offset from 0
  // while p.row counts from 1, so s=2 with max=2 shows rows 3 and 4, with previous 2 - 2 = 0 and
  // next 2 + 2 = 4. previous is empty on the first page and next on the last. A start past the
  // end, s=9, gives no records but still a total of 5 and previous 9 - 2 = 7.
  const std::string paged =
      "<zuvDBQuery database=\"pages\" name=\"p\" max=\"2\" start={zuvGet scope=\"query\" name=\"s\" default=\"0\"}>"
      "<zuvGet scope=\"page\" name=\"p.row\">=<zuvDBField query=\"p\" name=\"n\">,</zuvDBQuery>"
      "|<zuvGet scope=\"page\" name=\"p.total\">|<zuvGet scope=\"page\" name=\"p.count\">"
      "|<zuvGet scope=\"page\" name=\"p.previous\">|<zuvGet scope=\"page\" name=\"p.next\">";
  EXPECT_EQ(Page(paged, "s=0").body, "1=1,2=2,|5|2||2");
  EXPECT_EQ(Page(paged, "s=2").body, "3=3,4=4,|5|2|0|4");
  EXPECT_EQ(Page(paged, "s=4").body, "5=5,|5|1|2|");
  EXPECT_EQ(Page(paged, "s=9").body, "|5|0|7|");
  EXPECT_EQ(Page("<zuvDBQuery database=\"pages\" search=\"ORDER BY ZUVIDFIELD desc\" max=\"3\">"
                 "<zuvDBField name=\"n\"></zuvDBQuery>")
                .body,
            "543");

  // A region with an ODBC data source opens its databases there; one that
  // cannot be reached fails the tag.
  site_->AddPage("/odbc/count.zuv", "<zuvDBCount database=\"notes\">");
  // The page must lie under /odbc/ for the region's data source to apply; Page() would write it to
  // /cases/, where the built-in databases are used.
  ExpectTagError(Fetch("/odbc/count.zuv"), "could not open the database", "/odbc/count.zuv");
  EXPECT_TRUE(site_->EventLogGets("The zuvDBCount tag could not open the database")) << site_->EventLog();

  struct ErrorCase {
    const char* page;
    const char* explanation;
  };
  // The cases on "pages" need the five records added above, with their fields n and kind. The
  // sessions database is refused under any spelling tried here, also with a leading space and
  // other capitals, so a page cannot read visitors' sessions through the database tags.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"<zuvDBQuery>x</zuvDBQuery>", "The zuvDBQuery tag has no database attribute."},
           {"<zuvDBQuery database=\"zuvSessions\">x</zuvDBQuery>", "belong to the server"},
           {"<zuvDBCount database=\" ZUVsessions\">", "belong to the server"},
           {"<zuvDBQuery database=\"pages\" max=\"100000\">x</zuvDBQuery>", "not a number from 0 to 10000"},
           {"<zuvDBQuery database=\"pages\" start=\"-1\">x</zuvDBQuery>", "not a number"},
           {"<zuvDBQuery database=\"pages\" search=\"n = 1\">x</zuvDBQuery>", "could not run the search"},
           {"<zuvDBField name=\"n\" encode=\"none\">", "always encoded"},
           {"<zuvDBAdd database=\"pages\">", "names no fields"},
           {"<zuvDBAdd database=\"pages\" value-other=\"1\">", "has no field"},
           {"<zuvDBDelete database=\"pages\" id=\"x\">", "needs id="},
           {"<zuvDBUpdate database=\"pages\" id=\"999\" value-n=\"1\">", "could not find the record"},
           {"<zuvDBNoRecords>", "outside a zuvDBQuery tag"},
       }) {
    ExpectTagError(Page(c.page), c.explanation, c.page);
  }
}

// The session ID of a Set-Cookie line, or empty.
std::string SessionID(const HttpResponse& response) {
  std::string line = response.Header("set-cookie");
  const std::string prefix = "ZUVSESSION=";
  if (line.rfind(prefix, 0) != 0) return std::string();
  // The length is the position of the semicolon less the prefix: in "ZUVSESSION=abc; Path=/" it is
  // 14 - 11 = 3. Without a semicolon the length becomes huge and substr stops at the end of the
  // line. The cookie that ends a session gives an empty ID.
  return line.substr(prefix.size(), line.find(';') - prefix.size());
}

TEST_F(TagsE2ETest, SessionsKeepValuesBehindARandomHttpOnlyCookie) {
  // These pages have fixed paths because a session spans several requests. The cookie is passed by
  // hand each time, so a request without it stands for a new visitor.
  site_->AddPage("/s/set.zuv", "<zuvSession name=\"color\" value={zuvGet scope=\"query\" name=\"c\"}>set");
  site_->AddPage("/s/form.zuv", "<zuvSession name=\"note\" form=\"note\">stored");
  site_->AddPage("/s/get.zuv", "[<zuvSession name=\"color\" default=\"none\">|<zuvSession name=\"note\">]");
  site_->AddPage("/s/end.zuv", "<zuvSession action=\"end\">ended");

  HttpResponse first = Fetch("/s/set.zuv?c=red");
  std::string id = SessionID(first);
  ASSERT_EQ(id.size(), 32u) << first.Header("set-cookie");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.Header("set-cookie"), "ZUVSESSION=" + id + "; Path=/; HttpOnly; SameSite=Lax");
  const std::string cookie = "Cookie: ZUVSESSION=" + id + "\r\n";

  HttpResponse read = Fetch("/s/get.zuv", cookie);
  EXPECT_EQ(read.body, "[red|]");
  EXPECT_EQ(read.Header("set-cookie"), "");  // the session goes on without a new cookie
  EXPECT_EQ(Post("/s/form.zuv", "note=%3Cscript%3E", cookie).body, "stored");
  EXPECT_EQ(Fetch("/s/get.zuv", cookie).body, "[red|&lt;script&gt;]");
  EXPECT_EQ(Fetch("/s/set.zuv?c=blue", cookie).Header("set-cookie"), "");
  EXPECT_EQ(Fetch("/s/get.zuv", cookie).body, "[blue|&lt;script&gt;]");

  // Another visitor has nothing and gets another ID; a forged ID is not
  // taken over.
  EXPECT_EQ(Fetch("/s/get.zuv").body, "[none|]");
  // The forged ID has the right length and only hexadecimal digits, so it is turned down because
  // no such session exists, not because of its form.
  const std::string forged(32, 'a');
  EXPECT_EQ(Fetch("/s/get.zuv", "Cookie: ZUVSESSION=" + forged + "\r\n").body, "[none|]");
  // Setting a value under the forged ID starts a session with an ID of the server's own. Taking
  // over the one sent would let somebody choose another visitor's session ID in advance.
  std::string other = SessionID(Fetch("/s/set.zuv?c=green", "Cookie: ZUVSESSION=" + forged + "\r\n"));
  EXPECT_EQ(other.size(), 32u);
  EXPECT_NE(other, forged);
  EXPECT_NE(other, id);
  EXPECT_EQ(Fetch("/s/get.zuv", cookie).body, "[blue|&lt;script&gt;]");

  // Ending removes the values and the cookie.
  HttpResponse end = Fetch("/s/end.zuv", cookie);
  // Max-Age=0 tells the browser to delete the cookie. The next request sends the old cookie all
  // the same, to show that the values are gone on the server too and not just out of the browser's
  // reach.
  EXPECT_EQ(end.Header("set-cookie"), "ZUVSESSION=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_EQ(Fetch("/s/get.zuv", cookie).body, "[none|]");

  for (const char* page : {"<zuvSession>", "<zuvSession name=\"a\" encode=\"none\">", "<zuvSession action=\"drop\">",
                           "<zuvSession name=\"a\" idle=\"0\">", "<zuvSession name=\"a\" value=\"1\" form=\"b\">"}) {
    ExpectTagError(Page(page), "The zuvSession tag", page);
  }
}

// Renewing gives the visitor a new ID with the same values; the ID known
// before (one an attacker planted in the visitor's browser) then holds
// nothing. Without a session, renewing starts one.
TEST_F(TagsE2ETest, ARenewedSessionKeepsItsValuesUnderANewID) {
  site_->AddPage("/renew/set.zuv", "<zuvSession name=\"user\" value=\"ann\">set");
  site_->AddPage("/renew/login.zuv", "<zuvSession action=\"renew\">renewed");
  site_->AddPage("/renew/get.zuv", "[<zuvSession name=\"user\" default=\"none\">]");

  const std::string planted = SessionID(Fetch("/renew/set.zuv"));
  ASSERT_EQ(planted.size(), 32u);
  const std::string before = "Cookie: ZUVSESSION=" + planted + "\r\n";
  HttpResponse login = Fetch("/renew/login.zuv", before);
  EXPECT_EQ(login.body, "renewed");
  const std::string fresh = SessionID(login);
  ASSERT_EQ(fresh.size(), 32u) << login.Header("set-cookie");
  EXPECT_NE(fresh, planted);
  EXPECT_EQ(login.Header("set-cookie"), "ZUVSESSION=" + fresh + "; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(Fetch("/renew/get.zuv", "Cookie: ZUVSESSION=" + fresh + "\r\n").body, "[ann]");
  // A renewal that merely added a second ID would pass the checks before this one; here the old ID
  // must no longer lead to the values.
  EXPECT_EQ(Fetch("/renew/get.zuv", before).body, "[none]");

  HttpResponse started = Fetch("/renew/login.zuv");
  EXPECT_EQ(SessionID(started).size(), 32u);
}

// Visitors without a cookie cannot fill the sessions database without end:
// past the region's record limit no new session starts (the page says why,
// the event log has a Warning), and the sessions there go on.
TEST_F(TagsE2ETest, TheSessionStoreIsBounded) {
  // The pages must lie under /capped/, whose region sets maxSessionRecords to 2. Two starts are
  // let through and the third is refused, without a cookie, since a cookie for a session that was
  // never stored would be of no use.
  site_->AddPage("/capped/start.zuv", "<zuvSession action=\"start\">started");
  site_->AddPage("/capped/get.zuv", "[<zuvSession name=\"v\" default=\"none\">]");
  site_->AddPage("/capped/set.zuv", "<zuvSession name=\"v\" value=\"kept\">set");
  const std::string first = SessionID(Fetch("/capped/start.zuv"));
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(SessionID(Fetch("/capped/start.zuv")).size(), 32u);
  HttpResponse refused = Fetch("/capped/start.zuv");
  EXPECT_EQ(refused.Header("set-cookie"), "");
  ExpectTagError(refused, "could not start a session: the sessions database holds 2 records", "start");
  EXPECT_TRUE(site_->EventLogGets("The sessions database holds 2 records, its limit (2); no new session was started."));
  // A session that exists still takes values.
  const std::string cookie = "Cookie: ZUVSESSION=" + first + "\r\n";
  // Storing a value in a session that is already there must not count as a new start, or a full
  // store would lock out the visitors it holds.
  EXPECT_EQ(Fetch("/capped/set.zuv", cookie).body, "set");
  EXPECT_EQ(Fetch("/capped/get.zuv", cookie).body, "[kept]");
}

TEST_F(TagsE2ETest, AnIdleSessionExpires) {
  site_->AddPage("/s/short-set.zuv", "<zuvSession name=\"v\" value=\"kept\" idle=\"1\">set");
  site_->AddPage("/s/short-get.zuv", "[<zuvSession name=\"v\" idle=\"1\">]");
  std::string id = SessionID(Fetch("/s/short-set.zuv"));
  ASSERT_EQ(id.size(), 32u);
  const std::string cookie = "Cookie: ZUVSESSION=" + id + "\r\n";
  // This read has to come within the idle time of one second; it shows that the value was stored,
  // so that the empty answer after the pause can only come from expiry.
  EXPECT_EQ(Fetch("/s/short-get.zuv", cookie).body, "[kept]");
  // 2.2 seconds are more than the idle time by over a second, so the session has expired even if
  // times are kept in whole seconds: two such times are then at least 2 apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(Fetch("/s/short-get.zuv", cookie).body, "[]");
  // An expired ID is not brought back to life: storing a value with the old cookie starts a new
  // session under another ID.
  std::string next = SessionID(Fetch("/s/short-set.zuv", cookie));
  EXPECT_EQ(next.size(), 32u);
  EXPECT_NE(next, id);
}

}  // namespace
}  // namespace zuv
