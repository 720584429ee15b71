// The debug trace of the tag processor, row by row.
#include <gtest/gtest.h>

#include <string>

#include "tags/tag_processor.h"
#include "tests/tags/tag_processor_fake_host.h"

namespace zuv {
namespace {

// Expects the name as the page wrote it, letter case included. Only the angle brackets around it
// are escaped.
std::string Found(const std::string& name) {
  return "\r\n<tr><td colspan=\"3\"><b>Found ZUV Tag:</b> <code>&lt;" + name + "&gt;</code></td></tr>";
}

std::string Processing(const std::string& name) {
  return "\r\n<tr><td colspan=\"3\"><b>Processing ZUV Tag...</b></td></tr>"
         "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td><td colspan=\"2\"><code>&lt;" +
         name + "&gt;</code></td></tr>";
}

// Takes both texts already escaped, so each test spells out the escaping it expects.
std::string Attribute(const std::string& escapedName, const std::string& escapedValue) {
  return "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td>"
         "<td><code>" +
         escapedName + " = " + escapedValue + "</code></td></tr>";
}

// The row is finished HTML: either the escaped output inside code tags or one of the fixed
// messages.
std::string Result(const std::string& row) {
  return "\r\n<tr><td colspan=\"3\"><b>Result:</b></td></tr>"
         "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td><td colspan=\"2\">" +
         row + "</td></tr>";
}

std::string Body(const std::string& escapedBody) {
  return "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td><td colspan=\"2\"><b>Tag Body:</b></td></tr>"
         "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td>"
         "<td><pre>" +
         escapedBody + "</pre></td></tr>";
}

// The frame that mode "display" puts into the page around the rows collected so far.
std::string Display(const std::string& trace) {
  return "\r\n<table border=\"0\">\r\n<tr><td colspan=\"3\"><b><u>Begin ZUV Debug Information</u></b></td></tr>" +
         trace + "\r\n<tr><td colspan=\"3\"><b><u>End ZUV Debug Information</u></b></td></tr>\r\n</table>\r\n";
}

// zuvDebug mode="on" as the trace records it.
std::string DebugOn() { return Found("zuvDebug") + Processing("zuvDebug") + Attribute("mode", "on"); }

TEST(TagProcessorDebug, DisplayShowsEveryRowSinceOn) {
  FakeHost host;
  // The tag that switches the trace on is itself part of it. So is the displaying tag, whose rows
  // are recorded before it acts; it has no result row, as its output is the trace.
  const std::string trace = DebugOn() + Found("zuvEcho") + Processing("zuvEcho") +
                            Attribute("text", "a&amp;b") + Result("<code>a&amp;b</code>") + Found("zuvDebug") +
                            Processing("zuvDebug") + Attribute("mode", "DISPLAY");
  // The page gets a&b as it is; only the trace escapes it.
  EXPECT_EQ(host.Run("x<zuvDebug mode=\"on\"><zuvEcho text=\"a&b\"><zuvDebug mode=\"DISPLAY\">y"),
            "xa&b" + Display(trace) + "y");
}

TEST(TagProcessorDebug, OnTwiceChangesNothingAndOffStopsTheTrace) {
  FakeHost host;
  TagProcessor processor(&host);
  // The test keeps the processor so that it can read the trace and the debug state after the page
  // is done.
  EXPECT_EQ(host.Run(&processor,
                     "<zuvDebug mode=\"on\"><zuvDebug mode=\"on\" showBody=\"yes\"><zuvWrap>b</zuvWrap>"
                     "<zuvDebug mode=\"off\"><zuvEcho text=\"1\">"),
            "[b]1");
  EXPECT_FALSE(processor.IsDebugOn());
  // The second "on" neither repeats the rows nor switches the body display
  // on; rows stop after "off".
  EXPECT_EQ(Str(processor.GetDebugTrace()),
            DebugOn() + Found("zuvDebug") + Processing("zuvDebug") + Attribute("mode", "on") +
                Attribute("showBody", "yes") + Found("zuvWrap") + Processing("zuvWrap") + Result("<code>[b]</code>") +
                Found("zuvDebug") + Processing("zuvDebug") + Attribute("mode", "off"));
}

TEST(TagProcessorDebug, ShowBodyAddsTheBodyRows) {
  FakeHost host;
  TagProcessor processor(&host);
  // The blanks around the body are trimmed before the tag sees it, so neither the output nor the
  // body row has them.
  EXPECT_EQ(host.Run(&processor, "<zuvDebug mode=\"on\" showBody=\"true\"><zuvWrap> <i>&</i> </zuvWrap>"),
            "[<i>&</i>]");
  // The tag that switches the trace on shows only its mode. A showBody attribute gets a row only
  // when the trace was on already, as in the test above. The body rows stand between the
  // processing rows and the result.
  EXPECT_EQ(Str(processor.GetDebugTrace()),
            Found("zuvDebug") + Processing("zuvDebug") + Attribute("mode", "on") + Found("zuvWrap") +
                Processing("zuvWrap") + Body("&lt;i&gt;&amp;&lt;/i&gt;") +
                Result("<code>[&lt;i&gt;&amp;&lt;/i&gt;]</code>"));
}

TEST(TagProcessorDebug, ClearEmptiesTheTrace) {
  FakeHost host;
  // Clearing also drops the rows of the clearing tag itself, so the trace starts again with the
  // displaying tag.
  const std::string trace = Found("zuvDebug") + Processing("zuvDebug") + Attribute("mode", "display");
  EXPECT_EQ(host.Run("<zuvDebug mode=\"on\"><zuvEcho><zuvDebug mode=\"clear\"><zuvDebug mode=\"display\">"),
            Display(trace));
}

// A mode from an embedded tag (the tag's text is then rewritten) acts as a
// written one, letter case ignored.
TEST(TagProcessorDebug, ModesFromEmbeddedTagsAct) {
  FakeHost host;
  for (const char* off : {"<zuvDebug mode=\"oFF\">", "<zuvDebug mode={zuvEcho text=\"oFF\"}>"}) {
    for (const char* on : {"<zuvDebug mode=\"ON\">", "<zuvDebug mode={zuvEcho text=\"ON\"}>"}) {
      // A new processor for each of the four pairs, since the debug state outlives a page: the
      // second Run below starts with the trace that the first one switched on.
      TagProcessor processor(&host);
      EXPECT_EQ(host.Run(&processor, std::string(on) + "<zuvEcho text=\"1\">"), "1") << on;
      EXPECT_TRUE(processor.IsDebugOn()) << on;
      EXPECT_EQ(host.Run(&processor, std::string(off) + "<zuvEcho text=\"2\">"), "2") << off;
      EXPECT_FALSE(processor.IsDebugOn()) << off;
    }
  }
}

TEST(TagProcessorDebug, OtherModesDoNothing) {
  FakeHost host;
  TagProcessor processor(&host);
  // A missing mode and an unknown one are both ignored without an error, and the echo after them
  // still runs.
  EXPECT_EQ(host.Run(&processor, "<zuvDebug><zuvDebug mode=\"loud\"><zuvEcho text=\"1\">"), "1");
  EXPECT_FALSE(processor.IsDebugOn());
  EXPECT_TRUE(processor.GetDebugTrace().IsEmpty());
}

// An output length in bytes and what the result row shows for it.
struct ResultCase {
  int size;
  std::string row;
};

class ResultRows : public testing::TestWithParam<ResultCase> {};

TEST_P(ResultRows, ByOutputLength) {
  FakeHost host;
  TagProcessor processor(&host);
  const std::string size = std::to_string(GetParam().size);
  // An empty output shows as CR LF because the whole page is empty; the trace still reports that
  // no result came back.
  EXPECT_EQ(host.Run(&processor, "<zuvDebug mode=\"on\"><zuvBig size=\"" + size + "\">"),
            GetParam().size == 0 ? "\r\n" : std::string(GetParam().size, 'x'));
  EXPECT_EQ(Str(processor.GetDebugTrace()), DebugOn() + Found("zuvBig") + Processing("zuvBig") +
                                                Attribute("size", size) + Result(GetParam().row));
}

// The limit lies between 511 and 512 bytes: 511 are shown in full, 512 are replaced by the
// message, not cut short.
INSTANTIATE_TEST_SUITE_P(Table, ResultRows,
                         testing::Values(ResultCase{0, "No result returned..."},
                                         ResultCase{3, "<code>xxx</code>"},
                                         ResultCase{511, "<code>" + std::string(511, 'x') + "</code>"},
                                         ResultCase{512, "Longer than allowed for display..."},
                                         ResultCase{4000, "Longer than allowed for display..."}));

TEST(TagProcessorDebug, EmbeddedTagRowShowsTheBracedTextUnescaped) {
  FakeHost host;
  TagProcessor processor(&host);
  // The embedded tag's output goes into the page unescaped, framed by double quotes because the
  // containing tag is a plain one.
  EXPECT_EQ(host.Run(&processor, "<zuvDebug mode=\"on\"><a href={zuvEcho text=\"<q>\"}>"), "<a href=\"<q>\">");
  // The found row repeats the braced text with its raw <q>, while the attribute and result rows of
  // the same tag escape it.
  EXPECT_EQ(Str(processor.GetDebugTrace()),
            DebugOn() + "\r\n<tr><td colspan=\"3\"><b>Found Embedded ZUV Tag:</b> <code>{zuvEcho text=\"<q>\"}</code></td></tr>" +
                Processing("zuvEcho") + Attribute("text", "&lt;q&gt;") + Result("<code>&lt;q&gt;</code>"));
}

TEST(TagProcessorDebug, UnhandledTagsShowOnlyTheirFoundRow) {
  FakeHost host;
  TagProcessor processor(&host);
  EXPECT_EQ(host.Run(&processor, "<zuvDebug mode=\"on\"><zuvUnknown a=\"1\">"), "\r\n");
  // Without a handler the tag is never processed, so neither its attribute nor a result appears.
  EXPECT_EQ(Str(processor.GetDebugTrace()), DebugOn() + Found("zuvUnknown"));
}

TEST(TagProcessorDebug, TraceLivesAcrossPasses) {
  FakeHost host;
  // The error page is a second pass of the same processor, so a displaying tag in the template
  // shows what the failed page recorded.
  host.longErrorTemplate = "<zuvDebug mode=\"display\">";
  // The failed tag's partial output is kept in the trace, although the page shown to the visitor
  // is the error page alone.
  const std::string trace = DebugOn() + Found("zuvFail") + Processing("zuvFail") +
                            Result("<code>partial</code>") + Found("zuvDebug") + Processing("zuvDebug") +
                            Attribute("mode", "display");
  EXPECT_EQ(host.Run("<zuvDebug mode=\"on\"><zuvFail>"), Display(trace));
}

}  // namespace
}  // namespace zuv
