// The site that the tests of a web server in front of zuvd --fastcgi serve
// (nginx, Apache): its pages, its preferences and its modules, and a shell
// helper for the curl runs of those tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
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

}  // namespace testing
}  // namespace zuv
