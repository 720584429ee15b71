#include "tags/tag_processor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tags/tag_parser.h"
#include "tests/support/scratch_folder.h"
#include "tests/tags/tag_processor_fake_host.h"

namespace zuv {
namespace {

const std::string kSyntax = "The code being processed had a syntactical error.";
const std::string kSyntaxFix = "Check the code for spelling errors or misplaced text.";

struct PageCase {
  std::string page;
  std::string output;
};

std::ostream& operator<<(std::ostream& out, const PageCase& c) { return out << c.page; }

// Pages with the region's settings at their defaults.
class PageTable : public testing::TestWithParam<PageCase> {};

TEST_P(PageTable, Output) {
  FakeHost host;
  EXPECT_EQ(host.Run(GetParam().page), GetParam().output);
}

// The second run of the same text takes the tokens the first scan found; what
// the first run did to its tokens must not show in them.
TEST_P(PageTable, SameOutputWhenTheSameTextRunsAgain) {
  FakeHost host;
  const ZUVString page(TextPiece(GetParam().page));
  EXPECT_EQ(host.RunKept(page), GetParam().output);
  EXPECT_EQ(host.RunKept(page), GetParam().output);
  host.debugEmbeddedTags = true;  // another setting of the scanner: scanned anew
  FakeHost fresh;
  fresh.debugEmbeddedTags = true;
  EXPECT_EQ(host.RunKept(page), fresh.Run(GetParam().page));
}

// A page's output of 4 KiB to 64 KiB is written into room the thread keeps
// for the next page: an output still held when the next page is processed
// keeps its bytes, and each output is the page's own.
TEST(PageOutputRoomTest, AHeldOutputKeepsItsBytes) {
  FakeHost host;
  auto page = [](char fill, size_t size) {
    return std::string(size / 2, fill) + "<zuvEcho text=\"" + fill + "\">" + std::string(size / 2, fill);
  };
  auto output = [&](const std::string& text) {
    TagProcessor processor(&host);
    StringCharacterSource source{ZUVString(TextPiece(text))};
    return processor.ProcessPage(&source, TagProcessor::Mode::kPage);
  };
  const std::string a = page('a', 8000), b = page('b', 6000), c = page('c', 9000), d = page('d', 70000);
  ZUVString first = output(a);
  const ZUVString second = output(b);  // first is held: the room is not written
  EXPECT_EQ(Str(first), std::string(4000, 'a') + "a" + std::string(4000, 'a'));
  EXPECT_EQ(Str(second), std::string(3000, 'b') + "b" + std::string(3000, 'b'));
  first.Clear();
  const ZUVString third = output(c);
  EXPECT_EQ(Str(third), std::string(4500, 'c') + "c" + std::string(4500, 'c'));
  EXPECT_EQ(Str(second), std::string(3000, 'b') + "b" + std::string(3000, 'b'));
  const ZUVString large = output(d);  // beyond the kept room's limit
  EXPECT_EQ(Str(large), std::string(35000, 'd') + "d" + std::string(35000, 'd'));
  EXPECT_EQ(Str(third), std::string(4500, 'c') + "c" + std::string(4500, 'c'));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageTable,
    testing::Values(
        // An empty output is answered with CR LF.
        PageCase{"", "\r\n"},
        PageCase{"<zuvEcho>", "\r\n"},
        PageCase{"plain a < b text", "plain a < b text"},
        PageCase{"<b>bold</b><!-- c -->", "<b>bold</b><!-- c -->"},
        PageCase{"a<zuvEcho text=\"1\">b", "a1b"},
        PageCase{"<ZUVECHO TEXT=\"c\">", "c"},
        PageCase{"<zuvEcho text=\"1\"><zuvEcho text=\"2\">", "12"},
        // Tags in a tag's output are processed next.
        PageCase{"(<zuvEmit>)", "(nested)"},
        // An unmatched closing tag and a bare <zuv> are left as they are.
        PageCase{"</zuvEcho>x<zuv>", "</zuvEcho>x<zuv>"},
        // Unhandled tags are removed, a matched one with its body.
        PageCase{"<zuvUnknown a=\"1\">x", "x"},
        PageCase{"<zuvUnknown>body<zuvEcho text=\"1\"></zuvUnknown>after", "after"},
        // Bodies are processed before their tag, from the inside out.
        PageCase{"<zuvWrap><zuvEcho text=\"a\"></zuvWrap>", "[a]"},
        PageCase{"<zuvWrap> <zuvWrap>\r\n x\t</zuvWrap> </zuvWrap>", "[[x]]"},
        PageCase{"<zuvWrap></zuvWrap>", "[]"},
        // zuvDoNotProcess: the trimmed body as written, nothing without its
        // closing tag.
        PageCase{"<zuvDoNotProcess> \r\n<zuvEcho text=\"1\"> </zuvDoNotProcess>!", "<zuvEcho text=\"1\">!"},
        PageCase{"x<zuvDoNotProcess>y", "xy"},
        // The same with a brace in the text (the tag's text is copied), in
        // any letter case, and nested.
        PageCase{"<zuvDoNotProcess> {a} <zuvEcho text=\"1\"> </zuvDoNotProcess>!", "{a} <zuvEcho text=\"1\">!"},
        PageCase{"<ZUVDONOTPROCESS>x</zuvdonotprocess>", "x"},
        PageCase{"<zuvDoNotProcess>a<zuvDoNotProcess>b</zuvDoNotProcess>c</zuvDoNotProcess>",
                 "a<zuvDoNotProcess>b</zuvDoNotProcess>c"},
        // A closing tag that does not close the newest open tag.
        PageCase{"<zuvWrap>a<zuvEcho text=\"1\">b</zuvWrap>", "[a1b]"},
        PageCase{"<zuvWrap>a<zuvUnknown>b</zuvWrap>c</zuvUnknown>", "[ab]c</zuvUnknown>"},
        // zuvStop removes the later tags but keeps the text.
        PageCase{"a<zuvStop><zuvEcho text=\"1\">b<zuvAbort>c", "abc"},
        PageCase{"<zuvStop></zuvStop>x", "x"},
        // zuvAbort ends the page; tags before it were processed.
        PageCase{"a<zuvEcho text=\"1\"><zuvAbort>b<zuvEcho text=\"2\">", "a1"},
        PageCase{"a<b x={zuvAbort} y=\"1\">c", "a<b x=\"\" y=\"1\">"},
        PageCase{"a<zuvEcho text={zuvAbort}>b", "a"},
        // Embedded tags: double quotes in a plain tag, 0x01 framing in a zuv
        // tag (so the value may hold double quotes).
        PageCase{"<a href={zuvEcho text=\"/x\"}>", "<a href=\"/x\">"},
        PageCase{"<a href={ zuvEcho text=\"/x\" } title=t>", "<a href=\"/x\" title=t>"},
        PageCase{"<a href={zuvQuote}>", "<a href=\"say \"hi\"\">"},
        PageCase{"<zuvEcho text={zuvQuote}>", "say \"hi\""},
        PageCase{"<zuvEcho text={zuvEcho text={zuvEcho text=\"deep\"}}>", "deep"},
        PageCase{"<a href={zuvUnknown}>", "<a href=\"\">"},
        // A plain tag that does not parse is passed through silently.
        PageCase{"<a title=\"x>", "<a title=\"x>"},
        PageCase{"<a b=>", "<a b=>"},
        // Outside an error page the error data is empty.
        PageCase{"[<zuvGetErrorParameter name=\"type\">]", "[]"},
        // The parse of a tag is remembered for the next tag of the same
        // bytes: tags that differ, or differ only in letter case or length,
        // or that lie between, a body or an embedded tag, are parsed anew.
        PageCase{"<zuvEcho text=\"a\"><zuvEcho text=\"a\"><zuvEcho text=\"b\"><zuvEcho text=\"a\">", "aaba"},
        PageCase{"<zuvEcho text=\"ab\"><zuvEcho text=\"a\"><zuvEcho Text=\"A\"><ZuvEcho text=\"a\">", "abaAa"},
        PageCase{"<zuvEcho text=\"a\"><zuvEcho text={zuvEcho text=\"c\"}><zuvEcho text=\"a\">", "aca"},
        PageCase{"<zuvEcho text=\"a\"><zuvWrap>x</zuvWrap><zuvEcho text=\"a\"><zuvWrap>x</zuvWrap>", "a[x]a[x]"},
        PageCase{"<zuvEcho text=\"a\"><zuvEcho text=\"a\" >x<zuvEcho text=\"a\"><zuvEcho text=\"a\" >", "aaxaa"},
        // So is what a name stands for: built-ins and module tags in turn.
        PageCase{"<zuvEcho text=\"a\"><zuvDebug mode=\"off\"><zuvDebug mode=\"off\"><zuvEcho text=\"b\">", "ab"},
        PageCase{"<zuvEcho text=\"a\"><ZuvEcho text=\"b\"><zuvStop><zuvEcho text=\"c\">", "ab"}));

// Pages that end on the long template.
struct ErrorCase {
  std::string page;
  ResultCode code;
  std::string explanation;
  std::string correctiveAction;
  std::string tagName;
  std::string completeTag;  // as the template shows it, HTML-escaped
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.page; }

class ErrorTable : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, ShowsTheLongTemplate) {
  const ErrorCase& c = GetParam();
  FakeHost host;
  TagProcessor processor(&host);
  EXPECT_EQ(host.Run(&processor, c.page),
            LongErrorPage(c.code, c.explanation, c.correctiveAction, c.tagName, c.completeTag));
  EXPECT_FALSE(processor.HasError());
  EXPECT_EQ(processor.GetErrorCode(), c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTable,
    testing::Values(
        ErrorCase{"<zuvNeedsClose>", kMIFt,
                  "The zuvNeedsClose tag being processed is missing its required closing tag.",
                  "Add the appropriate closing tag.", "zuvNeedsClose", "&lt;zuvNeedsClose&gt;"},
        ErrorCase{"<zuvNoClose>x</zuvNoClose>", kMIFt,
                  "The zuvNoClose tag being processed has a prohibited closing tag.", "Remove the closing tag.",
                  "zuvNoClose", "&lt;zuvNoClose&gt;x&lt;/zuvNoClose&gt;"},
        ErrorCase{"<zuvDebug mode=\"on\"></zuvDebug>", kMIFt,
                  "The zuvDebug tag being processed has a prohibited closing tag.", "Remove the closing tag.",
                  "zuvDebug", "&lt;zuvDebug mode=&quot;on&quot;&gt;&lt;/zuvDebug&gt;"},
        ErrorCase{"<zuvGetErrorParameter name=\"type\"> </zuvGetErrorParameter>", kMIFt,
                  "The zuvGetErrorParameter tag being processed has a prohibited closing tag.",
                  "Remove the closing tag.", "zuvGetErrorParameter",
                  "&lt;zuvGetErrorParameter name=&quot;type&quot;&gt; &lt;/zuvGetErrorParameter&gt;"},
        // Syntax errors in zuv tags, an unfinished one included.
        ErrorCase{"a<zuvEcho text=x>b", kMIFt, kSyntax, kSyntaxFix, "zuvEcho", "&lt;zuvEcho text=x&gt;"},
        ErrorCase{"a<zuvEcho text=\"1\"", kMIFt, kSyntax, kSyntaxFix, "zuvEcho", "&lt;zuvEcho text=&quot;1&quot;"},
        // Bytes 0x01 of an embedded value show as double quotes.
        ErrorCase{"<zuvEcho text={zuvQuote} x=y>", kMIFt, kSyntax, kSyntaxFix, "zuvEcho",
                  "&lt;zuvEcho text=&quot;say &quot;hi&quot;&quot; x=y&gt;"},
        // An embedded tag that fails makes its containing zuv tag a syntax error.
        ErrorCase{"<zuvEcho text={zuvFail}>", kMIFt, kSyntax, kSyntaxFix, "zuvEcho", "&lt;zuvEcho text={zuvFail}&gt;"},
        // A module's failure code with the texts it left in the call.
        ErrorCase{"<p><zuvFail a=\"1\"></p>", kMUnk, "Broke.", "Fix it.", "zuvFail",
                  "&lt;zuvFail a=&quot;1&quot;&gt;"},
        // A failing tag inside a body stops the page.
        ErrorCase{"<zuvWrap><zuvFail></zuvWrap>", kMUnk, "Broke.", "Fix it.", "zuvFail", "&lt;zuvFail&gt;"}));

TEST(TagProcessor, ModuleFailureShowsTheCodeNameAsType) {
  FakeHost host;
  host.longErrorTemplate = "<zuvGetErrorParameter name=\"TYPE\">";
  EXPECT_EQ(host.Run("<zuvFail>"), GetResultCodeName(kMUnk));
  EXPECT_EQ(host.Get("zuvFail")->calls, 1);
}

TEST(TagProcessor, SelfOutputtingTagHitsTheRecursionLimit) {
  FakeHost host;
  TagProcessor processor(&host);
  EXPECT_EQ(host.Run(&processor, "before <zuvSelf> after"),
            LongErrorPage(kMInf, "The code being processed led to an infinite loop condition.",
                          "Check the page for ZUV tags such as &lt;zuvIncludeFile&gt; and &lt;zuvGet&gt; that "
                          "can lead to infinite loop conditions.  One example is &lt;zuvIncludeFile&gt; "
                          "including a file that then includes itself.",
                          "", "&lt;zuvSelf&gt;"));
  EXPECT_EQ(host.Get("zuvSelf")->calls, 257);
  EXPECT_EQ(processor.GetErrorType(), "Infinite Loop Detected");
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_EQ(host.warnings[0],
            "Infinite Loop Detected (recursive overflow).  DOMAIN: \"Example\"  URL: \"/srv/www/page.zuv\"  "
            "TAG: \"<zuvSelf>\"");
}

// The host's page bounds: each row is a page, the bounds and whether the
// page ends with the error page (and which bound the log line names).
struct BoundCase {
  const char* page;
  uint64_t maxExpansions;
  uint64_t maxOutputBytes;
  bool shuttingDown;
  const char* stoppedBy;  // the start of the log line's reason; null: the page runs through
};

class PageBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PageBounds, StopThePageBeforeTheTagPastTheBound) {
  const BoundCase& c = GetParam();
  FakeHost host;
  host.limits.maxExpansions = c.maxExpansions;
  host.limits.maxOutputBytes = c.maxOutputBytes;
  host.shuttingDown = c.shuttingDown;
  host.longErrorTemplate = "E|<zuvGetErrorParameter name=\"type\">|<zuvGetErrorParameter name=\"completeTag\">";
  const std::string output = host.Run(c.page);
  if (c.stoppedBy == nullptr) {
    EXPECT_EQ(output.find("E|"), std::string::npos) << output;
    EXPECT_TRUE(host.errors.empty() && host.warnings.empty());
    return;
  }
  // The error page itself is processed with a fresh count of its own.
  EXPECT_EQ(output.rfind("E|Infinite Loop Detected|&lt;zuv", 0), 0u) << output;
  const std::vector<std::string>& log = c.shuttingDown ? host.warnings : host.errors;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(std::string("Page processing stopped: ") + c.stoppedBy, 0), 0u) << log[0];
  EXPECT_NE(log[0].find("  DOMAIN: \"Example\"  URL: \"/srv/www/page.zuv\""), std::string::npos) << log[0];
}

INSTANTIATE_TEST_SUITE_P(
    TagProcessor, PageBounds,
    ::testing::Values(
        // Three expansions allowed: the fourth tag is not processed.
        BoundCase{"<zuvEcho text=\"a\"><zuvEcho text=\"b\"><zuvEcho text=\"c\">", 3, 0, false, nullptr},
        BoundCase{"<zuvEcho text=\"a\"><zuvEcho text=\"b\"><zuvEcho text=\"c\"><zuvEcho text=\"d\">", 3, 0, false,
                  "more than 3 tag expansions."},
        // Built-ins and tags in a module's output count alike.
        BoundCase{"<zuvDebug mode=\"off\"><zuvEmit><zuvEcho text=\"d\">", 2, 0, false, "more than 2 tag expansions."},
        // Source and output together: 19 + 50 bytes fit 100, 60 more do not.
        BoundCase{"<zuvBig size=\"50\">|", 0, 100, false, nullptr},
        BoundCase{"<zuvBig size=\"50\"><zuvBig size=\"60\"><zuvEcho text=\"x\">", 0, 100, false,
                  "more than 100 bytes of output."},
        // The debug trace counts too: each row it gains is kept in memory.
        BoundCase{"<zuvDebug mode=\"on\"><zuvEcho text=\"a\"><zuvEcho text=\"b\"><zuvEcho text=\"c\">", 0, 700,
                  false, "more than 700 bytes of output."},
        // A page without tags has nothing to stop at.
        BoundCase{"plain text only", 0, 0, true, nullptr},
        BoundCase{"a<zuvEcho text=\"b\">", 0, 0, true, "the server is shutting down."}));

// Shutdown is looked at once per tick of the coarse clock: a page whose
// server begins to shut down during one of its tags still stops at a tag
// that follows once the clock has moved on, and runs no tag after that.
TEST(TagProcessor, ShutdownDuringThePageStopsItSoonAfter) {
  FakeHost host;
  host.longErrorTemplate = "E|<zuvGetErrorParameter name=\"type\">";
  timespec resolution{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
  const auto tick = std::chrono::nanoseconds(resolution.tv_nsec) + std::chrono::seconds(resolution.tv_sec);
  host.Add("zuvShutDown", 0, [&host, tick](ZUVTagCall&, ZUVString* out) {
    host.shuttingDown = true;
    std::this_thread::sleep_for(3 * tick);
    *out = "x";
    return kSuccess;
  });
  EXPECT_EQ(host.Run("a<zuvEcho text=\"b\"><zuvShutDown><zuvEcho text=\"c\"><zuvEcho text=\"d\">"),
            "E|Infinite Loop Detected");
  EXPECT_EQ(host.Get("zuvEcho")->calls, 1);
  EXPECT_EQ(host.Get("zuvShutDown")->calls, 1);
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_EQ(host.warnings[0].rfind("Page processing stopped: the server is shutting down.", 0), 0u);
}

TEST(TagProcessor, ExpansionsAtDifferentPositionsDoNotCount) {
  FakeHost host;
  int left = 300;
  host.Add("zuvCount", 0, [&left](ZUVTagCall&, ZUVString* out) {
    *out = --left > 0 ? "x<zuvCount>" : "";
    return kSuccess;
  });
  EXPECT_EQ(host.Run("<zuvCount>"), std::string(299, 'x'));
  EXPECT_TRUE(host.warnings.empty());
}

// The region's settings.
struct SettingsCase {
  bool showUnprocessedTags;
  bool debugEmbeddedTags;
  std::string page;
  std::string output;
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.page; }

class SettingsTable : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, Output) {
  const SettingsCase& c = GetParam();
  FakeHost host;
  host.showUnprocessedTags = c.showUnprocessedTags;
  host.debugEmbeddedTags = c.debugEmbeddedTags;
  EXPECT_EQ(host.Run(c.page), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTable,
    testing::Values(
        SettingsCase{true, false, "<zuvUnknown a=\"1\">x", "<zuvUnknown a=\"1\">x"},
        // Kept, the tag's body is walked normally.
        SettingsCase{true, false, "<zuvUnknown>b<zuvEcho text=\"1\"></zuvUnknown>", "<zuvUnknown>b1</zuvUnknown>"},
        SettingsCase{true, false, "a<zuvStop><zuvEcho text=\"1\">b", "a<zuvEcho text=\"1\">b"},
        SettingsCase{false, false, "<zuvStop><a href={zuvEcho text=\"1\"}>", "<a href=\"\">"},
        SettingsCase{true, false, "<zuvStop><a href={zuvEcho text=\"1\"}>", "<a href=\"<zuvEcho text=\"1\">\">"},
        // An embedded zuvStop switches the containing tag off as well.
        SettingsCase{false, false, "<zuvEcho a={zuvStop} text=\"1\">", "\r\n"},
        // A plain tag that fails to parse is an error only with
        // debugEmbeddedTags on.
        SettingsCase{false, true, "<a title=\"x>", LongErrorPage(kMIFt, kSyntax, kSyntaxFix, "", "&lt;a title=&quot;x&gt;")},
        SettingsCase{false, true, "<a href={zuvEcho text=x}>",
                     LongErrorPage(kMIFt, kSyntax, kSyntaxFix, "", "&lt;a href={zuvEcho text=x}&gt;")},
        SettingsCase{false, false, "<a href={zuvEcho text=x}>", "<a href={zuvEcho text=x}>"}));

TEST(TagProcessor, ClosingTagRulesOfModuleTagsWithTheRightShape) {
  FakeHost host;
  EXPECT_EQ(host.Run("<zuvNeedsClose>x</zuvNeedsClose>"), "closed");
  EXPECT_EQ(host.Run("<zuvNoClose>"), "open");
}

TEST(TagProcessor, RawBodyOptionHandsTheBodyOverUnprocessed) {
  FakeHost host;
  EXPECT_EQ(host.Run("<zuvRaw> <zuvEcho text=\"1\"> </zuvRaw>"), "\r\n");
  ASSERT_EQ(host.seenBodies.size(), 1u);
  EXPECT_EQ(host.seenBodies[0], "<zuvEcho text=\"1\">");
  EXPECT_EQ(host.Get("zuvEcho")->calls, 0);
}

TEST(TagProcessor, BodyTagsRunBeforeTheirEnclosingTag) {
  FakeHost host;
  host.tagUseLogging = true;
  EXPECT_EQ(host.Run("<zuvWrap><zuvEcho text=\"1\"></zuvWrap><zuvUnknown><a href={zuvNobody}>"),
            "[1]<a href=\"\">");
  // The unknown tag in the page is not logged; the unknown embedded one is.
  const std::vector<TagUseLine> expected = {{"zuvEcho", "www.example.com", "/srv/www/page.zuv"},
                                            {"zuvWrap", "www.example.com", "/srv/www/page.zuv"},
                                            {"zuvNobody", "www.example.com", "/srv/www/page.zuv"}};
  EXPECT_EQ(host.tagUses, expected);
}

TEST(TagProcessor, TagUseLoggingOffLogsNothing) {
  FakeHost host;
  EXPECT_EQ(host.Run("<zuvEcho text=\"1\"><zuvStop>"), "1");
  EXPECT_TRUE(host.tagUses.empty());
}

TEST(TagProcessor, TheTagCallCarriesAttributesBodyAndText) {
  FakeHost host;
  int seen = 0;
  host.Add("zuvCapture", 0, [&seen](ZUVTagCall& call, ZUVString* out) {
    ++seen;
    EXPECT_EQ(call.GetTagName(), HashedName("ZUVCAPTURE", true));
    EXPECT_EQ(Str(call.GetFullText()), "<zuvCapture a=\"1\" B=\"2\" a=\"3\" flag c=\"4\">\r\n body </zuvCapture>");
    EXPECT_EQ(Str(call.GetBody()), "body");
    EXPECT_EQ(call.GetAttributeCount(), 3u);  // a valueless attribute ends the list
    ZUVString name, value;
    EXPECT_TRUE(call.GetAttribute(2, &name, &value));
    EXPECT_EQ(Str(name), "a");
    EXPECT_EQ(Str(value), "3");
    EXPECT_FALSE(call.GetAttribute(3, &name, &value));
    EXPECT_TRUE(call.FindAttribute(HashedName("A", true), 1, &value));
    EXPECT_EQ(Str(value), "3");
    EXPECT_TRUE(call.FindAttribute("b", &value));
    EXPECT_EQ(Str(value), "2");
    EXPECT_FALSE(call.FindAttribute(HashedName("a", true), 2, &value));
    EXPECT_FALSE(call.FindAttribute("c", &value));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(call.GetRequest()), 0x1234u);
    *out = "ok";
    return kSuccess;
  });
  TagCallContext context;
  context.request = reinterpret_cast<ZUVRequest*>(uintptr_t(0x1234));
  TagProcessor processor(&host, context);
  EXPECT_EQ(host.Run(&processor, "<zuvCapture a=\"1\" B=\"2\" a=\"3\" flag c=\"4\">\r\n body </zuvCapture>"), "ok");
  EXPECT_EQ(seen, 1);
}

TEST(TagProcessor, TagWithoutBodyHasAnEmptyBodyRange) {
  FakeHost host;
  host.Add("zuvCapture", 0, [](ZUVTagCall& call, ZUVString* out) {
    EXPECT_EQ(call.GetBodyStart(), 0u);
    EXPECT_EQ(call.GetBodyLength(), 0u);
    *out = call.GetBody();
    return kSuccess;
  });
  EXPECT_EQ(host.Run("<zuvCapture>x"), "x");
  EXPECT_EQ(host.Run("<zuvWrap><zuvCapture></zuvWrap>"), "[]");
}

// Error pages.

// open + "{zuvEcho text=" * depth + "\"deep\"" + "}" * depth + close.
std::string NestedEchoes(const std::string& open, uint32_t depth, const std::string& close) {
  std::string page = open;
  for (uint32_t i = 0; i < depth; ++i) page += "{zuvEcho text=";
  page += "\"deep\"" + std::string(depth, '}') + close;
  return page;
}

// Runs work on a thread with a small stack, as a web server's worker may have.
void RunOnSmallStack(std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Embedded tags inside embedded tags are processed recursively, so their
// depth is bounded: deeper nesting is a syntax error of the value.
TEST(TagProcessor, EmbeddedNestingWithinTheLimitIsProcessed) {
  RunOnSmallStack([] {
    FakeHost host;
    EXPECT_EQ(host.Run(NestedEchoes("<zuvEcho text=", kMaxEmbeddedDepth, ">")), "deep");
    EXPECT_EQ(host.Run(NestedEchoes("<a href=", kMaxEmbeddedDepth, ">")), "<a href=\"deep\">");
  });
}

TEST(TagProcessor, EmbeddedNestingBeyondTheLimitIsASyntaxError) {
  for (uint32_t depth : {kMaxEmbeddedDepth + 1, 100000u}) {
    RunOnSmallStack([depth] {
      FakeHost host;
      host.longErrorTemplate = "L|<zuvGetErrorParameter name=\"type\">|<zuvGetErrorParameter name=\"tagName\">";
      TagProcessor processor(&host);
      EXPECT_EQ(host.Run(&processor, NestedEchoes("a<zuvEcho text=", depth, ">b")),
                "L|" + std::string(GetResultCodeName(kMIFt)) + "|zuvEcho")
          << depth;
      EXPECT_EQ(Str(processor.GetErrorExplanation()), kSyntax);
      EXPECT_EQ(host.Get("zuvEcho")->calls, 0);

      // In a plain tag the failure passes silently unless debugEmbeddedTags is on.
      const std::string plain = NestedEchoes("<a href=", depth, ">");
      EXPECT_EQ(host.Run(plain), plain);
      host.debugEmbeddedTags = true;
      EXPECT_EQ(host.Run(plain), "L|" + std::string(GetResultCodeName(kMIFt)) + "|");
      EXPECT_EQ(host.Get("zuvEcho")->calls, 0);
    });
  }
}

TEST(TagProcessorErrorPage, ErrorParameterShowsEveryItem) {
  FakeHost host;
  host.longErrorTemplate =
      "<zuvGetErrorParameter name=\"type\">|<zuvGetErrorParameter name=\"Explanation\">|"
      "<zuvGetErrorParameter name=\"correctiveaction\">|<zuvGetErrorParameter name=\"tagName\">|"
      "<zuvGetErrorParameter name=\"completeTag\">|<zuvGetErrorParameter name=\"context\">|"
      "<zuvGetErrorParameter name=\"other\">|<zuvGetErrorParameter>";
  TagProcessor processor(&host);
  processor.ReportTagError(kMIFt, "why", "fix", "zuvX", "<zuvX a=\x01q\x01>", "c<\x01>");
  EXPECT_EQ(Str(processor.GetErrorCompleteTag()), "<zuvX a=\"q\">");
  EXPECT_EQ(Str(processor.GetErrorContext()), "c<\">");
  EXPECT_EQ(Str(processor.ProcessPage(nullptr, TagProcessor::Mode::kErrorPage)),
            "Invalid Format|why|fix|zuvX|&lt;zuvX a=&quot;q&quot;&gt;|c&lt;&quot;&gt;||");
}

TEST(TagProcessorErrorPage, NotFoundAndNotAuthorizedUseTheShortTemplate) {
  FakeHost host;
  TagProcessor processor(&host);
  EXPECT_EQ(host.Run(&processor, "File not found"), "File not found");
  processor.ReportTagError(kMFnF, "The file \"/x\" could not be found.", "Check.", "", "", "");
  EXPECT_EQ(Str(processor.ProcessPage(nullptr, TagProcessor::Mode::kErrorPage)),
            "S|Error|The file \"/x\" could not be found.");
  processor.ReportTagError(kMNAu, "Sorry.", "", "", "", "");
  EXPECT_EQ(Str(processor.ProcessPage(nullptr, TagProcessor::Mode::kErrorPage)), "S|Not Authorized|Sorry.");
}

TEST(TagProcessorErrorPage, CustomErrorPage) {
  ScratchFolder folder;
  FakeHost host;
  host.root = folder.path();
  host.useCustomErrorPage = true;
  host.customErrorPage = "/errors/custom.zuv";
  std::filesystem::create_directories(folder.Path("errors"));
  // Longer than the file buffer, so the page is read in several pieces.
  const std::string filler(3000, '.');
  folder.Write("errors/custom.zuv", "Custom " + filler + " <zuvGetErrorParameter name=\"explanation\">");
  EXPECT_EQ(host.Run("<zuvFail>"), "Custom " + filler + " Broke.");

  // Switched off: the template.
  host.useCustomErrorPage = false;
  EXPECT_EQ(host.Run("<zuvFail>"), LongErrorPage(kMUnk, "Broke.", "Fix it.", "zuvFail", "&lt;zuvFail&gt;"));
}

TEST(TagProcessorErrorPage, MissingCustomErrorPageFallsBackToTheTemplate) {
  ScratchFolder folder;
  FakeHost host;
  host.root = folder.path();
  host.useCustomErrorPage = true;
  for (const std::string page : {"/missing.zuv", "/", ""}) {
    host.customErrorPage = page;
    EXPECT_EQ(host.Run("<zuvFail>"), LongErrorPage(kMUnk, "Broke.", "Fix it.", "zuvFail", "&lt;zuvFail&gt;"))
        << page;
  }
}

TEST(TagProcessorErrorPage, FailingCustomErrorPageShowsItsOwnErrorInTheTemplate) {
  ScratchFolder folder;
  FakeHost host;
  host.root = folder.path();
  host.useCustomErrorPage = true;
  host.customErrorPage = "/custom.zuv";
  folder.Write("custom.zuv", "Custom <zuvNeedsClose>");
  EXPECT_EQ(host.Run("<zuvFail>"),
            LongErrorPage(kMIFt, "The zuvNeedsClose tag being processed is missing its required closing tag.",
                          "Add the appropriate closing tag.", "zuvNeedsClose", "&lt;zuvNeedsClose&gt;"));
}

TEST(TagProcessorErrorPage, FailingTemplateLeavesOnlyCrLf) {
  FakeHost host;
  host.longErrorTemplate = "Template <zuvFail>";
  EXPECT_EQ(host.Run("<zuvFail>"), "\r\n");
  EXPECT_EQ(host.Get("zuvFail")->calls, 2);
}

TEST(TagProcessorErrorPage, EachPassStartsWithProcessingOn) {
  FakeHost host;
  host.debugEmbeddedTags = true;
  host.longErrorTemplate = "<zuvEcho text=\"t\">";
  EXPECT_EQ(host.Run("<zuvStop>a<a title=\"x>"), "t");
}

}  // namespace
}  // namespace zuv
