// End-to-end tests of the example application of examples/site: the guest
// book and the request page, served by the real zuvd with the standard
// modules, from the example files themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/http_test_client.h"
#include "tests/stdmodules/tag_site.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::HttpResponse;
using testing::TagSite;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// The tests ask for "/guestbook/" without a file name, so they depend on defaultWebPageList naming
// index.zuv.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\tloggingLevels=\"Note Warning Error Failure\"\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/\">\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// GoogleTest builds a new fixture for each test, so each has its own site and its own zuvd. The
// entry counts of the guest book test (0, then 1, then 7) rely on that fresh start.
class ExampleSiteE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<TagSite>(kPreferences);
    const std::string examples = ZUV_EXAMPLE_SITE;
    fs::copy(examples + "/guestbook", site_->root + "/guestbook", fs::copy_options::recursive);
    fs::copy_file(examples + "/request.zuv", site_->root + "/request.zuv");
    // The files must be in place under the site's root before zuvd starts serving them. A failed
    // start ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_TRUE(zuvd_.Start(site_->Arguments())) << zuvd_.Output();
  }
  void TearDown() override {
    // A port of 0 means there is no running server to stop, as after a failed SetUp. Otherwise
    // zuvd must also end with exit status 0 for the test to pass.
    if (zuvd_.port() != 0) {
      EXPECT_EQ(zuvd_.Stop(), 0) << zuvd_.Output();
    }
  }

  // A missing answer is recorded as a failure and replaced by a default response, so callers can
  // go on checking without touching an empty result. ASSERT_TRUE can't be used here, as it needs a
  // function returning void.
  HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    auto response = Exchange(zuvd_.port(), Get(target, headers));
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }
  // The body must already be form-encoded, as it is sent unchanged and its byte count becomes
  // Content-Length: "name=Ann&message=" gives 17. Every line in headers must end with \r\n,
  // because Content-Type follows it directly.
  HttpResponse Post(const std::string& target, const std::string& body, const std::string& headers = "") {
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: test.local\r\n" + headers +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    auto response = Exchange(zuvd_.port(), request);
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  // Declared before zuvd_, so it is destroyed after it: the site outlives the process object that
  // uses it.
  std::unique_ptr<TagSite> site_;
  ZuvdProcess zuvd_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ExampleSiteE2ETest, GuestBookPostsListsAndPages) {
  HttpResponse empty = Fetch("/guestbook/");
  ASSERT_EQ(empty.status, 200);
  EXPECT_TRUE(Contains(empty.body, "No entries yet")) << empty.body;
  EXPECT_TRUE(Contains(empty.body, "<h2>0 entries</h2>")) << empty.body;

  // A post without a name shows the form again with what was written.
  HttpResponse missing = Post("/guestbook/", "name=&message=kept+%3Ctext%3E");
  EXPECT_EQ(missing.status, 200);
  EXPECT_TRUE(Contains(missing.body, "Please give your name.")) << missing.body;
  // "kept+%3Ctext%3E" is decoded to "kept <text>" and then HTML-encoded for the textarea.
  EXPECT_TRUE(Contains(missing.body, "<textarea name=\"message\" rows=\"4\" cols=\"50\">kept &lt;text&gt;</textarea>"))
      << missing.body;
  EXPECT_TRUE(Contains(Post("/guestbook/", "name=Ann&message=").body, "Please write a message."));

  // A post adds an entry and redirects back; what the visitor wrote is
  // shown encoded.
  HttpResponse added = Post("/guestbook/", "name=%3Cscript%3Ealert(1)%3C%2Fscript%3E&message=Hello+%7BzuvStop%7D");
  EXPECT_EQ(added.status, 302);
  EXPECT_EQ(added.Header("location"), "/guestbook/");
  HttpResponse one = Fetch("/guestbook/");
  // Also shows that neither of the two incomplete posts above was stored.
  EXPECT_TRUE(Contains(one.body, "<h2>1 entries</h2>")) << one.body;
  EXPECT_TRUE(Contains(one.body, "<b>&lt;script&gt;alert(1)&lt;/script&gt;</b>")) << one.body;
  EXPECT_FALSE(Contains(one.body, "<script>"));
  EXPECT_TRUE(Contains(one.body, "<p>Hello &#123;zuvStop&#125;</p>")) << one.body;
  EXPECT_TRUE(Contains(one.body, " UTC</small>")) << one.body;

  // Adds Guest2 to Guest7 after the script entry, seven in all: Guest7 to Guest3 fill the first
  // page, Guest2 and the script entry the second.
  for (int i = 2; i <= 7; ++i) {
    EXPECT_EQ(Post("/guestbook/", "name=Guest" + std::to_string(i) + "&message=m").status, 302);
  }
  // Newest first, five a page, with links to the older and newer pages.
  HttpResponse first = Fetch("/guestbook/");
  EXPECT_TRUE(Contains(first.body, "<h2>7 entries</h2>"));
  size_t seven = first.body.find("Guest7"), three = first.body.find("Guest3");
  EXPECT_NE(seven, std::string::npos);
  // Needed beside the order check: npos is the largest size_t, so a missing Guest3 would still
  // satisfy EXPECT_LT.
  EXPECT_NE(three, std::string::npos);
  EXPECT_LT(seven, three);
  EXPECT_FALSE(Contains(first.body, "Guest2"));
  EXPECT_TRUE(Contains(first.body, "<a href=\"?start=5\">older &rarr;</a>")) << first.body;
  EXPECT_FALSE(Contains(first.body, "newer"));
  // start counts the entries to skip, newest first, so 5 begins at Guest2.
  HttpResponse second = Fetch("/guestbook/?start=5");
  EXPECT_TRUE(Contains(second.body, "Guest2"));
  EXPECT_TRUE(Contains(second.body, "&lt;script&gt;"));
  EXPECT_FALSE(Contains(second.body, "Guest3"));
  EXPECT_TRUE(Contains(second.body, "<a href=\"?start=0\">&larr; newer</a>")) << second.body;
  EXPECT_FALSE(Contains(second.body, "older"));
}

TEST_F(ExampleSiteE2ETest, RequestPageShowsTheRequestEncoded) {
  HttpResponse first = Fetch("/request.zuv?a=1&b=%3Cx%3E&theme=dark",
                             "User-Agent: test-agent\r\nCookie: theme=%3Cc%3E\r\n");
  ASSERT_EQ(first.status, 200);
  EXPECT_TRUE(Contains(first.body, "&lt;x&gt;")) << first.body;
  EXPECT_FALSE(Contains(first.body, "<x>"));
  EXPECT_TRUE(Contains(first.body, "test-agent"));
  // Unlike the query value b, the cookie's value is shown as sent, without percent-decoding.
  EXPECT_TRUE(Contains(first.body, "<td>%3Cc%3E</td>")) << first.body;
  EXPECT_TRUE(Contains(first.body, "this is your first visit"));
  // Accepts both line endings, as this match spans two lines of the page.
  EXPECT_TRUE(Contains(first.body, "<td>REQUEST_METHOD</td>\r\n    <td>GET</td>") ||
              Contains(first.body, "<td>REQUEST_METHOD</td>\n    <td>GET</td>"))
      << first.body;
  // Set-Cookie lines: the theme and the session.
  EXPECT_TRUE(Contains(first.Header("set-cookie"), "HttpOnly")) << first.Header("set-cookie");

  std::string session;
  for (const std::string& line : {first.Header("set-cookie")}) {
    size_t at = line.find("ZUVSESSION=");
    // "ZUVSESSION=" is 11 characters long; the 32 after it are taken as the session id.
    if (at != std::string::npos) session = line.substr(at + 11, 32);
  }
  // Must stop the test here: an empty id would be found in any text, making the last check
  // meaningless.
  ASSERT_EQ(session.size(), 32u) << first.Header("set-cookie");
  HttpResponse again = Post("/request.zuv?from=form", "word=hello&other=%3Cb%3E",
                            "Cookie: ZUVSESSION=" + session + "\r\n");
  // The first request was greeted as a first visit, so this answer depends on the session cookie
  // being recognised.
  EXPECT_TRUE(Contains(again.body, "Your last visit: 20")) << again.body;
  EXPECT_TRUE(Contains(again.body, "&lt;b&gt;"));
  EXPECT_TRUE(Contains(again.body, "set (its value stays secret)"));
  EXPECT_FALSE(Contains(again.body, session));
}

}  // namespace
}  // namespace zuv
