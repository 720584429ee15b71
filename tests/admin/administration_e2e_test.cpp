// End-to-end tests of the administration pages: the real zuvd with the real
// zuv.so, the image server and a probe module, spoken to over raw HTTP on
// loopback. Each test has a server of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/data_folder.h"
#include "tests/admin/admin_test_support.h"
#include "tests/support/loopback_server.h"

namespace zuv {
namespace {

using testing::AdminSite;
using testing::Count;
using testing::Eventually;
using testing::Fields;
using testing::HttpResponse;
using testing::kAdminPassword;
using testing::kAdminPreferences;

// The text by which the tests recognise a refused request. They look for it in the page's body, as
// such a page is not told apart by its status here.
constexpr const char* kBadState = "You've entered a bad state.";
// The end of an event log line for a change made by a request. The two leading spaces belong to
// it, and the address is loopback because the test client connects there.
constexpr const char* kClientIp = "  (Client IP: 127.0.0.1)";

// Gives each test a fresh AdminSite with its own temporary folder, so preferences, event log and
// counted login failures of one test do not reach another. Tests that need other preferences or
// environment variables build their AdminSite themselves with TEST.
class AdministrationE2ETest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use site_ without
  // asking whether the server is up. The server's own output is printed as the reason.
  void SetUp() override {
    site_ = std::make_unique<AdminSite>(kAdminPreferences);
    ASSERT_TRUE(site_->Start()) << site_->zuvd().Output();
  }
  // Destroying the site stops zuvd and expects exit status 0, so every test of this fixture also
  // checks that the server shuts down cleanly after what the test did to it.
  void TearDown() override { site_.reset(); }

  // The Admin lines of the event log.
  size_t AdminLines(const std::string& text) { return Count(site_->EventLog(), text); }

  std::unique_ptr<AdminSite> site_;
};

// Asks for the administration address without a page code and checks the frame that surrounds the
// other pages too: headers, start, navigation, empty content and end.
TEST_F(AdministrationE2ETest, HomePageIsTheFrameWithTheSecurityHeaders) {
  HttpResponse home = site_->Get("/serveradmin.zuv");
  ASSERT_EQ(home.status, 200);
  EXPECT_EQ(home.Header("x-frame-options"), "DENY");
  EXPECT_EQ(home.Header("content-security-policy"), "frame-ancestors 'none'");
  EXPECT_EQ(home.Header("cache-control"), "no-store");
  // rfind with position 0 can only match at the very start, so the result is 0 when the body
  // begins with this text and npos otherwise.
  EXPECT_EQ(home.body.rfind("<html>\r\n<head>\r\n<title>ZUV Administration</title>\r\n<script language=\"JavaScript\">", 0),
            0u)
      << home.body;
  EXPECT_NE(home.body.find("\r\n navbar[9].src = \"ImageServer.zuvmodule?name=AdminSecurityOutlined\""),
            std::string::npos);
  // The image tags were processed by the image server module.
  EXPECT_NE(home.body.find("<a href=\"/serveradmin.zuv?page=WAN878\"><img src=\"ImageServer.zuvmodule?name=AdminSettings\""),
            std::string::npos)
      << home.body;
  // The tag's name must be gone from the page: it would still be there if the image tags had been
  // sent out unprocessed.
  EXPECT_EQ(home.body.find("zuvImageServer"), std::string::npos);
  // Empty content, no rule above the links, nothing depressed.
  EXPECT_NE(home.body.find("<tr><td align=\"center\" valign=\"top\"></td></tr>\r\n<tr><td align=\"center\">\r\n<a href=\"/serveradmin.zuv?page=WAN878\">Settings</a> | "),
            std::string::npos)
      << home.body;
  // An image name ending in Depressed marks the section being shown, as the settings page does in
  // the next test. The home page belongs to no section, so the word must not occur at all.
  EXPECT_EQ(home.body.find("Depressed"), std::string::npos);
  EXPECT_EQ(home.body.find("<hr"), std::string::npos);
  const std::string end = "\r\n</table>\r\n</body>\r\n</html>";
  // Compares the last bytes of the body, so anything written after the closing html tag makes this
  // fail, which a plain find would not notice.
  EXPECT_EQ(home.body.substr(home.body.size() - end.size()), end);

  // The refused login carries the headers too.
  HttpResponse refused = site_->Get("/serveradmin.zuv", "");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("x-frame-options"), "DENY");
  EXPECT_EQ(refused.Header("cache-control"), "no-store");
}

// The page parameter is read as a number in base 36, so different spellings of one number lead to
// the same page, and a number that belongs to no page is a bad state.
TEST_F(AdministrationE2ETest, PageCodesAreBase36InEitherCase) {
  // Upper case, lower case and a leading plus sign must all show the settings page, recognised by
  // its heading, its depressed navigation image and the rule above the links.
  for (const char* code : {"WAN878", "wan878", "+wan878"}) {
    HttpResponse settings = site_->Get(std::string("/serveradmin.zuv?page=") + code);
    EXPECT_NE(settings.body.find("<b><font size=\"+1\">Server Settings</font></b>"), std::string::npos) << code;
    EXPECT_NE(settings.body.find("name=AdminSettingsDepressed"), std::string::npos) << code;
    EXPECT_NE(settings.body.find("\r\n<hr width=\"95%\">"), std::string::npos) << code;
  }
  // ZZZZZZ consists of base 36 digits but names no page, while WAN87! ends in a character that is
  // no such digit. Both must end in the same message with a link back to the main page.
  for (const char* code : {"ZZZZZZ", "WAN87!", ""}) {
    HttpResponse bad = site_->Get(std::string("/serveradmin.zuv?page=") + code);
    if (std::string(code).empty()) continue;  // an empty value is no field: the home page
    EXPECT_NE(bad.body.find(std::string("\r\n<h1>OOPS!!!<br><br>") + kBadState +
                            "  Please return to the <a href=\"/serveradmin.zuv\">main administration page</a>."),
              std::string::npos)
        << code << bad.body;
    // The rule is part of a page with content; the bad state page goes without it, like the home
    // page.
    EXPECT_EQ(bad.body.find("<hr"), std::string::npos);
  }
}

// Sends page codes of the server's administration to the domain address and expects each to be
// refused there, although the login is valid.
TEST_F(AdministrationE2ETest, DomainScopeRefusesServerPages) {
  // The posted fields are those of a settings save with the level Note alone. If one of these
  // pages were carried out in domain scope, the stored logging levels would change, which the last
  // check of the test would show.
  for (const char* code : {"WAN878", "WAN87H", "L72150", "L7G950", "MACHTW"}) {
    HttpResponse page = site_->Post(std::string("/domainadmin.zuv?page=") + code,
                                    {{"ZUVAdmin_SrvSet_Function", "Save"}, {"ZUVAdmin_LogLevelNote", "on"}});
    EXPECT_NE(page.body.find("<a href=\"/domainadmin.zuv\">main administration page</a>"), std::string::npos)
        << code << page.body;
  }
  // The domain scope has its own navigation.
  HttpResponse home = site_->Get("/domainadmin.zuv");
  // The navigation is checked both ways: the domain scope offers its regions and does not offer
  // the server's settings.
  EXPECT_NE(home.body.find("alt=\"Region Management\""), std::string::npos);
  EXPECT_EQ(home.body.find("alt=\"Server Settings\""), std::string::npos);
  EXPECT_NE(site_->Preferences().find("loggingLevels=\"Note Warning Error Failure Admin\""), std::string::npos);
}

// Posts a complete save with an Origin that fits, so that the credentials are the one thing wrong
// with each request.
TEST_F(AdministrationE2ETest, WrongCredentialsChangeNothing) {
  // Carried out, this save would leave Error as the single logging level, so the unchanged list at
  // the end shows that none of the posts got through.
  const Fields save = {{"ZUVAdmin_SrvSet_Function", "Save"}, {"ZUVAdmin_LogLevelError", "on"}};
  // No credentials, a wrong password, and the right password with the user name in another letter
  // case: the name must match exactly. Keep the list short. After five failures the address is
  // blocked, and further rows would get their 401 for that reason instead of their own.
  for (const std::string& credentials : {std::string(), std::string("admin:wrong"), std::string("Admin:") + kAdminPassword}) {
    HttpResponse refused = site_->Post("/serveradmin.zuv?page=WAN87H", save, "same", credentials);
    EXPECT_EQ(refused.status, 401) << credentials;
  }
  EXPECT_NE(site_->Preferences().find("loggingLevels=\"Note Warning Error Failure Admin\""), std::string::npos);
  EXPECT_EQ(site_->EventLog().find("Changed server settings."), std::string::npos);
}

// Saves the server settings once and follows the change to the places where it must show: the
// preferences file, the form sent back, the event log and the backup file.
TEST_F(AdministrationE2ETest, SettingsSaveStoresLevelsAndRotations) {
  // A form sends checked boxes only, so the levels that are missing here are switched off by the
  // save. Note, Warning and Failure were on before and must disappear.
  HttpResponse saved = site_->Post("/serveradmin.zuv?page=WAN87H", {{"ZUVAdmin_SrvSet_Function", "Save"},
                                                                  {"ZUVAdmin_LogLevelError", "on"},
                                                                  {"ZUVAdmin_LogLevelAdmin", "on"},
                                                                  {"ZUVAdmin_LogRotation", "1"}});
  ASSERT_EQ(saved.status, 200);
  const std::string preferences = site_->Preferences();
  // Each stored level is followed by a space, the last one too, hence the space before the closing
  // quote.
  EXPECT_NE(preferences.find("loggingLevels=\"Error Admin \""), std::string::npos) << preferences;
  EXPECT_NE(preferences.find("logRotation=\"1\""), std::string::npos) << preferences;
  // No field: monthly.
  EXPECT_NE(preferences.find("tagUseLogRotation=\"3\""), std::string::npos) << preferences;
  // The answer is the form again, filled from the new state. A box that is on has the word checked
  // after its name; one that is off ends right after the name's quote.
  EXPECT_NE(saved.body.find("name=\"ZUVAdmin_LogLevelError\" checked>"), std::string::npos);
  EXPECT_NE(saved.body.find("name=\"ZUVAdmin_LogLevelNote\">"), std::string::npos);
  EXPECT_NE(saved.body.find("name=\"ZUVAdmin_LogRotation\" value=\"1\" checked>"), std::string::npos);
  // The log line may reach the file after the answer has reached the client, so this waits for it.
  // Counting the lines makes sense only afterwards.
  ASSERT_TRUE(site_->EventLogGets(std::string("Changed server settings.") + kClientIp));
  EXPECT_EQ(AdminLines("Changed server settings."), 1u);
  // The backup of the state before the change was written first.
  EXPECT_NE(testing::ReadFile(site_->home() + "/ZUV Files/ZUV Preferences Backup Previous")
                .find("loggingLevels=\"Note Warning Error Failure Admin\""),
            std::string::npos);

  // "Revert" changes nothing and logs nothing.
  site_->Post("/serveradmin.zuv?page=WAN87H", {{"ZUVAdmin_SrvSet_Function", "Revert"}});
  // The Revert post carries no levels. Had it been handled as a save, all levels would be off now
  // and this text would be gone.
  EXPECT_NE(site_->Preferences().find("loggingLevels=\"Error Admin \""), std::string::npos);
}

// A change is accepted when it is posted with an Origin of the request's own host or, without an
// Origin, with a Referer of that host. All requests here carry the right password, so a refusal
// comes from where the request says it was made.
TEST_F(AdministrationE2ETest, ChangesNeedASameSitePost) {
  // The same fields are used for the refused requests and for the accepted one at the end, which
  // proves that the refusals were not caused by the fields.
  const Fields save = {{"ZUVAdmin_SrvSet_Function", "Save"}, {"ZUVAdmin_LogLevelError", "on"}};
  // A page of another site, no origin at all, and a link with the fields in
  // its query: refused.
  HttpResponse foreign = site_->Post("/serveradmin.zuv?page=WAN87H", save, "http://evil.test");
  EXPECT_NE(foreign.body.find(kBadState), std::string::npos);
  // The host name is the same but the port is not. The request's Host names no port, so an origin
  // on port 8081 is a different one.
  HttpResponse otherPort = site_->Post("/serveradmin.zuv?page=WAN87H", save, "http://test.local:8081");
  EXPECT_NE(otherPort.body.find(kBadState), std::string::npos);
  HttpResponse none = site_->Post("/serveradmin.zuv?page=WAN87H", save, "");
  EXPECT_NE(none.body.find(kBadState), std::string::npos);
  // The word null is what browsers send for a page without an origin of its own. It is a value
  // that does not match, not a missing header.
  HttpResponse nullOrigin = site_->Post("/serveradmin.zuv?page=WAN87H", save, "null");
  EXPECT_NE(nullOrigin.body.find(kBadState), std::string::npos);
  // Origins and Referers that only look like this host.
  const std::string password = std::string("admin:") + kAdminPassword;
  // Each of these contains test.local, but the host is another: the first is a longer name, in the
  // second the part before the @ is user information, and in the third the part after the # is a
  // fragment. A search for the host name in the text would accept all three.
  for (const char* origin : {"http://test.local.evil.test", "http://test.local@evil.test", "http://evil.test#test.local"}) {
    HttpResponse lookalike = site_->Post("/serveradmin.zuv?page=WAN87H", save, origin);
    EXPECT_NE(lookalike.body.find(kBadState), std::string::npos) << origin;
  }
  // With an empty origin argument no Origin header is sent, so the Referer decides. The host's
  // name stands in the query, in the user information, or in a text without a scheme, and none of
  // these makes it the Referer's host.
  for (const char* referer : {"http://evil.test/?next=http://test.local/", "http://test.local@evil.test/serveradmin.zuv",
                              "test.local/serveradmin.zuv"}) {
    HttpResponse lookalike = site_->Post("/serveradmin.zuv?page=WAN87H", save, "", password, "test.local",
                                         std::string("Referer: ") + referer + "\r\n");
    EXPECT_NE(lookalike.body.find(kBadState), std::string::npos) << referer;
  }
  // The right fields and the right login, but sent with GET: fields in the query must not carry
  // out a change, or following a link would be enough to make one.
  HttpResponse link =
      site_->Get("/serveradmin.zuv?page=WAN87H&ZUVAdmin_SrvSet_Function=Save&ZUVAdmin_LogLevelError=on");
  EXPECT_NE(link.body.find(kBadState), std::string::npos);
  EXPECT_NE(site_->Preferences().find("loggingLevels=\"Note Warning Error Failure Admin\""), std::string::npos);
  // Waiting for the refusal's line first gives the log time to be written, so the following check
  // for a missing line looks at a log that has already received something.
  EXPECT_TRUE(site_->EventLogGets("An administration change was refused"));
  EXPECT_EQ(site_->EventLog().find("Changed server settings."), std::string::npos);

  // A Referer of the same host counts when there is no Origin.
  HttpResponse referred = site_->Post("/serveradmin.zuv?page=WAN87H", save, "", std::string("admin:") + kAdminPassword,
                                      "test.local", "Referer: http://test.local/serveradmin.zuv?page=WAN878\r\n");
  // Besides the missing refusal, the stored levels must now be Error alone, so this request really
  // saved what the others could not.
  EXPECT_EQ(referred.body.find(kBadState), std::string::npos);
  EXPECT_NE(site_->Preferences().find("loggingLevels=\"Error \""), std::string::npos);
}

// Looks at the security form first and then posts input that must be refused, each time with the
// Save button, so that the input itself is the reason.
TEST_F(AdministrationE2ETest, SecurityFormRefusesBadInput) {
  HttpResponse form = site_->Get("/serveradmin.zuv?page=MACHTW");
  EXPECT_NE(form.body.find("<b><font size=\"+1\">Server Security</font></b>"), std::string::npos);
  EXPECT_NE(form.body.find("name=\"ZUVAdmin_AdminUsername\" size=\"30\" value=\"admin\""), std::string::npos);
  // The form shows the user name that is in force but must not contain the password, not even as
  // the value of a hidden or masked field.
  EXPECT_EQ(form.body.find(kAdminPassword), std::string::npos);
  // The form is shown under one page code and posts to another. The posts below go to that second
  // address.
  EXPECT_NE(form.body.find("<form action=\"/serveradmin.zuv?page=MACHU5\" method=\"post\">"), std::string::npos);

  // What is typed into the form's three fields, and the message the form must then show.
  struct Row {
    const char* user;
    const char* first;
    const char* second;
    const char* message;
  };
  // Each row breaks one rule. The last has two equal passwords, so it passes the comparison and is
  // refused for being empty; the middle one has a good password pair, so the empty user name is
  // what is left to refuse.
  const Row rows[] = {
      {"admin", "one-Pass", "other-Pass", "<BR><BR>passwords don't match!"},
      {"", "one-Pass", "one-Pass", "<BR><BR>invalid username!"},
      {"admin", "", "", "<BR><BR>the password must not be empty"},
  };
  for (const Row& row : rows) {
    HttpResponse refused = site_->Post("/serveradmin.zuv?page=MACHU5", {{"ZUVAdmin_AdminUsername", row.user},
                                                                      {"ZUVAdmin_AdminPassword1", row.first},
                                                                      {"ZUVAdmin_AdminPassword2", row.second},
                                                                      {"ZUVAdmin_DmnMgmt_Function", "Save"}});
    EXPECT_NE(refused.body.find(row.message), std::string::npos) << row.message;
    EXPECT_NE(refused.body.find("Server Security"), std::string::npos);
    // The form is shown again with its message, but without the password that was typed.
    EXPECT_EQ(refused.body.find("one-Pass"), std::string::npos);
  }
  // Without the button: bad state.
  HttpResponse noButton = site_->Post("/serveradmin.zuv?page=MACHU5", {{"ZUVAdmin_AdminUsername", "x"}});
  EXPECT_NE(noButton.body.find(kBadState), std::string::npos);
  // Nothing changed: the old password still works, nothing logged.
  EXPECT_EQ(site_->Get("/serveradmin.zuv").status, 200);
  // A log line can arrive late, so its absence means something only after a pause. Without it the
  // check could pass before an unwanted line had been written.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(site_->EventLog().find("Changed administration security preferences."), std::string::npos);
}

// Changes user name and password together and checks that the running server uses the new login
// from the next request on, without a restart.
TEST_F(AdministrationE2ETest, SecuritySaveChangesTheLogin) {
  const std::string newPassword = "new-Secret-2";
  HttpResponse saved = site_->Post("/serveradmin.zuv?page=MACHU5", {{"ZUVAdmin_AdminUsername", "boss"},
                                                                  {"ZUVAdmin_AdminPassword1", newPassword},
                                                                  {"ZUVAdmin_AdminPassword2", newPassword},
                                                                  {"ZUVAdmin_DmnMgmt_Function", "Save"}});
  EXPECT_NE(saved.body.find("The security preferences have been saved."), std::string::npos);
  EXPECT_EQ(saved.body.find(newPassword), std::string::npos);
  // Get without credentials in the call uses the administrator's first login, which must be
  // refused now; the new pair must be accepted right after it.
  EXPECT_EQ(site_->Get("/serveradmin.zuv").status, 401);
  EXPECT_EQ(site_->Get("/serveradmin.zuv", "boss:" + newPassword).status, 200);
  ASSERT_TRUE(site_->EventLogGets(std::string("Changed administration security preferences.") + kClientIp));
  // One save must leave one line, though it changed a name and a password.
  EXPECT_EQ(AdminLines("Changed administration security preferences."), 1u);
  // Neither the file nor the log holds the password in the clear.
  EXPECT_EQ(site_->Preferences().find(newPassword), std::string::npos);
  EXPECT_EQ(site_->EventLog().find(newPassword), std::string::npos);
}

// Sets up a second domain with its own host name and login, then shows that in domain scope the
// Host header picks the domain, whatever the query or a field says.
TEST_F(AdministrationE2ETest, DomainScopeUsesTheDomainOfTheHost) {
  // A domain of its own with its own administrator.
  site_->Post("/serveradmin.zuv?page=UN0THP",
              {{"ZUVAdmin_DmnMgmt_NewDomainName", "Shop"}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  // The steps build on each other: the domain has to exist before its host list can be saved, and
  // the host list is what sends requests for shop.test to it further down.
  site_->Post("/serveradmin.zuv?page=MBD00D", {{"ZUVAdmin_DmnMgmt_DomainName", "Shop"},
                                               {"ZUVAdmin_ValidDomainsList", "shop.test"},
                                               {"ZUVAdmin_DmnMgmt_Function", "Save"}});
  HttpResponse security = site_->Post("/serveradmin.zuv?page=MACH8T", {{"ZUVAdmin_DmnMgmt_DomainName", "Shop"},
                                                                     {"ZUVAdmin_AdminUsername", "owner"},
                                                                     {"ZUVAdmin_AdminPassword1", "shop-Pw-1"},
                                                                     {"ZUVAdmin_AdminPassword2", "shop-Pw-1"},
                                                                     {"ZUVAdmin_DmnMgmt_Function", "Save"}});
  EXPECT_NE(security.body.find("The security preferences have been saved."), std::string::npos) << security.body;
  // The domain's login is used next, so the test stops here if the save was not logged.
  ASSERT_TRUE(site_->EventLogGets("Changed security preferences for domain \"Shop\"." + std::string(kClientIp)));

  // The shop's administrator manages the shop, whatever domain a form names.
  EXPECT_EQ(site_->Get("/domainadmin.zuv", std::string("admin:") + kAdminPassword, "shop.test").status, 401);
  // The query names the default domain, yet the heading must read Shop, the domain that shop.test
  // belongs to.
  HttpResponse regions = site_->Get("/domainadmin.zuv?page=L7G7YQ&domain=Default%20Domain", "owner:shop-Pw-1", "shop.test");
  EXPECT_NE(regions.body.find("Shop<br>&nbsp;&nbsp;:&nbsp;&nbsp;Region Management"), std::string::npos) << regions.body;
  // The same with a posted field: the form names the default domain, but the region must be made
  // in the shop.
  HttpResponse created = site_->Post("/domainadmin.zuv?page=UMSGUL",
                                     {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"},
                                      {"ZUVAdmin_RgnMgmt_NewRegionPath", "/cart/"},
                                      {"ZUVAdmin_RgnMgmt_Function", "Create..."}},
                                     "same", "owner:shop-Pw-1", "shop.test");
  EXPECT_NE(created.body.find("<option value=\"/cart/\">"), std::string::npos) << created.body;
  ASSERT_TRUE(site_->EventLogGets("Added region \"/cart/\" in domain \"Shop\"."));
  // Checked after the shop's line has arrived. No line may say that a region was added in the
  // domain the form named.
  EXPECT_EQ(site_->EventLog().find("in domain \"Default Domain\""), std::string::npos);
  // The region pages light up Regions in domain scope, the security page
  // the domain's own security image.
  EXPECT_NE(created.body.find("name=AdminRegionsDepressed"), std::string::npos);
  HttpResponse domainSecurity = site_->Get("/domainadmin.zuv?page=MACH8K", "owner:shop-Pw-1", "shop.test");
  EXPECT_NE(domainSecurity.body.find("name=AdminDomainSecurityDepressed"), std::string::npos);
  EXPECT_NE(domainSecurity.body.find("Shop<br>&nbsp;&nbsp;:&nbsp;&nbsp;Security"), std::string::npos);
  // The security page shows the domain's own user name, not the server administrator's, and as on
  // the server's page the password must not be in it.
  EXPECT_NE(domainSecurity.body.find("value=\"owner\""), std::string::npos);
  EXPECT_EQ(domainSecurity.body.find("shop-Pw-1"), std::string::npos);
}

// Uses a domain name full of markup and follows it through the list, the log, the edit page and a
// link, as each place needs its own form of the name.
TEST_F(AdministrationE2ETest, DomainNamesAreShownAsText) {
  const std::string name = "<script>alert(1)</script>";
  HttpResponse created = site_->Post("/serveradmin.zuv?page=UN0THP",
                                     {{"ZUVAdmin_DmnMgmt_NewDomainName", name}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  // The raw name must not stand anywhere in the page. In the list it appears twice, as the
  // option's value and as its text, and both must be escaped.
  EXPECT_EQ(created.body.find(name), std::string::npos);
  EXPECT_NE(created.body.find("<option value=\"&lt;script&gt;alert(1)&lt;/script&gt;\">&lt;script&gt;alert(1)&lt;/script&gt;</option>"),
            std::string::npos)
      << created.body;
  // The event log is plain text, so the name stands there as it was typed.
  ASSERT_TRUE(site_->EventLogGets("Added domain \"" + name + "\"." + kClientIp));
  // Its pages show the name escaped, and links carry it URL-encoded.
  HttpResponse edit = site_->Post("/serveradmin.zuv?page=UN0THP",
                                  {{"ZUVAdmin_DmnMgmt_DomainName", name}, {"ZUVAdmin_DmnMgmt_Function", "Edit..."}});
  EXPECT_EQ(edit.body.find(name), std::string::npos);
  EXPECT_NE(edit.body.find("&lt;script&gt;alert(1)&lt;/script&gt;<br>&nbsp;&nbsp;:&nbsp;&nbsp;Domain Preferences"),
            std::string::npos)
      << edit.body;
  // In a link the name is percent-encoded: < becomes %3C, > becomes %3E and / becomes %2F, while
  // the parentheses stay as they are.
  EXPECT_NE(edit.body.find("page=L7G7YQ&domain=%3Cscript%3Ealert(1)%3C%2Fscript%3E"), std::string::npos) << edit.body;
  // An embedded tag in a name stays text too.
  HttpResponse braces = site_->Post("/serveradmin.zuv?page=UN0THP", {{"ZUVAdmin_DmnMgmt_NewDomainName", "{zuvGreeting}"},
                                                                   {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  // The administration page itself goes through the tag processor, so braces are written as
  // numeric entities. Left as they are, they would form an embedded tag.
  EXPECT_NE(braces.body.find("&#123;zuvGreeting&#125;"), std::string::npos);
  // The text (none) is what the probe module puts in place of its greeting tag while no greeting
  // is set. Its absence shows that the tag in the name was not carried out.
  EXPECT_EQ(braces.body.find("(none)"), std::string::npos);
}

// Walks one domain list through create, duplicate, edit, delete with both answers, and the attempt
// to delete the default domain.
TEST_F(AdministrationE2ETest, DomainCreateDuplicateDelete) {
  // The buttons of the domain list post to the same page; the function field says which was
  // pressed, and the selected domain and the new name travel in fields of their own.
  auto action = [&](const Fields& fields) { return site_->Post("/serveradmin.zuv?page=UN0THP", fields); };
  HttpResponse created = action({{"ZUVAdmin_DmnMgmt_NewDomainName", "Alpha"}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  EXPECT_NE(created.body.find("<b><font size=\"+1\">Domain Management</font></b>"), std::string::npos);
  EXPECT_NE(created.body.find("<option value=\"Alpha\">Alpha</option>"), std::string::npos);
  // The list: the default domain, the separator, then the others.
  EXPECT_NE(created.body.find("<option value=\"Default Domain\">Default Domain</option><option value=\"" +
                              std::string(50, '-') + "\">"),
            std::string::npos);
  // A second create of the same name changes nothing and logs nothing; the
  // page says why, as it does for a name with a quote (escaped).
  HttpResponse again = action({{"ZUVAdmin_DmnMgmt_NewDomainName", "Alpha"}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  EXPECT_NE(again.body.find("The domain \"Alpha\" cannot be made: a domain of that name exists"), std::string::npos)
      << again.body;
  HttpResponse quoted =
      action({{"ZUVAdmin_DmnMgmt_NewDomainName", "<b>\"q"}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  EXPECT_NE(quoted.body.find("The domain \"&lt;b&gt;&quot;q\" cannot be made"), std::string::npos) << quoted.body;
  // Duplicate takes the selected domain as the source and the new name for the copy. Both fields
  // are needed here, while Create needs just the new name.
  HttpResponse duplicated = action({{"ZUVAdmin_DmnMgmt_DomainName", "Alpha"},
                                    {"ZUVAdmin_DmnMgmt_NewDomainName", "Beta"},
                                    {"ZUVAdmin_DmnMgmt_Function", "Duplicate..."}});
  EXPECT_NE(duplicated.body.find("<option value=\"Beta\">Beta</option>"), std::string::npos);
  ASSERT_TRUE(site_->EventLogGets("Duplicated domain \"Alpha\" naming the new domain \"Beta\"."));
  // Two creates of Alpha were posted, but one line is expected. The count is taken after the later
  // duplicate's line has arrived, so a line from the second create would have had its time.
  EXPECT_EQ(AdminLines("Added domain \"Alpha\"."), 1u);

  // The separator selects nothing.
  HttpResponse separator = action({{"ZUVAdmin_DmnMgmt_DomainName", std::string(50, '-')}, {"ZUVAdmin_DmnMgmt_Function", "Edit..."}});
  // Editing the separator must not open the preferences page, whose heading contains this text.
  EXPECT_EQ(separator.body.find("Domain Preferences"), std::string::npos);

  // Delete on the list just asks; the domain goes when the question's own page is posted with Yes.
  HttpResponse confirm = action({{"ZUVAdmin_DmnMgmt_DomainName", "Beta"}, {"ZUVAdmin_DmnMgmt_Function", "Delete..."}});
  EXPECT_NE(confirm.body.find("<FONT size=+1>Are you sure you want to delete the <B>Beta</B> domain?<BR><BR></FONT>"),
            std::string::npos)
      << confirm.body;
  EXPECT_NE(confirm.body.find("<form action=\"/serveradmin.zuv?page=IZHVFA\" method=\"post\">"), std::string::npos);
  HttpResponse no = site_->Post("/serveradmin.zuv?page=IZHVFA",
                                {{"ZUVAdmin_DmnMgmt_DomainName", "Beta"}, {"ZUVAdmin_DmnMgmt_Delete", "No"}});
  // The answer No leads back to the list, where Beta is still an option.
  EXPECT_NE(no.body.find("<option value=\"Beta\">"), std::string::npos);
  // The domain's data folder goes with it; another domain's stays.
  const std::string data = site_->home() + "/ZUV Files/Data/";
  // The folder names come from the server's own function, so the test does not repeat how a domain
  // name becomes a folder name.
  const std::string betaData = data + DataFolderPart("Beta").ToStdString();
  const std::string alphaData = data + DataFolderPart("Alpha").ToStdString();
  // Both domains get a file before the deletion. Beta's shows that a folder with contents is
  // removed, and Alpha's that the removal stops at the deleted domain.
  testing::WriteFile(betaData + "/_1412350630/DB/table.zuvdb", "x");
  testing::WriteFile(alphaData + "/_1412350630/DB/table.zuvdb", "x");
  HttpResponse yes = site_->Post("/serveradmin.zuv?page=IZHVFA",
                                 {{"ZUVAdmin_DmnMgmt_DomainName", "Beta"}, {"ZUVAdmin_DmnMgmt_Delete", "Yes"}});
  EXPECT_EQ(yes.body.find("<option value=\"Beta\">"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(betaData));
  // Asks for the file itself, not just the folder, so an emptied folder would fail as well.
  EXPECT_TRUE(std::filesystem::exists(alphaData + "/_1412350630/DB/table.zuvdb"));
  ASSERT_TRUE(site_->EventLogGets(std::string("Deleted domain \"Beta\".") + kClientIp));
  // The default domain stays.
  HttpResponse keep = site_->Post("/serveradmin.zuv?page=IZHVFA",
                                  {{"ZUVAdmin_DmnMgmt_DomainName", "default domain"}, {"ZUVAdmin_DmnMgmt_Delete", "Yes"}});
  EXPECT_NE(keep.body.find("<option value=\"Default Domain\">"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(site_->EventLog().find("Deleted domain \"Default Domain\""), std::string::npos);
  // The deletion must have reached the preferences file too, or Beta would be back after the next
  // start.
  EXPECT_EQ(site_->Preferences().find("name=\"Beta\""), std::string::npos);
}

// Saves a domain's host list and then uses one of the hosts at once, without a restart.
TEST_F(AdministrationE2ETest, DomainHostListReachesTheRunningServer) {
  site_->Post("/serveradmin.zuv?page=UN0THP",
              {{"ZUVAdmin_DmnMgmt_NewDomainName", "Shop"}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  // The hosts are separated once by a space and once by a line break, as both may be typed into
  // the field. The form shows them one to a line, and the preferences keep them separated by
  // spaces.
  HttpResponse saved = site_->Post("/serveradmin.zuv?page=MBD00D", {{"ZUVAdmin_DmnMgmt_DomainName", "Shop"},
                                                                  {"ZUVAdmin_ValidDomainsList", "a.test b.test\r\nc.test"},
                                                                  {"ZUVAdmin_DmnMgmt_Function", "Save"}});
  EXPECT_NE(saved.body.find("wrap=\"off\">a.test\r\nb.test\r\nc.test</textarea>"), std::string::npos) << saved.body;
  EXPECT_NE(site_->Preferences().find("validDomains=\"a.test b.test c.test\""), std::string::npos);
  ASSERT_TRUE(site_->EventLogGets(std::string("Changed preferences for domain \"Shop\".") + kClientIp));
  // The next request for c.test belongs to the shop: its region list is
  // the shop's.
  HttpResponse regions = site_->Get("/domainadmin.zuv?page=L7G7YQ", std::string("admin:") + kAdminPassword, "c.test");
  EXPECT_NE(regions.body.find("Shop<br>&nbsp;&nbsp;:&nbsp;&nbsp;Region Management"), std::string::npos);
  // Without a domain the save is a bad state.
  HttpResponse missing = site_->Post("/serveradmin.zuv?page=MBD00D", {{"ZUVAdmin_DmnMgmt_Function", "Save"}});
  EXPECT_NE(missing.body.find(kBadState), std::string::npos);
}

// Changes the preferences of the region /docs/ and shows the effect on a page in it, which is
// fetched before and after the save with its file unchanged.
TEST_F(AdministrationE2ETest, RegionSettingsReachTheNextRequest) {
  site_->AddPage("/docs/page.zuv", "a<zuvNothing>b");
  // No module answers this tag, so by default it vanishes from the output and the letters around
  // it join.
  EXPECT_EQ(site_->Get("/docs/page.zuv", "").body, "ab");
  HttpResponse edit = site_->Post("/serveradmin.zuv?page=UMSGUL", {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"},
                                                                 {"ZUVAdmin_RgnMgmt_RegionPath", "/docs/"},
                                                                 {"ZUVAdmin_RgnMgmt_Function", "Edit..."}});
  EXPECT_NE(edit.body.find("Region Preferences"), std::string::npos) << edit.body;
  // No upload size has been stored for the region, so the field is empty and not filled with a
  // number.
  EXPECT_NE(edit.body.find("name=\"ZUVAdmin_MaxFileUploadSize\" size=\"9\" maxlength=\"9\" value=\"\">"), std::string::npos);
  HttpResponse saved = site_->Post("/serveradmin.zuv?page=MB4ND9",
                                   {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"},
                                    {"ZUVAdmin_RgnMgmt_RegionPath", "/docs/"},
                                    {"ZUVAdmin_DefaultLanguage", "English"},
                                    {"ZUVAdmin_ShowUnprocessedTags", "on"},
                                    {"ZUVAdmin_UseCustomErrorPageRadioButton", "no"},
                                    {"ZUVAdmin_FileUploadPatterns", "*.txt\r\n*.png"},
                                    {"ZUVAdmin_RgnMgmt_Function", "Save"}});
  EXPECT_NE(saved.body.find("name=\"ZUVAdmin_ShowUnprocessedTags\" checked>"), std::string::npos) << saved.body;
  EXPECT_NE(saved.body.find("*.txt\r\n*.png</textarea>"), std::string::npos);
  ASSERT_TRUE(site_->EventLogGets("Changed preferences for region \"/docs/\" in domain \"Default Domain\"." +
                                  std::string(kClientIp)));
  const std::string preferences = site_->Preferences();
  // The patterns are typed one to a line and stored as one value, joined by a space, three bars
  // and a space.
  EXPECT_NE(preferences.find("fileUploadPatterns=\"*.txt ||| *.png\""), std::string::npos) << preferences;
  // The save sent no size field at all, and a missing size is stored as 0.
  EXPECT_NE(preferences.find("fileUploadMaxSize=\"0\""), std::string::npos) << preferences;
  // With unprocessed tags shown, the same tag is now sent out as it stands in the file.
  EXPECT_EQ(site_->Get("/docs/page.zuv", "").body, "a<zuvNothing>b");
}

// The counterpart of the domain test for regions: create, duplicate, a duplicate onto an existing
// path, and delete with both answers.
TEST_F(AdministrationE2ETest, RegionCreateDuplicateDelete) {
  // The region list belongs to one domain, so the domain's name is put in front of the fields of
  // each action.
  auto action = [&](const Fields& fields) {
    Fields all = {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"}};
    all.insert(all.end(), fields.begin(), fields.end());
    return site_->Post("/serveradmin.zuv?page=UMSGUL", all);
  };
  // The path is typed without slashes and must be completed: shop becomes /shop/, in the list as
  // well as in the log.
  HttpResponse created = action({{"ZUVAdmin_RgnMgmt_NewRegionPath", "shop"}, {"ZUVAdmin_RgnMgmt_Function", "Create..."}});
  // "/" first, then the separator, then the others in order.
  EXPECT_NE(created.body.find("<option value=\"/\">/</option><option value=\"" + std::string(50, '-') +
                              "\">" + std::string(50, '-') + "</option><option value=\"/docs/\">/docs/</option><option value=\"/shop/\">"),
            std::string::npos)
      << created.body;
  ASSERT_TRUE(site_->EventLogGets("Added region \"/shop/\" in domain \"Default Domain\"." + std::string(kClientIp)));
  // A region added is used by the next request.
  site_->AddPage("/shop/x.zuv", "[<zuvGreeting>]");
  site_->Post("/serveradmin.zuv?page=MAB4GD", {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"},
                                               {"ZUVAdmin_RgnMgmt_RegionPath", "/shop/"},
                                               {"ZUVAdmin_RgnMgmt_ModuleID", "2"},
                                               {"ZUVAdmin_RgnMgmt_Function", "Disable"}});

  // The selected path is the source, the new path the copy; the log line names both and the
  // domain.
  HttpResponse duplicated = action({{"ZUVAdmin_RgnMgmt_RegionPath", "/docs/"},
                                    {"ZUVAdmin_RgnMgmt_NewRegionPath", "/docs2/"},
                                    {"ZUVAdmin_RgnMgmt_Function", "Duplicate..."}});
  EXPECT_NE(duplicated.body.find("<option value=\"/docs2/\">"), std::string::npos);
  ASSERT_TRUE(site_->EventLogGets("Duplicated region \"/docs/\" naming the new region \"/docs2/\" in domain \"Default Domain\"."));
  // A duplicate never overwrites a region that exists.
  action({{"ZUVAdmin_RgnMgmt_RegionPath", "/docs/"},
          {"ZUVAdmin_RgnMgmt_NewRegionPath", "/shop/"},
          {"ZUVAdmin_RgnMgmt_Function", "Duplicate..."}});
  // The refused duplicate must leave no line, which can be said only after the log has had time to
  // receive one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(site_->EventLog().find("naming the new region \"/shop/\""), std::string::npos);

  HttpResponse confirm = action({{"ZUVAdmin_RgnMgmt_RegionPath", "/docs2/"}, {"ZUVAdmin_RgnMgmt_Function", "Delete..."}});
  EXPECT_NE(confirm.body.find("Are you sure you want to delete the <B>/docs2/</B> region?"), std::string::npos);
  // Posts the answer to the question, whose page reads the path and the answer from its own fields
  // and does not depend on the question having been shown.
  auto remove = [&](const std::string& path, const std::string& answer) {
    return site_->Post("/serveradmin.zuv?page=IZ9IS6", {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"},
                                                       {"ZUVAdmin_RgnMgmt_RegionPath", path},
                                                       {"ZUVAdmin_RgnMgmt_Delete", answer}});
  };
  // No must keep the region and Yes must remove it. The order matters, since the same region is
  // used for both.
  EXPECT_NE(remove("/docs2/", "No").body.find("<option value=\"/docs2/\">"), std::string::npos);
  EXPECT_EQ(remove("/docs2/", "Yes").body.find("<option value=\"/docs2/\">"), std::string::npos);
  ASSERT_TRUE(site_->EventLogGets("Deleted region \"/docs2/\" in domain \"Default Domain\"."));
  // The root region stays even when the answer is Yes.
  EXPECT_NE(remove("/", "Yes").body.find("<option value=\"/\">"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(site_->EventLog().find("Deleted region \"/\""), std::string::npos);
}

// Follows one module through its states and reads the effect from a page that uses its tag: (none)
// while the module runs without a greeting, nothing between the brackets while it is switched off
// or unloaded.
TEST_F(AdministrationE2ETest, ModuleListShowsEscapedNamesAndActs) {
  site_->AddPage("/greet.zuv", "[<zuvGreeting>]");
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[(none)]");
  HttpResponse list = site_->Get("/serveradmin.zuv?page=L72150");
  // The probe's name and vendor text contain markup characters on purpose, so that a list that did
  // not escape them would be noticed.
  EXPECT_NE(list.body.find("Admin &lt;b&gt;Probe&lt;/b&gt;"), std::string::npos) << list.body;
  EXPECT_NE(list.body.find("Tests &amp; Co"), std::string::npos);
  EXPECT_EQ(list.body.find("Admin <b>Probe</b>"), std::string::npos);
  EXPECT_NE(list.body.find("value=\"Disable All\""), std::string::npos);

  // The probe's number: from its row's hidden field.
  const size_t row = list.body.find("Admin &lt;b&gt;Probe");
  const std::string marker = "name=\"ZUVAdmin_RgnMgmt_ModuleID\" value=\"";
  const size_t at = list.body.rfind(marker, row);
  ASSERT_NE(at, std::string::npos);
  // The number runs from the end of the marker to the next quote. The marker has 40 characters:
  // found at 100, the number starts at 140, and with the closing quote at 142 its length is 142 -
  // 100 - 40 = 2.
  const std::string number = list.body.substr(at + marker.size(), list.body.find('"', at + marker.size()) - at - marker.size());
  // Each post carries the number read above and the label of the button, as a click in the
  // module's row would.
  auto act = [&](const char* button) {
    return site_->Post("/serveradmin.zuv?page=N4Z6TP", {{"ZUVAdmin_RgnMgmt_ModuleID", number}, {"ZUVAdmin_RgnMgmt_Function", button}});
  };

  act("Disable");
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[]");
  ASSERT_TRUE(site_->EventLogGets("Disabled module \"AdminProbe.so\"." + std::string(kClientIp)));
  // Being disabled is a stored setting, so it must be in the preferences file as well as in force.
  EXPECT_NE(site_->Preferences().find("enable=\"no\""), std::string::npos);
  act("Enable");
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[(none)]");
  HttpResponse unloaded = act("Unload");
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[]");
  // An unloaded module is listed by its library's file name, and the row offers Load in place of
  // Unload.
  EXPECT_NE(unloaded.body.find("<i>AdminProbe.so</i>"), std::string::npos) << unloaded.body;
  EXPECT_NE(unloaded.body.find("value=\"Load\""), std::string::npos);
  ASSERT_TRUE(site_->EventLogGets("Unloaded module \"AdminProbe.so\"."));
  act("Load");
  // The tag works again after loading, without a further Enable.
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[(none)]");
  ASSERT_TRUE(site_->EventLogGets("Loaded module \"AdminProbe.so\"."));
  // A number that names no module changes nothing.
  site_->Post("/serveradmin.zuv?page=N4Z6TP", {{"ZUVAdmin_RgnMgmt_ModuleID", "999999"}, {"ZUVAdmin_RgnMgmt_Function", "Unload"}});
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[(none)]");

  // The button for all modules turns into its opposite, and the names of disabled modules are
  // shown in grey.
  HttpResponse allOff = site_->Post("/serveradmin.zuv?page=MBBM19", {{"ZUVAdmin_RgnMgmt_Function", "Disable All"}});
  EXPECT_NE(allOff.body.find("value=\"Enable All\""), std::string::npos);
  EXPECT_NE(allOff.body.find("<font color=\"#666666\">"), std::string::npos);
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[]");
  ASSERT_TRUE(site_->EventLogGets(std::string("Disabled all modules.") + kClientIp));
  site_->Post("/serveradmin.zuv?page=MBBM19", {{"ZUVAdmin_RgnMgmt_Function", "Enable All"}});
  EXPECT_EQ(site_->Get("/greet.zuv", "").body, "[(none)]");
  ASSERT_TRUE(site_->EventLogGets("Enabled all modules."));
  // One line for the whole action, not one for each module.
  EXPECT_EQ(AdminLines("Enabled all modules."), 1u);
}

// Declared ahead because ReturnAndRevertChangeNothing calls it before its definition. Both stand
// in the same unnamed namespace, so they are one function.
std::string ProbeNumberOnRegionPage(const std::string& body);

// A region path that names no new region (one that exists, one with a
// quote) is said so on the page, escaped; nothing is changed or logged.
TEST_F(AdministrationE2ETest, RegionPathsThatMakeNoRegionAreSaidSo) {
  auto action = [&](const Fields& fields) {
    Fields all = {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"}};
    all.insert(all.end(), fields.begin(), fields.end());
    return site_->Post("/serveradmin.zuv?page=UMSGUL", all);
  };
  // The complete text of the preferences is kept and compared at the end, so any change would be
  // seen, not just one to the regions.
  const std::string before = site_->Preferences();
  HttpResponse quoted =
      action({{"ZUVAdmin_RgnMgmt_NewRegionPath", "<b>\"x"}, {"ZUVAdmin_RgnMgmt_Function", "Create..."}});
  EXPECT_NE(quoted.body.find("The region \"&lt;b&gt;&quot;x\" cannot be made"), std::string::npos)
      << quoted.body;
  // The typed path is repeated in the message, so it must not appear there in its raw form.
  EXPECT_EQ(quoted.body.find("<b>\"x"), std::string::npos);
  // The path docs is completed to /docs/ before it is compared, and so meets the region that the
  // starting preferences already contain.
  HttpResponse existing =
      action({{"ZUVAdmin_RgnMgmt_NewRegionPath", "docs"}, {"ZUVAdmin_RgnMgmt_Function", "Create..."}});
  EXPECT_NE(existing.body.find("The region \"/docs/\" exists already."), std::string::npos) << existing.body;
  // Duplicating onto an existing path is refused with the same message as creating it.
  HttpResponse duplicate = action({{"ZUVAdmin_RgnMgmt_RegionPath", "/"},
                                   {"ZUVAdmin_RgnMgmt_NewRegionPath", "/docs/"},
                                   {"ZUVAdmin_RgnMgmt_Function", "Duplicate..."}});
  EXPECT_NE(duplicate.body.find("The region \"/docs/\" exists already."), std::string::npos) << duplicate.body;
  EXPECT_EQ(site_->Preferences(), before);
}

// Posts changed fields together with buttons that must not store them, and compares the
// preferences before and after.
TEST_F(AdministrationE2ETest, ReturnAndRevertChangeNothing) {
  site_->Post("/serveradmin.zuv?page=UN0THP",
              {{"ZUVAdmin_DmnMgmt_NewDomainName", "Shop"}, {"ZUVAdmin_DmnMgmt_Function", "Create..."}});
  const Fields region = {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"}, {"ZUVAdmin_RgnMgmt_RegionPath", "/docs/"}};
  // Puts the domain and the region in front of a row's own fields. The argument is taken by value,
  // so the copy can be changed and handed back.
  auto with = [&](Fields fields) {
    fields.insert(fields.begin(), region.begin(), region.end());
    return fields;
  };
  // The module's number is not fixed, so it is read from the region's page, which the Edit button
  // opens.
  const std::string number =
      ProbeNumberOnRegionPage(site_->Post("/serveradmin.zuv?page=UMSGUL", with({{"ZUVAdmin_RgnMgmt_Function", "Edit..."}})).body);
  ASSERT_FALSE(number.empty());
  // Taken after the shop was created, as that change is wanted and must not count as a difference
  // at the end.
  const std::string before = site_->Preferences();
  // The page code to post to, the fields to send, and a text that proves which page came back.
  struct Row {
    const char* page;
    Fields fields;
    const char* shows;
  };
  // Return must lead to the page one level up, and Revert must show the form with its stored
  // value, here an empty greeting. The last two rows have a button the page does not know and a
  // number that belongs to no module; both are a bad state, the latter even with Save.
  const Row rows[] = {
      {"MBD00D", {{"ZUVAdmin_DmnMgmt_DomainName", "Shop"}, {"ZUVAdmin_ValidDomainsList", "x.test"},
                  {"ZUVAdmin_DmnMgmt_Function", "Return"}}, "Domain Management"},
      {"MB4ND9", with({{"ZUVAdmin_ShowUnprocessedTags", "on"}, {"ZUVAdmin_RgnMgmt_Function", "Return"}}),
       "Region Management"},
      {"MA8BBH", with({{"ZUVAdmin_RgnMgmt_ModuleID", number}, {"greeting", "x"}, {"ZUVAdmin_RgnMgmt_Function", "Revert"}}),
       "name=\"greeting\" value=\"\""},
      {"MA8BBH", with({{"ZUVAdmin_RgnMgmt_ModuleID", number}, {"greeting", "x"}, {"ZUVAdmin_RgnMgmt_Function", "Return"}}),
       "Region Preferences"},
      {"MB4ND9", with({{"ZUVAdmin_RgnMgmt_Function", "Other"}}), kBadState},
      {"MA8BBH", with({{"ZUVAdmin_RgnMgmt_ModuleID", "999999"}, {"ZUVAdmin_RgnMgmt_Function", "Save"}}), kBadState},
  };
  // A changed value travels with the Return and Revert rows, so a page that stored first and then
  // went back would be caught by the comparison below.
  for (const Row& row : rows) {
    HttpResponse page = site_->Post(std::string("/serveradmin.zuv?page=") + row.page, row.fields);
    EXPECT_NE(page.body.find(row.shows), std::string::npos) << row.page << " " << row.shows;
  }
  EXPECT_EQ(site_->Preferences(), before);
}

// The probe's module number on the region page of the default domain's
// root region; empty when it is not listed there.
std::string ProbeNumberOnRegionPage(const std::string& body) {
  // The name is searched in its escaped form, as the page shows it.
  const size_t row = body.find("Admin &lt;b&gt;Probe");
  // Needed before the backward search: started at npos, rfind would begin at the end of the page
  // and answer the number of the last module listed.
  if (row == std::string::npos) return std::string();
  const std::string marker = "name=\"ZUVAdmin_RgnMgmt_ModuleID\" value=\"";
  const size_t at = body.rfind(marker, row);
  if (at == std::string::npos) return std::string();
  return body.substr(at + marker.size(), body.find('"', at + marker.size()) - at - marker.size());
}

// Edits the probe's preferences for one region, then switches the module off there and at last in
// the whole domain, looking at the effect after each step.
TEST_F(AdministrationE2ETest, ModulePreferencesOfARegion) {
  site_->AddPage("/docs/greet.zuv", "[<zuvGreeting>]");
  const Fields region = {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"}, {"ZUVAdmin_RgnMgmt_RegionPath", "/docs/"}};
  auto with = [&](Fields fields) {
    fields.insert(fields.begin(), region.begin(), region.end());
    return fields;
  };
  HttpResponse page = site_->Post("/serveradmin.zuv?page=UMSGUL", with({{"ZUVAdmin_RgnMgmt_Function", "Edit..."}}));
  const std::string number = ProbeNumberOnRegionPage(page.body);
  // The posts that follow need the number, so the test ends here when the module is not listed.
  ASSERT_FALSE(number.empty()) << page.body;
  EXPECT_NE(page.body.find("value=\"Edit...\""), std::string::npos);

  HttpResponse form = site_->Post("/serveradmin.zuv?page=MAB4GD",
                                  with({{"ZUVAdmin_RgnMgmt_ModuleID", number}, {"ZUVAdmin_RgnMgmt_Function", "Edit..."}}));
  // The module's own form, as the module wrote it.
  EXPECT_NE(form.body.find("<input type=\"text\" name=\"greeting\" value=\"\">"), std::string::npos) << form.body;
  // The page's heading escapes the module's name, while the form under it is passed on as markup,
  // because the module wrote it.
  EXPECT_NE(form.body.find("Admin &lt;b&gt;Probe&lt;/b&gt; Preferences</font></b></td></tr>"), std::string::npos);

  // The field greeting belongs to the module's form and travels beside the administration's own
  // fields; the module has to get it from the same post.
  HttpResponse saved = site_->Post("/serveradmin.zuv?page=MA8BBH", with({{"ZUVAdmin_RgnMgmt_ModuleID", number},
                                                                       {"greeting", "hello"},
                                                                       {"ZUVAdmin_RgnMgmt_Function", "Save"}}));
  EXPECT_NE(saved.body.find("name=\"greeting\" value=\"hello\""), std::string::npos) << saved.body;
  // The page lies in /docs/, the region the greeting was saved for, so the tag now gives the saved
  // word.
  EXPECT_EQ(site_->Get("/docs/greet.zuv", "").body, "[hello]");
  ASSERT_TRUE(site_->EventLogGets("Changed preferences for module \"AdminProbe.so\" in region \"/docs/\" in domain \"Default Domain\"."));

  // Switched off in the region: the page no longer calls it.
  site_->Post("/serveradmin.zuv?page=MAB4GD", with({{"ZUVAdmin_RgnMgmt_ModuleID", number}, {"ZUVAdmin_RgnMgmt_Function", "Disable"}}));
  EXPECT_EQ(site_->Get("/docs/greet.zuv", "").body, "[]");
  ASSERT_TRUE(site_->EventLogGets("Disabled module \"AdminProbe.so\" in region \"/docs/\" in domain \"Default Domain\"."));

  // Switched off in the domain: no longer on the domain's region pages.
  HttpResponse domain = site_->Post("/serveradmin.zuv?page=M9RGI5", {{"ZUVAdmin_DmnMgmt_DomainName", "Default Domain"},
                                                                   {"ZUVAdmin_DmnMgmt_ModuleID", number},
                                                                   {"ZUVAdmin_DmnMgmt_Function", "Disable"}});
  EXPECT_NE(domain.body.find("value=\"Enable\""), std::string::npos) << domain.body;
  ASSERT_TRUE(site_->EventLogGets("Disabled module \"AdminProbe.so\" in domain \"Default Domain\"."));
  HttpResponse after = site_->Post("/serveradmin.zuv?page=UMSGUL", with({{"ZUVAdmin_RgnMgmt_Function", "Edit..."}}));
  // The helper answers an empty string when the module has no row, which is what is expected here.
  EXPECT_TRUE(ProbeNumberOnRegionPage(after.body).empty());
}

// Five refused logins from one address within a minute: the sixth attempt
// is refused without a check, even with the right password.
TEST(AdministrationLoginLimitE2E, FiveFailuresBlockTheAddress) {
  // Builds a site of its own with TEST, since the block holds for the address all tests connect
  // from, and this server is of no use to a login afterwards.
  AdminSite site(kAdminPreferences);
  ASSERT_TRUE(site.Start()) << site.zuvd().Output();
  // A first request without credentials does not count.
  EXPECT_EQ(site.Get("/serveradmin.zuv", "").status, 401);
  // Shows that the password works before the failures, so the refusal further down can only come
  // from them.
  EXPECT_EQ(site.Get("/serveradmin.zuv").status, 200);
  // The five attempts that count. Each is answered in the ordinary way, so nothing in the status
  // tells that the limit has been reached.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(site.Get("/serveradmin.zuv", "admin:wrong").status, 401);
  // The same request that was answered with 200 before the failures.
  EXPECT_EQ(site.Get("/serveradmin.zuv").status, 401);
  // A block covers changes as well as pages: the post has the right password and the right Origin
  // and is still refused.
  HttpResponse blocked = site.Post("/serveradmin.zuv?page=WAN87H", {{"ZUVAdmin_SrvSet_Function", "Save"}});
  EXPECT_EQ(blocked.status, 401);
  ASSERT_TRUE(site.EventLogGets("Administration logins from 127.0.0.1 are refused for a minute after 5 failed attempts."));
  // Two requests were refused while the block held, but its beginning is logged once.
  EXPECT_EQ(Count(site.EventLog(), "are refused for a minute"), 1u);
  EXPECT_NE(site.Preferences().find("loggingLevels=\"Note Warning Error Failure Admin\""), std::string::npos);
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// The version tracker view asks the trackers on loopback: the server's
// answers, the module's never does, the image server has none.
TEST(AdministrationVersionTrackerE2E, ShowsAnswersAndBoundsSilentTrackers) {
  // Answers whatever it is asked with a version line and an HTML line. The markup in the second is
  // there to show that the page escapes what a tracker says.
  testing::LoopbackServer answering([](int socket, const std::string&) {
    testing::LoopbackServer::SendAll(socket, "HTTP/1.0 200 OK\r\n\r\nVersion: 2.2\r\nHTML: <a href=x>Get it</a>\r\n");
  });
  // Holds the connection without an answer for up to 150 times 100 ms, 15 seconds, which is longer
  // than the 12 seconds allowed below. It asks stopping() in between, so the end of the test does
  // not have to wait for the rest.
  testing::LoopbackServer silent([&](int, const std::string&) {
    for (int i = 0; i < 150 && !silent.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  // The trackers' addresses are passed as environment variables of the started server. The site is
  // declared after both trackers and so is destroyed before them: zuvd ends while they still
  // exist.
  AdminSite site(kAdminPreferences, {{"ZUV_VERSION_TRACKER", answering.UrlText("/track")},
                                     {"ADMIN_PROBE_TRACKER", silent.UrlText("/never")}});
  ASSERT_TRUE(site.Start()) << site.zuvd().Output();
  const auto start = std::chrono::steady_clock::now();
  HttpResponse view = site.Get("/serveradmin.zuv?page=NEF490");
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(view.status, 200);
  // The silent tracker holds out for 15 seconds, so a page that arrives earlier shows that the
  // server gave up waiting by itself. The cast cuts off fractions: 11.9 seconds count as 11.
  EXPECT_LT(waited.count(), 12);
  EXPECT_NE(view.body.find("Version Tracker (<a href=\"/serveradmin.zuv?page=L72150\">Current Modules</a>)"),
            std::string::npos);
  // The server's row: the tracker's text shown as text, not as markup.
  const size_t server = view.body.find("<b>ZUV Server</b>");
  ASSERT_NE(server, std::string::npos) << view.body;
  // Cuts out the server's row up to its closing tag, so that the versions and the text found below
  // cannot come from another module's row.
  const std::string serverRow = view.body.substr(server, view.body.find("</tr>", server) - server);
  // The row shows the running version beside the one the tracker reported.
  EXPECT_NE(serverRow.find("&nbsp;2.1.13&nbsp;"), std::string::npos) << serverRow;
  EXPECT_NE(serverRow.find("&nbsp;2.2&nbsp;"), std::string::npos) << serverRow;
  EXPECT_NE(serverRow.find("&lt;a href=x&gt;Get it&lt;/a&gt;"), std::string::npos) << serverRow;
  EXPECT_NE(view.body.find("Version tracker URL not registered."), std::string::npos);
  // The silent tracker: an empty answer after the bounded wait.
  const size_t probe = view.body.find("Admin &lt;b&gt;Probe");
  ASSERT_NE(probe, std::string::npos);
  // The search starts at the probe's name, so a message in an earlier row does not count.
  EXPECT_NE(view.body.find("Version tracker response format invalid.", probe), std::string::npos);
  // The tracker was sent the four parameters.
  ASSERT_FALSE(answering.Requests().empty());
  EXPECT_NE(answering.Requests()[0].find("moduleName=ZUV%20Server&moduleVersion=2.1.13&platform=Linux&platformVersion="),
            std::string::npos);
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// A stored empty password counts as none: the installation's password
// applies, and an empty password opens nothing.
TEST(AdministrationPasswordE2E, StoredEmptyPasswordCountsAsNone) {
  AdminSite site("<ZUV2>\n\tadminPassword=\"\"\n</ZUV2>\n");
  ASSERT_TRUE(site.Start()) << site.zuvd().Output();
  // The user name with nothing after the colon, which is what the stored preferences would ask for
  // if the empty password were taken as it stands.
  EXPECT_EQ(site.Get("/serveradmin.zuv", "admin:").status, 401);
  // The password that applies is the one AdminSite hands to the server in ZUV_ADMIN_PASSWORD when
  // it starts it.
  EXPECT_EQ(site.Get("/serveradmin.zuv").status, 200);
}

// Saves that fail are logged with their texts; the change's own line is
// not written, and the change stays in memory.
TEST(AdministrationSaveE2E, FailedSavesAreLogged) {
  AdminSite site(kAdminPreferences);
  // Folders where the backup files go: replacing them fails.
  std::filesystem::create_directories(site.home() + "/ZUV Files/ZUV Preferences Backup Previous/x");
  std::filesystem::create_directories(site.home() + "/ZUV Files/ZUV Preferences Backup/x");
  ASSERT_TRUE(site.Start()) << site.zuvd().Output();
  HttpResponse saved = site.Post("/serveradmin.zuv?page=WAN87H",
                                 {{"ZUVAdmin_SrvSet_Function", "Save"}, {"ZUVAdmin_LogLevelAdmin", "on"},
                                  {"ZUVAdmin_LogLevelWarning", "on"}});
  // The form shows the new levels although no file could be written, as it is filled from memory.
  EXPECT_NE(saved.body.find("name=\"ZUVAdmin_LogLevelNote\">"), std::string::npos);
  EXPECT_NE(saved.body.find("name=\"ZUVAdmin_LogLevelAdmin\" checked>"), std::string::npos);
  // Both steps of a save are tried: the failure to keep the previous state does not stop the
  // attempt to write the current one, so each leaves its own line.
  ASSERT_TRUE(site.EventLogGets("An attempt to save the previous preferences to disk has failed.  (Client IP: 127.0.0.1)"));
  ASSERT_TRUE(site.EventLogGets("An attempt to save the current preferences to disk has failed.  (Client IP: 127.0.0.1)"));
  // Looked for after both failure lines have arrived. The line that reports a change belongs to a
  // save that succeeded.
  EXPECT_EQ(site.EventLog().find("Changed server settings."), std::string::npos);
  // The file still holds the levels from the start, unlike the form above.
  EXPECT_NE(site.Preferences().find("loggingLevels=\"Note Warning Error Failure Admin\""), std::string::npos);
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// Reads the probe's number from the server's module list as ProbeNumberOnRegionPage does from a
// region's page; an empty string means that it is not listed.
std::string ProbeNumberInList(const std::string& body) {
  const size_t row = body.find("Admin &lt;b&gt;Probe");
  const std::string marker = "name=\"ZUVAdmin_RgnMgmt_ModuleID\" value=\"";
  // A missing name must stay a miss: rfind given npos would search from the end and find the
  // number of some other module.
  const size_t at = row == std::string::npos ? std::string::npos : body.rfind(marker, row);
  if (at == std::string::npos) return std::string();
  return body.substr(at + marker.size(), body.find('"', at + marker.size()) - at - marker.size());
}

// Unloading and loading a module while pages call it: every page is
// answered (with the module's output, without it, or, for a call that met
// the module just gone, the error page), and the server ends cleanly.
TEST(AdministrationModulesE2E, UnloadAndLoadWhileRequestsRun) {
  AdminSite site(kAdminPreferences);
  site.AddPage("/greet.zuv", "[<zuvGreeting>]");
  ASSERT_TRUE(site.Start()) << site.zuvd().Output();
  // Read once before the clients start and used in all rounds, so the test also relies on a module
  // keeping its number when it is unloaded and loaded again.
  const std::string number = ProbeNumberInList(site.Get("/serveradmin.zuv?page=L72150").body);
  ASSERT_FALSE(number.empty());

  // Shared by the four clients and the main thread: the flag and the counters are atomic, while
  // the text of the first wrong answer is a plain string and is written under the lock.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::mutex wrongLock;
  std::string firstWrong;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      // A client ends when the flag is set or after 2000 requests, so it cannot run on for ever
      // should the flag come late.
      for (int n = 0; n < 2000 && !stop; ++n) {
        auto response = testing::Exchange(site.port(), testing::Get("/greet.zuv"), 5000);
        // A tag looked up just before the module went may meet it gone:
        // that call fails with the error page, it never reaches the library.
        const bool errorPage = response && response->body.find("Unknown Error") != std::string::npos;
        // Right are the tag's output while the module is loaded, empty brackets while it is not,
        // and the error page, all with status 200. No answer at all is wrong too, and it is tested
        // first because the other tests read the response.
        if (!response || response->status != 200 ||
            (response->body != "[(none)]" && response->body != "[]" && !errorPage)) {
          std::lock_guard<std::mutex> hold(wrongLock);
          // Raised under the lock, so exactly one client sees 1 and writes the text; later wrong
          // answers are counted but not kept.
          if (++wrong == 1) firstWrong = response ? response->status_line + "\n" + response->body : "no answer";
        } else {
          ++answered;
        }
      }
    });
  }
  // Ten times off and on again while the clients keep asking. Load comes last in each round, so
  // the module is there when the loop ends.
  for (int round = 0; round < 10; ++round) {
    for (const char* button : {"Unload", "Load"}) {
      site.Post("/serveradmin.zuv?page=N4Z6TP", {{"ZUVAdmin_RgnMgmt_ModuleID", number}, {"ZUVAdmin_RgnMgmt_Function", button}});
    }
  }
  stop = true;
  // The threads use this function's variables by reference, so they must have ended before those
  // are read below or go out of scope. Do not put an ASSERT between starting and joining them: it
  // would return with threads still running, and destroying such a thread ends the program.
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  // Without this the test would pass even if no client had ever got an answer.
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(site.Get("/greet.zuv", "").body, "[(none)]");
}

// A library copied into the Modules folder shows up the next time the list
// is shown.
TEST(AdministrationModulesE2E, NewLibraryAppearsInTheList) {
  AdminSite site(kAdminPreferences);
  ASSERT_TRUE(site.Start()) << site.zuvd().Output();
  // Shows the list once before the copy, so the second look also proves that the folder is read
  // again and not answered from the first reading.
  EXPECT_EQ(site.Get("/serveradmin.zuv?page=L72150").body.find("Second.so"), std::string::npos);
  // The same library under a second file name, copied while the server runs. It reports the same
  // module name, so the name must then stand in the list twice.
  std::filesystem::copy_file(ZUV_ADMIN_PROBE_MODULE, site.home() + "/ZUV Files/Modules/Second.so");
  const std::string list = site.Get("/serveradmin.zuv?page=L72150").body;
  EXPECT_EQ(Count(list, "Admin &lt;b&gt;Probe&lt;/b&gt;"), 2u) << list;
}

}  // namespace
}  // namespace zuv
