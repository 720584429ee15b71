// Module tags through the tag processor (with a host of our own in place of
// the page context): processing options, the recursion limit, a failing and
// a throwing module, the buffer protocol from a real module.
#include <functional>
#include <string>
#include <vector>

#include "modules/module_tag_handlers.h"
#include "support/character_source.h"
#include "tags/tag_processor.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

// Answers the tag processor with fixed values and passes tag lookups on to the ModuleTagHandlers
// it was given, so a page is processed with real modules but without a page context. It holds a
// bare pointer, so the handlers must outlive all lookups made through the host.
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
  // The template holds tags of its own, filled with the failure's type and explanation. A failed
  // page therefore reads "ERROR ", the type, ": " and the explanation, the form the tests below
  // compare.
  ZUVString GetErrorTemplate(bool) const override {
    return "ERROR <zuvGetErrorParameter name=\"type\">: <zuvGetErrorParameter name=\"explanation\">";
  }
  std::vector<std::string> warnings;

 private:
  ModuleTagHandlers* handlers_;
};

class TagProcessingTest : public ModuleServerTest {
 protected:
  // The order of the names matters: SampleA and SampleB both answer zuvSample, and the later
  // registration comes first, so "B" is the usual output and "A" shows that the search went on.
  void SetUp() override {
    ModuleServerTest::SetUp();
    Start();
    for (const char* name : {"SampleA", "SampleB", "Options", "Probe", "Thrower", "Hello"}) Add(name);
  }
  // The handlers live only for this call, while host_ stays behind with a pointer to them. After
  // the return a test may read the host's warnings but must not look up tags through it.
  std::string Process(const std::string& page) {
    ModuleTagHandlers handlers(&Manager(), &request_, DefaultDomain().get(), RootRegion().get());
    return Process(&handlers, page);
  }
  // A page with the handlers of a request that may have served pages before.
  std::string Process(ModuleTagHandlers* handlers, const std::string& page) {
    // A new host for each page, kept as a member so that the test can read the warnings
    // afterwards; they are those of the last page only.
    host_ = std::make_unique<FakeHost>(handlers);
    TagProcessor processor(host_.get());
    StringCharacterSource source{ZUVString(page.c_str())};
    return processor.ProcessPage(&source, TagProcessor::Mode::kPage).ToStdString();
  }
  ZUVModule* Module(const std::string& name) {
    return Manager().FindModuleByFile(ZUVFileSpecification(ZUVString((ModulesPath() + name + ".so").c_str())));
  }
  FakeRequest request_;
  std::unique_ptr<FakeHost> host_;
};

TEST_F(TagProcessingTest, NewestRegistrationAnswersThePageTag) {
  EXPECT_EQ(Process("x <zuvSample> y"), "x B y");
  // Only the region's switch is changed. SampleB itself stays enabled, yet the search passes over
  // it to SampleA.
  RootRegion()->SetModuleEnabled("SampleB.so", false);
  EXPECT_EQ(Process("x <zuvSample> y"), "x A y");
}

// One request remembers the handlers it found; each row changes the modules
// between two of its lookups, and the tag must follow at once.
TEST_F(TagProcessingTest, RememberedHandlersFollowModuleChangesWithinARequest) {
  ZUVModule* a = Module("SampleA");
  ZUVModule* b = Module("SampleB");
  // The steps below call both modules through these pointers, so a failed lookup has to end the
  // test here.
  ASSERT_TRUE(a != nullptr && b != nullptr);
  struct Step {
    const char* change;
    std::function<void()> apply;
    const char* output;
  };
  // The rows build on one another, so none can be moved or dropped alone. For example, "the older
  // enabled" gives A only because the row before disabled both. With both disabled each tag leaves
  // nothing behind, hence the two spaces in "x  y ". The removal stands last because the other
  // rows still use b.
  const std::vector<Step> steps = {
      {"none", [] {}, "x B y B"},
      {"the newest disabled", [b] { b->Disable(); }, "x A y A"},
      {"enabled again", [b] { ASSERT_TRUE(b->Enable()); }, "x B y B"},
      {"both disabled", [a, b] { a->Disable(); b->Disable(); }, "x  y "},
      {"the older enabled", [a] { ASSERT_TRUE(a->Enable()); }, "x A y A"},
      {"the newest enabled", [b] { ASSERT_TRUE(b->Enable()); }, "x B y B"},
      {"the newest unloaded", [b] { ASSERT_TRUE(b->Terminate()); }, "x A y A"},
      {"the newest loaded anew", [b] { ASSERT_TRUE(b->Initialize() && b->Enable()); }, "x B y B"},
      {"the newest removed", [this, b] { Manager().RemoveModule(b); }, "x A y A"},
  };
  // Made once, outside the loop: what it remembered in one row must still be there in the next, or
  // a stale handler could never show.
  ModuleTagHandlers handlers(&Manager(), &request_, DefaultDomain().get(), RootRegion().get());
  for (const Step& step : steps) {
    step.apply();
    // The tag stands twice in the page so that the second lookup can be answered from what the
    // first one remembered.
    EXPECT_EQ(Process(&handlers, "x <zuvSample> y <zuvSample>"), step.output) << step.change;
  }
}

// Six handlers (Options' three tags have options of their own) and five
// modules' switches for one request: more than it keeps in itself. Each page
// must call the right module with the right options, on the first pass and
// on the next ones, and a region switch read at the first look stays.
TEST_F(TagProcessingTest, ManyModulesAndOptionsInOneRequest) {
  const std::string page =
      "<zuvSample>|<zuvProbe op=\"bodylen\">ab</zuvProbe>|<zuvHello>|<zuvNoClose>|"
      "<zuvNeedsClose>x</zuvNeedsClose>|<zuvRaw op=\"bodylen\"><zuvSample></zuvRaw>|<zuvSample>";
  const std::string expected = "B|2|Hello, world!|opt|opt|11|B";
  ModuleTagHandlers handlers(&Manager(), &request_, DefaultDomain().get(), RootRegion().get());
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(Process(&handlers, page), expected) << "pass " << pass;
  ZUVModule* b = Module("SampleB");
  ASSERT_TRUE(b != nullptr);
  b->Disable();
  EXPECT_EQ(Process(&handlers, page), "A|2|Hello, world!|opt|opt|11|A");
  ASSERT_TRUE(b->Enable());
  EXPECT_EQ(Process(&handlers, page), expected);
  // A request that begins after the region turned two of the modules off:
  // it asks about five modules, the last (Options) still on.
  RootRegion()->SetModuleEnabled("SampleB.so", false);
  RootRegion()->SetModuleEnabled("Hello.so", false);
  ModuleTagHandlers later(&Manager(), &request_, DefaultDomain().get(), RootRegion().get());
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Process(&later, page), "A|2||opt|opt|11|A") << "pass " << pass;
  }
}

// The op "bodylen" answers with the length of the body the module received, which tells whether
// the body was processed before it was handed over.
TEST_F(TagProcessingTest, RawBodyOptionHandsTheBodyOverUnprocessed) {
  // zuvRaw (0x02) sees the eleven bytes of the tag; zuvProbe (0) sees "B".
  EXPECT_EQ(Process("<zuvRaw op=\"bodylen\"><zuvSample></zuvRaw>"), "11");
  EXPECT_EQ(Process("<zuvProbe op=\"bodylen\"><zuvSample></zuvProbe>"), "1");
}

// Each option is tried both ways: when the page breaks the rule the whole output is the error text
// of type kMIFt, and when it keeps the rule the module answers "opt".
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

// The probe outputs its own tag, and that output is processed again, so nothing but the limit ends
// the run.
TEST_F(TagProcessingTest, TagThatOutputsItselfHitsTheRecursionLimit) {
  std::string page = Process("<zuvProbe op=\"self\">");
  // Finding the text with rfind at position 0 tests that the page starts with it, without
  // searching the rest.
  EXPECT_EQ(page.rfind("ERROR ", 0), 0u) << page;
  EXPECT_NE(page.find("The code being processed led to an infinite loop condition."), std::string::npos);
  // One warning is expected however deep the nesting went. The assertion also guards the index on
  // the next line.
  ASSERT_EQ(host_->warnings.size(), 1u);
  EXPECT_EQ(host_->warnings[0].rfind("Infinite Loop Detected (recursive overflow).", 0), 0u);
}

TEST_F(TagProcessingTest, FailingAndThrowingModulesGiveTheErrorPage) {
  // The error text replaces the whole page: neither "a " before the tag nor " b" after it remains.
  EXPECT_EQ(Process("a <zuvProbe op=\"fail\"> b"), std::string("ERROR ") + GetResultCodeName(kMUnk) + ": The probe failed.");
  std::string page = Process("a <zuvThrow> b");
  EXPECT_EQ(page.rfind("ERROR ", 0), 0u) << page;
  // The page only has to start as an error; the log is where the module that threw is named.
  EXPECT_NE(EventLogText().find("An exception occurred during ProcessTag for the module \"Thrower\"."),
            std::string::npos);
  EXPECT_EQ(Process("<zuvSample>"), "B");  // and the server goes on
}

TEST_F(TagProcessingTest, ModuleRetriesWithTheSizeTheServerAsked) {
  // The fake request keeps its variables under four-letter codes, and the module's SERVER_NAME is
  // read from "SNam". The 16 in the answer is one more than the fifteen characters of the name.
  request_.variables[MemoryOrderCode("SNam")] = "www.example.com";
  EXPECT_EQ(Process("<zuvProbe op=\"cgi\" name=\"SERVER_NAME\">"), "www.example.com|16");
}

TEST_F(TagProcessingTest, ExampleModuleGreets) {
  // The name comes back escaped for HTML, the apostrophe included. Without a name attribute the
  // module greets "world".
  EXPECT_EQ(Process("<zuvHello name=\"A&B\">"), "Hello, A&amp;B!");
  EXPECT_EQ(Process("<zuvHello name=\"it's\">"), "Hello, it&#39;s!");
  EXPECT_EQ(Process("<zuvHello>"), "Hello, world!");
  // The last segment of this path, "Hello.zuvmodule", is the action key that leads the dispatch to
  // the module.
  request_.variables[MemoryOrderCode("ScrN")] = "/Hello.zuvmodule";
  request_.query.emplace_back("name", "Ada");
  ZUVString output;
  // The action writes its complete response, status line and headers included, to the request, so
  // the test compares request_.written and not the output string.
  Manager().DispatchAction(&output, &request_, nullptr, nullptr);
  EXPECT_EQ(request_.written, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nHello, Ada!\n");
}

}  // namespace
}  // namespace zuv::testing
