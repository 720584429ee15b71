// zuvd with the real extension (zuv.so): what the connection layer must
// deliver to it whole, chunked multipart uploads, and module code with a
// large stack frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/host/http_test_client.h"
#include "tests/host/zuvd_suite.h"

namespace zuv {
namespace {

using testing::HttpConnection;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/up/\">\n"
    "\t\t\t\t\tfileUploadPath=\"files/\"\n"
    "\t\t\t\t\tfileUploadPatterns=\"\\.bin$\"\n"
    "\t\t\t\t\tfileUploadIPs=\"a:127.0.0.1\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

struct ExtensionSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";

  // Preferences and module are put in place here, before zuvd is started with this home folder.
  ExtensionSite() {
    WriteFile(root + "/up/form.zuv", "form page");
    WriteFile(root + "/deep.zuv", "<p><zuvDeepStack></p>");
    WriteFile(home + "/ZUV Files/ZUV Preferences", kPreferences);
    fs::create_directories(home + "/ZUV Files/Modules");
    fs::copy_file(ZUV_DEEP_STACK_MODULE,
                  home + "/ZUV Files/Modules/DeepStack.so");
  }
  std::vector<std::string> Arguments() const {
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home,
            "--threads", "4", "--extension", ZUV_EXTENSION_PATH,
            "--max-body", std::to_string(16u * 1024 * 1024)};
  }
};

class ZuvdExtensionE2ETest : public testing::ZuvdSuite<ExtensionSite> {};

// The body in chunks of sizes that vary from 1 byte to 64 KiB.
std::string ChunkedInPieces(const std::string& body, uint32_t seed) {
  // The fixed seed gives the same chunk sizes in each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string text;
  size_t at = 0;
  while (at < body.size()) {
    // Adding 1 keeps the size from being 0, which would mark the end of the body too early; the
    // minimum cuts the last chunk to what is left.
    size_t size = std::min<size_t>(body.size() - at, 1 + random() % 65536);
    char line[32];
    // The upper case digits and the chunk extension after the semicolon are both allowed by HTTP
    // and must not end up in the data. A full piece reads "10000;piece".
    snprintf(line, sizeof line, "%zX;piece\r\n", size);
    text += line + body.substr(at, size) + "\r\n";
    at += size;
  }
  return text + "0\r\n\r\n";
}

TEST_F(ZuvdExtensionE2ETest, ChunkedMultipartUploadIsStoredWhole) {
  std::mt19937 random(11);
  // Random bytes include zeros and line ends, and the odd 17 bytes keep the size off any round
  // buffer boundary.
  std::string content(3u * 1024 * 1024 + 17, '\0');
  for (char& c : content) c = static_cast<char>(random());
  std::string boundary = "----zuvdtestboundary";
  std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n"
      "\r\nhello\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"upload\"; "
      "filename=\"data.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
      content + "\r\n--" + boundary + "--\r\n";
  HttpConnection connection(zuvd_->port());
  ASSERT_TRUE(connection.Send(
      "POST /up/form.zuv HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n"
      "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"));
  ASSERT_TRUE(connection.ReadUntil("100 Continue\r\n\r\n", 3000));
  ASSERT_TRUE(connection.Send(ChunkedInPieces(body, 5)));
  auto response = connection.ReadResponse(20000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "form page");
  std::string stored = ReadFile(site_->root + "/up/files/data.bin");
  EXPECT_EQ(stored.size(), content.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data; the
  // size check above tells whether bytes are missing.
  EXPECT_TRUE(stored == content);
}

TEST_F(ZuvdExtensionE2ETest, ModuleWithAMegabyteOnTheStackWorks) {
  // Repeated to show that the deep call leaves the process able to serve the next one. The text
  // around the tag must come through unchanged.
  for (int i = 0; i < 3; ++i) {
    auto response = testing::Exchange(zuvd_->port(), testing::Get("/deep.zuv"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "<p>deep:133693440</p>");
  }
}

}  // namespace
}  // namespace zuv
