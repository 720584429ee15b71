// Test helpers of the administration tests: a site with a zuvd of its own
// (image server and the administration probe module in its Modules folder),
// requests with Basic credentials and posted forms, and the event log.
#ifndef ZUV_TESTS_ADMIN_ADMIN_TEST_SUPPORT_H_
#define ZUV_TESTS_ADMIN_ADMIN_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv::testing {

inline constexpr const char* kAdminPassword = "admin-Secret-1";

inline std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string FormBody(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += "&";
    body += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return body;
}

// How often needle occurs in text.
inline size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// A web root and home folder with the image server and the probe module,
// and a zuvd serving them with kAdminPassword as the administrator's.
class AdminSite {
 public:
  explicit AdminSite(const std::string& preferences, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    namespace fs = std::filesystem;
    WriteFile(home_ + "/ZUV Files/ZUV Preferences", preferences);
    fs::create_directories(home_ + "/ZUV Files/Modules");
    fs::create_directories(root_);
    fs::copy_file(ZUV_IMAGE_SERVER_MODULE, home_ + "/ZUV Files/Modules/ImageServer.so");
    fs::copy_file(ZUV_ADMIN_PROBE_MODULE, home_ + "/ZUV Files/Modules/AdminProbe.so");
    env_ = env;
  }
  ~AdminSite() { Stop(); }

  bool Start() {
    setenv("ZUV_ADMIN_PASSWORD", kAdminPassword, 1);
    for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
    bool started = zuvd_.Start({"--root", root_, "--listen", "127.0.0.1:0", "--home", home_, "--threads", "8",
                                "--extension", ZUV_EXTENSION_PATH});
    unsetenv("ZUV_ADMIN_PASSWORD");
    for (const auto& entry : env_) unsetenv(entry.first.c_str());
    return started;
  }
  void Stop() {
    if (zuvd_.port() != 0 && !stopped_) {
      stopped_ = true;
      // A clean shutdown: every module terminated, nothing leaked.
      const int status = zuvd_.Stop();
      EXPECT_EQ(status, 0) << zuvd_.Output();
    }
  }

  int port() const { return zuvd_.port(); }
  ZuvdProcess& zuvd() { return zuvd_; }
  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  void AddPage(const std::string& path, const std::string& text) { WriteFile(root_ + path, text); }
  std::string Preferences() const { return ReadFile(home_ + "/ZUV Files/ZUV Preferences"); }

  // Every file of the Logs folder.
  std::string EventLog() const { return EventLogOf(home_); }
  bool EventLogGets(const std::string& line) const {
    return Eventually([&] { return EventLog().find(line) != std::string::npos; });
  }

  // A GET with the given credentials ("" for none) and Host.
  HttpResponse Get(const std::string& target, const std::string& credentials = std::string("admin:") + kAdminPassword,
                   const std::string& host = "test.local", const std::string& extra = "") const {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!credentials.empty()) request += "Authorization: " + BasicAuthorization(credentials) + "\r\n";
    request += extra + "\r\n";
    return Send(request);
  }

  // A POST of the fields; origin "" sends no Origin header, "same" the
  // request's own.
  HttpResponse Post(const std::string& target, const Fields& fields, const std::string& origin = "same",
                    const std::string& credentials = std::string("admin:") + kAdminPassword,
                    const std::string& host = "test.local", const std::string& extra = "") const {
    const std::string body = FormBody(fields);
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!credentials.empty()) request += "Authorization: " + BasicAuthorization(credentials) + "\r\n";
    if (origin == "same") {
      request += "Origin: http://" + host + "\r\n";
    } else if (!origin.empty()) {
      request += "Origin: " + origin + "\r\n";
    }
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + extra + "\r\n" + body;
    return Send(request);
  }

 private:
  HttpResponse Send(const std::string& request) const {
    auto response = Exchange(zuvd_.port(), request, 20000);
    EXPECT_TRUE(response) << request;
    return response ? *response : HttpResponse();
  }

  TemporaryFolder base_;
  std::string root_ = base_.path() + "/root";
  std::string home_ = base_.path() + "/home";
  std::vector<std::pair<std::string, std::string>> env_;
  ZuvdProcess zuvd_;
  bool stopped_ = false;
};

// The preferences every administration test starts from: every level
// logged, a domain "Shop" (shop.test) with its own administrator, and a
// region /docs/ in the default domain.
inline constexpr const char* kAdminPreferences =
    "<ZUV2>\n"
    "\tloggingLevels=\"Note Warning Error Failure Admin\"\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/docs/\">\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

}  // namespace zuv::testing

#endif  // ZUV_TESTS_ADMIN_ADMIN_TEST_SUPPORT_H_
