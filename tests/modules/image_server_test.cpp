// The image-server module as the error and administration pages use it: its
// images through the action, its tag, and 404 for a name it does not know.
#include <filesystem>
#include <set>

#include "tags/zuv_tag_call.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

// Loads the real module library into a started server, so requests and tags pass through the
// module manager as they do in service.
class ImageServerTest : public ModuleServerTest {
 protected:
  void SetUp() override {
    ModuleServerTest::SetUp();
    Start();
    std::filesystem::create_directories(ModulesPath());
    // The library is copied into the server's own modules folder first, because AcknowledgeModule
    // is given the path of that copy.
    std::filesystem::copy_file(ZUV_IMAGE_SERVER_MODULE, ModulesPath() + "ImageServer.so");
    module_ = Manager().AcknowledgeModule(ZUVFileSpecification(ZUVString((ModulesPath() + "ImageServer.so").c_str())));
  }
  // The whole response of the action for the name.
  std::string Fetch(const std::string& name) {
    // The action is chosen by the script name, and the image by the query. The module writes
    // headers and body to the request, so the result is read from request.written and output is
    // not looked at.
    FakeRequest request;
    request.variables[MemoryOrderCode("ScrN")] = "/admin/ImageServer.zuvmodule";
    request.query.emplace_back("name", name);
    ZUVString output;
    Manager().DispatchAction(&output, &request, DefaultDomain().get(), RootRegion().get());
    return request.written;
  }
  ZUVModule* module_ = nullptr;
};

TEST_F(ImageServerTest, ServesEveryImageThePagesName) {
  ASSERT_TRUE(module_->IsActive());
  std::vector<std::string> names = {"errorCautionIcon", "errorBugIcon", "errorNoteIcon", "ZUVLogoBar"};
  for (const char* button : {"AdminServer", "AdminSettings", "AdminModules", "AdminDomains", "AdminRegions",
                             "AdminSecurity", "AdminDomainSecurity"}) {
    // The empty look gives the plain button name, so 7 buttons with 3 looks add 21 names to the 4
    // above, 25 in all.
    for (const char* look : {"", "Outlined", "Depressed"}) names.push_back(std::string(button) + look);
  }
  std::set<std::string> bodies;
  for (const std::string& name : names) {
    std::string response = Fetch(name);
    size_t end = response.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << name;
    // The blank line's four characters belong to neither part, so body.size() can be compared with
    // Content-Length.
    std::string head = response.substr(0, end), body = response.substr(end + 4);
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << name;
    EXPECT_NE(head.find("\r\nContent-Type: image/svg+xml"), std::string::npos) << name;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size())), std::string::npos) << name;
    EXPECT_EQ(body.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << name;
    EXPECT_TRUE(body.ends_with("</svg>")) << name;
    // The set drops equal bodies: the 3 looks of AdminDomainSecurity repeat those of
    // AdminSecurity, which leaves 22 of 25.
    bodies.insert(body);
  }
  // Every look of every button differs from the others except the two
  // security buttons, which share their label.
  EXPECT_EQ(bodies.size(), names.size() - 3);
}

TEST_F(ImageServerTest, UnknownNameIsNotFound) {
  // A look that does not exist, a name in the wrong case and an empty name are refused like an
  // unknown one.
  for (const char* name : {"nothing", "AdminServerPressed", "errorcautionicon", ""}) {
    EXPECT_EQ(Fetch(name).rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << name;
  }
}

TEST_F(ImageServerTest, TagWritesAnImgElementPointingAtTheAction) {
  // Positions count from 0 in the tag text: the tag name starts at 1 with 14 characters, and the
  // value of name starts at 22 with 10.
  ZUVTagCall call(TagCallContext(), "<zuvImageServer name=\"ZUVLogoBar\" border=\"0\" alt=\"ZUV \"Logo\"\">", 1, 14);
  call.AddAttribute(ZUVTagAttribute{HashedName("name", true), 16, 4, 22, 10});
  call.AddAttribute(ZUVTagAttribute{HashedName("border", true), 34, 6, 42, 1});
  // The length 10 takes in the inner quotes of ZUV "Logo", which must come out as &quot; so that
  // they don't end the attribute.
  call.AddAttribute(ZUVTagAttribute{HashedName("alt", true), 45, 3, 50, 10});
  FakeRequest request;
  ZUVString output;
  ASSERT_EQ(module_->ProcessTag(&call, &request, nullptr, nullptr, &output), kSuccess);
  EXPECT_EQ(output, "<img src=\"ImageServer.zuvmodule?name=ZUVLogoBar\" border=\"0\" alt=\"ZUV &quot;Logo&quot;\">");
}

}  // namespace
}  // namespace zuv::testing
