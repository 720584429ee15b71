// The site that the tests of a web server in front of zuvd --fastcgi serve
// (nginx, Apache): its pages, its preferences and its modules, and a shell
// helper for the curl runs of those tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace testing {

// The root region lists the folder pages; uploads of *.bin from loopback go
// to files/ below /up/.
constexpr const char* kFrontSitePreferences =
    "<ZUV2>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/\">\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv default.zuv\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/up/\">\n"
    "\t\t\t\t\tfileUploadPath=\"files/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\"\\.bin$\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:127.0.0.1\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// Writes the pages into root (static.txt says "served by <front>") and the
// preferences and the test modules into home.
inline void WriteFrontSite(const std::string& root, const std::string& home, const std::string& front) {
  namespace fs = std::filesystem;
  WriteFile(root + "/index.zuv", "home of <zuvNodeName>");
  WriteFile(root + "/static.txt", "served by " + front + "\n");
  WriteFile(root + "/folder/default.zuv", "the folder's default page");
  WriteFile(root + "/broken.zuv", "start <zuvDebug mode=\"on\">body</zuvDebug> end");
  WriteFile(root + "/echo.zuv", "name=<zuvFormValue name=\"name\"> count=<zuvFormValue count=\"yes\">");
  WriteFile(root + "/up/form.zuv", "form page");
  WriteFile(home + "/ZUV Files/ZUV Preferences", kFrontSitePreferences);
  fs::create_directories(home + "/ZUV Files/Modules");
  fs::copy_file(ZUV_IMAGE_SERVER_MODULE, home + "/ZUV Files/Modules/ImageServer.so");
  fs::copy_file(ZUV_FORM_ECHO_MODULE, home + "/ZUV Files/Modules/FormEcho.so");
  fs::copy_file(ZUV_DEPLOY_PROBE_MODULE, home + "/ZUV Files/Modules/DeployProbe.so");
}

// Runs a shell command; answers its exit status and output (stderr too).
inline int Shell(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// The checks that a front (nginx, Apache) passes the same way, against the
// site above served through the front at port.

// A module action answers with the module's own type and headers.
inline void ExpectActionReachesItsModule(int port) {
  auto response = Exchange(port, Get("/DeployProbe.zuvmodule?say=hello"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "DeployProbe alpha says hello (method GET)");
  EXPECT_EQ(response->Header("content-type"), "text/plain");
  EXPECT_EQ(response->Header("x-zuv-node"), "alpha");
}

// A posted form reaches the page decoded, its value escaped in the output.
inline void ExpectFormPostDecoded(int port) {
  std::string body = "name=Ann+%3Cb%3E&x=1";
  auto response = Exchange(port,
                           "POST /echo.zuv HTTP/1.1\r\nHost: test.local\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "name=Ann &lt;b&gt; count=2");
}

// A 20 MiB upload of random bytes (from seed) is stored byte for byte;
// folder holds the file sent, root is the site's web root.
inline void ExpectLargeUploadStored(int port, const std::string& folder, const std::string& root,
                                    unsigned seed) {
  std::string content(20u * 1024 * 1024, '\0');
  std::mt19937 random(seed);
  for (char& c : content) c = static_cast<char>(random());
  const std::string source = folder + "/big.bin";
  WriteFile(source, content);
  std::string output;
  int status = Shell("curl -sS --max-time 120 -w ' %{http_code}' -F note=hi -F 'upload=@" + source +
                         "' http://127.0.0.1:" + std::to_string(port) + "/up/form.zuv",
                     &output);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "form page 200");
  const std::string stored = ReadFile(root + "/up/files/big.bin");
  EXPECT_EQ(stored.size(), content.size());
  EXPECT_TRUE(stored == content);
}

}  // namespace testing
}  // namespace zuv
