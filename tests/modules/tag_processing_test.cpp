// Module tags through the tag processor (with a host of our own in place of
// the page context): processing options, the recursion limit, a failing and
// a throwing module, the buffer protocol from a real module.
#include "modules/module_tag_handlers.h"
#include "support/character_source.h"
#include "tags/tag_processor.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

class FakeHost : public TagProcessorHost {
 public:
  explicit FakeHost(ModuleTagHandlers* handlers) : handlers_(handlers) {}
  TagHandler* FindTagHandler(uint32_t tagHash) override { return handlers_->FindTagHandler(tagHash); }
  bool ShowUnprocessedTags() const override { return false; }
  bool DebugEmbeddedTags() const override { return false; }
  bool UseCustomErrorPage() const override { return false; }
  ZUVString GetCustomErrorPage() const override { return ZUVString(); }
  ZUVString MapPath(const ZUVString& url) override { return url; }
  ZUVString GetVirtualHost() const override { return "www.example.com"; }
  ZUVString GetDomainName() const override { return "Default Domain"; }
  ZUVString GetPagePath() const override { return "/web/page.zuv"; }
  void LogWarning(const ZUVString& text) override { warnings.push_back(text.ToStdString()); }
  bool IsTagUseLoggingOn() const override { return false; }
  void LogTagUse(TextPiece, TextPiece, TextPiece) override {}
  ZUVString GetErrorTemplate(bool) const override {
    return "ERROR <zuvGetErrorParameter name=\"type\">: <zuvGetErrorParameter name=\"explanation\">";
  }
  std::vector<std::string> warnings;

 private:
  ModuleTagHandlers* handlers_;
};

class TagProcessingTest : public ModuleServerTest {
 protected:
  void SetUp() override {
    ModuleServerTest::SetUp();
    Start();
    for (const char* name : {"SampleA", "SampleB", "Options", "Probe", "Thrower", "Hello"}) Add(name);
  }
  std::string Process(const std::string& page) {
    ModuleTagHandlers handlers(&Manager(), &request_, DefaultDomain().get(), RootRegion().get());
    host_ = std::make_unique<FakeHost>(&handlers);
    TagProcessor processor(host_.get());
    StringCharacterSource source{ZUVString(page.c_str())};
    return processor.ProcessPage(&source, TagProcessor::Mode::kPage).ToStdString();
  }
  FakeRequest request_;
  std::unique_ptr<FakeHost> host_;
};

TEST_F(TagProcessingTest, NewestRegistrationAnswersThePageTag) {
  EXPECT_EQ(Process("x <zuvSample> y"), "x B y");
  RootRegion()->SetModuleEnabled("SampleB.so", false);
  EXPECT_EQ(Process("x <zuvSample> y"), "x A y");
}

TEST_F(TagProcessingTest, RawBodyOptionHandsTheBodyOverUnprocessed) {
  // zuvRaw (0x02) sees the eleven bytes of the tag; zuvProbe (0) sees "B".
  EXPECT_EQ(Process("<zuvRaw op=\"bodylen\"><zuvSample></zuvRaw>"), "11");
  EXPECT_EQ(Process("<zuvProbe op=\"bodylen\"><zuvSample></zuvProbe>"), "1");
}

TEST_F(TagProcessingTest, ClosingTagOptionsAreEnforced) {
  EXPECT_EQ(Process("<zuvNeedsClose>"),
            std::string("ERROR ") + GetResultCodeName(kMIFt) +
                ": The zuvNeedsClose tag being processed is missing its required closing tag.");
  EXPECT_EQ(Process("<zuvNeedsClose>x</zuvNeedsClose>"), "opt");
  EXPECT_EQ(Process("<zuvNoClose>x</zuvNoClose>"),
            std::string("ERROR ") + GetResultCodeName(kMIFt) +
                ": The zuvNoClose tag being processed has a prohibited closing tag.");
  EXPECT_EQ(Process("<zuvNoClose>"), "opt");
}

TEST_F(TagProcessingTest, TagThatOutputsItselfHitsTheRecursionLimit) {
  std::string page = Process("<zuvProbe op=\"self\">");
  EXPECT_EQ(page.rfind("ERROR ", 0), 0u) << page;
  EXPECT_NE(page.find("The code being processed led to an infinite loop condition."), std::string::npos);
  ASSERT_EQ(host_->warnings.size(), 1u);
  EXPECT_EQ(host_->warnings[0].rfind("Infinite Loop Detected (recursive overflow).", 0), 0u);
}

TEST_F(TagProcessingTest, FailingAndThrowingModulesGiveTheErrorPage) {
  EXPECT_EQ(Process("a <zuvProbe op=\"fail\"> b"), std::string("ERROR ") + GetResultCodeName(kMUnk) + ": The probe failed.");
  std::string page = Process("a <zuvThrow> b");
  EXPECT_EQ(page.rfind("ERROR ", 0), 0u) << page;
  EXPECT_NE(EventLogText().find("An exception occurred during ProcessTag for the module \"Thrower\"."),
            std::string::npos);
  EXPECT_EQ(Process("<zuvSample>"), "B");  // and the server goes on
}

TEST_F(TagProcessingTest, ModuleRetriesWithTheSizeTheServerAsked) {
  request_.variables[MemoryOrderCode("SNam")] = "www.example.com";
  EXPECT_EQ(Process("<zuvProbe op=\"cgi\" name=\"SERVER_NAME\">"), "www.example.com|16");
}

TEST_F(TagProcessingTest, ExampleModuleGreets) {
  EXPECT_EQ(Process("<zuvHello name=\"A&B\">"), "Hello, A&amp;B!");
  EXPECT_EQ(Process("<zuvHello name=\"it's\">"), "Hello, it&#39;s!");
  EXPECT_EQ(Process("<zuvHello>"), "Hello, world!");
  request_.variables[MemoryOrderCode("ScrN")] = "/Hello.zuvmodule";
  request_.query.emplace_back("name", "Ada");
  ZUVString output;
  Manager().DispatchAction(&output, &request_, nullptr, nullptr);
  EXPECT_EQ(request_.written, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nHello, Ada!\n");
}

}  // namespace
}  // namespace zuv::testing
