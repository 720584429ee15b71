// End-to-end tests of what hostile requests must not achieve, through the
// real zuvd with the real zuv.so: markup reflected into error pages, framing
// headers from a module, default pages behind links that leave the web root,
// uploads that become pages or that no form variable names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/http_test_client.h"
#include "tests/host/zuvd_suite.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// Every level is logged, so that the Warnings can be checked. Uploads of
// /up/ go to "files/" below it; its pattern is unanchored on purpose, and its
// upload folder is a region of its own whose default pages include a name
// that is no page name.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\tloggingLevels=\"Note Warning Error Failure Admin\"\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/\">\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv index.html\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/custom/\">\n"
    "\t\t\t\t\tuseCustomErrorPage=\"yes\"\n"
    "\t\t\t\t\tcustomErrorPage=\"oops.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/up/\">\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv home.txt\"\n"
    "\t\t\t\t\tfileUploadPath=\"files/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\"\\.txt\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:127.0.0.1\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/up/files/\">\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv start.txt\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// The folder whose name is markup.
constexpr const char* kMarkupFolder = "<svg onload=alert(1)>";

struct HostileSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";

  HostileSite() {
    WriteFile(root + "/page.zuv", "the page");
    WriteFile(root + "/header.zuv", "<zuvSetHeader>");
    WriteFile(root + "/up/resolve.zuv", "<zuvResolveQuery>");
    WriteFile(root + "/up/form.zuv", "count=<zuvFormValue count=\"yes\">");
    WriteFile(root + "/custom/oops.zuv", "custom: <zuvGetErrorParameter name=\"explanation\">");
    fs::create_directories(root + "/" + kMarkupFolder);
    // Pages and files outside the web root, reached through links as
    // default pages.
    WriteFile(base.path() + "/outside.zuv", "outside page");
    WriteFile(base.path() + "/outside.txt", "outside secret");
    fs::create_directories(root + "/deflink");
    fs::create_symlink(base.path() + "/outside.zuv", root + "/deflink/index.zuv");
    fs::create_directories(root + "/deflink2");
    fs::create_symlink(base.path() + "/outside.txt", root + "/deflink2/index.html");
    // A link that stays inside the root is fine.
    fs::create_directories(root + "/deflinkin");
    fs::create_symlink("../page.zuv", root + "/deflinkin/index.zuv");

    WriteFile(home + "/ZUV Files/ZUV Preferences", kPreferences);
    fs::create_directories(home + "/ZUV Files/Modules");
    fs::copy_file(ZUV_FORM_ECHO_MODULE, home + "/ZUV Files/Modules/FormEcho.so");
    fs::copy_file(std::string(ZUV_E2E_MODULE_LIBRARIES) + "PageSafety.so",
                  home + "/ZUV Files/Modules/PageSafety.so");
  }

  std::vector<std::string> Arguments() const {
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home, "--threads", "4",
            "--extension", ZUV_EXTENSION_PATH};
  }
  std::string Uploaded() const { return root + "/up/files"; }

  // The event log as written so far.
  std::string Logs() const {
    std::string logs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home + "/ZUV Files/Logs", error)) {
      logs += ReadFile(entry.path());
    }
    return logs;
  }
  // Waits for the log flusher to write text (it writes every half second).
  bool WaitForLog(const std::string& text) const {
    for (int i = 0; i < 60; ++i) {
      if (Logs().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

class HostileRequestsE2ETest : public testing::ZuvdSuite<HostileSite> {
 protected:
  static HttpResponse Fetch(const std::string& target) {
    auto response = Exchange(zuvd_->port(), Get(target));
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  // The raw header block of the answer to target.
  static std::string FetchHead(const std::string& target) {
    HttpConnection connection(zuvd_->port());
    EXPECT_TRUE(connection.Send(Get(target)));
    EXPECT_TRUE(connection.ReadUntil("\r\n\r\n")) << target;
    const std::string& bytes = connection.pending();
    return bytes.substr(0, bytes.find("\r\n\r\n") + 2);
  }
};

// Every kind of not-found page shows the request path as text.
TEST_F(HostileRequestsE2ETest, NotFoundPagesShowTheRequestPathAsText) {
  struct Case {
    const char* target;
    const char* markup;   // what must not come back as it stands
    const char* escaped;  // what must come back instead
    bool custom;          // the region's own error page
  };
  const Case cases[] = {
      {"/%3Cscript%3Ealert%281%29%3C/script%3E.zuv", "<script>alert(1)</script>",
       "The file \"/&lt;script&gt;alert(1)&lt;/script&gt;.zuv\" could not be found.", false},
      {"/custom/%3Cscript%3Ealert%281%29%3C/script%3E.zuv", "<script>alert(1)</script>",
       "custom: The file \"/custom/&lt;script&gt;alert(1)&lt;/script&gt;.zuv\" could not be found.", true},
      {"/%3Csvg%20onload=alert(1)%3E/", "<svg onload=alert(1)>",
       "The file \"/&lt;svg onload=alert(1)&gt;/\" could not be found.", false},
      {"/%3Cscript%3Ealert%281%29%3C/script%3E.zuvmodule?x=1", "<script>alert(1)</script>",
       "The file \"/&lt;script&gt;alert(1)&lt;/script&gt;.zuvmodule\" could not be found.", false},
      {"/%22%3E%3Cb%3Ebold%26amp.zuv", "\"><b>bold&amp", "The file \"/&quot;&gt;&lt;b&gt;bold&amp;amp.zuv\"",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse page = Fetch(c.target);
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.Header("content-type"), "text/html");
    EXPECT_EQ(page.body.find(c.markup), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(c.escaped), std::string::npos) << page.body;
    if (c.custom) {
      EXPECT_EQ(page.body.rfind("custom: ", 0), 0u) << page.body;
    } else {
      EXPECT_NE(page.body.find("Check to see if the URL is spelled correctly."), std::string::npos);
    }
  }
}

// The error page of a path outside the region names the path the client
// gave as text, resolved or not.
TEST_F(HostileRequestsE2ETest, RefusedPathIsShownAsText) {
  struct Case {
    const char* query;
    const char* shown;
  };
  const Case cases[] = {
      {"path=/%3Cscript%3Ealert(2)%3C/script%3E", "/&lt;script&gt;alert(2)&lt;/script&gt;"},
      {"path=/../%3Cscript%3Ealert(2)%3C/script%3E", "/../&lt;script&gt;alert(2)&lt;/script&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse page = Fetch(std::string("/up/resolve.zuv?") + c.query);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<script>alert(2)"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(std::string("The file \"") + c.shown +
                             "\" cannot be found or you are not authorized to access it."),
              std::string::npos)
        << page.body;
  }
  EXPECT_EQ(Fetch("/up/resolve.zuv?path=form.zuv").body, "ok");
}

TEST_F(HostileRequestsE2ETest, ModuleCannotSetFramingHeaders) {
  const char* names[] = {"Transfer-Encoding", "Content-Length", "Connection", "Keep-Alive", "Upgrade",
                         "TE",                "Trailer",        "transfer-encoding", "TE:", "%20Upgrade"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string target = std::string("/header.zuv?name=") + name + "&value=evil";
    const std::string head = FetchHead(target);
    EXPECT_EQ(head.find("evil"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    HttpResponse page = Fetch(target);
    // The tag failed: the error page, with the server's own framing.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("The header was refused."), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Invalid Parameter Value"), std::string::npos) << page.body;
    EXPECT_EQ(page.Header("content-length"), std::to_string(page.body.size()));
  }
  EXPECT_TRUE(site_->WaitForLog("The module \"PageSafety\" tried to set the response header \"Transfer-Encoding\", "
                                "which only the server sets; the header was refused. ("))
      << site_->Logs();
  EXPECT_TRUE(site_->WaitForLog("The module \"PageSafety\" tried to set the response header \"TE:\""));

  // A line break inside a value would start a header of its own.
  const std::string split = FetchHead("/header.zuv?name=X-Note&value=a%0D%0ASet-Cookie:%20evil=1");
  EXPECT_EQ(split.find("evil"), std::string::npos) << split;
  EXPECT_TRUE(site_->WaitForLog("tried to set the response header \"X-Note\" with a line break in it"));

  // Any other header is set.
  const std::string fine = FetchHead("/header.zuv?name=X-Safety&value=fine");
  EXPECT_NE(fine.find("\r\nX-Safety: fine\r\n"), std::string::npos) << fine;
  EXPECT_EQ(fine.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fine;
}

TEST_F(HostileRequestsE2ETest, DefaultPagesDoNotLeaveTheWebRoot) {
  for (const char* folder : {"/deflink/", "/deflink2/"}) {
    SCOPED_TRACE(folder);
    HttpResponse page = Fetch(folder);
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.body.find("outside"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(std::string("The file \"") + folder + "\" could not be found."), std::string::npos);
  }
  // The same files asked for directly are refused by the host.
  EXPECT_EQ(Fetch("/deflink/index.zuv").status, 403);
  EXPECT_EQ(Fetch("/deflink2/index.html").status, 403);
  // A link that stays inside is followed.
  HttpResponse inside = Fetch("/deflinkin/");
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "the page");
  EXPECT_TRUE(site_->WaitForLog("of the folder \"/deflink/\" was refused: it leads outside the web root."))
      << site_->Logs();
}

// A multipart body of file parts: (field name, file name, content) each.
struct FilePart {
  std::string field;
  std::string fileName;
  std::string content;
};

std::string MultipartBody(const std::string& boundary, const std::vector<FilePart>& parts) {
  std::string body;
  for (const FilePart& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.field + "\"; filename=\"" +
            part.fileName + "\"\r\nContent-Type: text/plain\r\n\r\n" + part.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

HttpResponse PostMultipart(int port, const std::string& target, const std::vector<FilePart>& parts) {
  const std::string boundary = "----zuvBoundary7MA4YWxk";
  const std::string body = MultipartBody(boundary, parts);
  const std::string request = "POST " + target + " HTTP/1.1\r\nHost: test.local\r\nContent-Type: multipart/form-data; "
                              "boundary=" + boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  auto response = Exchange(port, request, 30000);
  EXPECT_TRUE(response);
  return response ? *response : HttpResponse();
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(HostileRequestsE2ETest, UploadsNeverBecomePagesOrActions) {
  fs::remove_all(site_->Uploaded());
  HttpResponse response = PostMultipart(zuvd_->port(), "/up/form.zuv",
                                        {{"a", "x.txt.zuv", "<zuvGetErrorParameter name=\"type\">"},
                                         {"b", "a.zuv", "page"},
                                         {"c", "B.txt.ZuvModule", "action"},
                                         {"d", "C.ZUV", "upper"},
                                         {"e", "start.txt", "a default page of the upload folder"},
                                         {"f", "home.txt", "a default page of the form's folder only"},
                                         {"g", "kept.txt", "plain text"}});
  EXPECT_EQ(response.status, 200);
  // Only the files that are no pages are stored, and only they are in the form.
  EXPECT_EQ(response.body, "count=2");
  EXPECT_EQ(FolderNames(site_->Uploaded()), (std::vector<std::string>{"home.txt", "kept.txt"}));
  EXPECT_EQ(ReadFile(site_->Uploaded() + "/kept.txt"), "plain text");
  EXPECT_EQ(Fetch("/up/files/a.zuv").status, 404);
  EXPECT_EQ(Fetch("/up/files/").status, 404);
  for (const char* name : {"x.txt.zuv", "a.zuv", "B.txt.ZuvModule", "C.ZUV", "start.txt"}) {
    EXPECT_TRUE(site_->WaitForLog(std::string("The uploaded file \"") + name +
                                  "\" from 127.0.0.1 was not stored: the server would process a file of that "
                                  "name as a page or an action."))
        << name << "\n" << site_->Logs();
  }
}

TEST_F(HostileRequestsE2ETest, FilesPastTheVariableLimitAreNotStored) {
  fs::remove_all(site_->Uploaded());
  // One name for all: each file after the first is renamed, so it brings two
  // variables (its stored name and its "_Original"). With 1,000 variables
  // allowed, the first file and 499 renamed ones take 999, the next one the
  // last (without its "_Original"), and the rest are not stored.
  std::vector<FilePart> parts;
  for (int i = 0; i < 1000; ++i) parts.push_back({"f", "same.txt", "file " + std::to_string(i)});
  HttpResponse response = PostMultipart(zuvd_->port(), "/up/form.zuv", parts);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "count=1000");
  const std::vector<std::string> stored = FolderNames(site_->Uploaded());
  EXPECT_EQ(stored.size(), 501u);
  EXPECT_EQ(ReadFile(site_->Uploaded() + "/same.txt"), "file 0");
  EXPECT_EQ(ReadFile(site_->Uploaded() + "/same500.txt"), "file 500");
  EXPECT_FALSE(fs::exists(site_->Uploaded() + "/same501.txt"));
}

}  // namespace
}  // namespace zuv
