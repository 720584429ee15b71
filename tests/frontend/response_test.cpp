/*
 * Checks the header block a response builds, mostly by comparing the full text, so the order of
 * lines matters as much as their content. The fixture installs a manual clock for the whole
 * process to make the dates predictable, and puts the previous one back afterwards. Tests set a
 * status and headers, then call Block and compare the result with Head, Tail and whatever lines
 * they expect in between or after. Headers fall into groups: some replace a fixed line of the
 * block, some keep one value per spelling, and the rest are added as extra lines in the order they
 * were set.
 */
#include "frontend/zuv_response.h"

#include <gtest/gtest.h>

#include <string>

#include "support/date_time.h"

namespace zuv {
namespace {

// Pins the clock at Wed, 07 Mar 2001 14:05:09, five hours west of Greenwich.
class ResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The arguments run month, day, year, so 3, 7, 2001 is 7 March.
    clock_.Set(DateTime::FromCalendar(3, 7, 2001, 14, 5, 9));
    // The bias counts minutes west of Greenwich as positive: 300 minutes is five hours, written as
    // -0500.
    clock_.SetBiasMinutes(300);
    previous_ = SetDateTimeClock(&clock_);
  }
  // The global pointer must not outlive the fixture, because clock_ is destroyed with it.
  void TearDown() override { SetDateTimeClock(previous_); }

  std::string Block(uint32_t length = 0) { return response_.BuildHeaderBlock(length).ToStdString(); }

  static constexpr const char* kDate = "Wed, 07 Mar 2001 14:05:09 -0500";
  // The lines every block starts with, for a status line and server text.
  static std::string Head(const std::string& status = "200 OK", const std::string& server = "unknown") {
    return "HTTP/1.0 " + status + "\r\nServer: " + server + "\r\nDate: " + kDate +
           "\r\nLast-Modified: " + kDate + "\r\n";
  }
  // Further header lines follow Content-Length, so a test appends them to this and closes the
  // block with an empty line.
  static std::string Tail(const std::string& type = "text/html", uint32_t length = 0) {
    return "MIME-Version: 1.0\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n";
  }

  ManualDateTimeClock clock_;
  DateTimeClock* previous_ = nullptr;
  ZUVResponse response_;
};

TEST_F(ResponseTest, PageWithNoSettings) {
  EXPECT_EQ(Block(1234),
            "HTTP/1.0 200 OK\r\n"
            "Server: unknown\r\n"
            "Date: Wed, 07 Mar 2001 14:05:09 -0500\r\n"
            "Last-Modified: Wed, 07 Mar 2001 14:05:09 -0500\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 1234\r\n"
            "\r\n");
}

TEST_F(ResponseTest, ZoneWithoutOffsetIsWrittenGMT) {
  // The response already exists at this point, so the test also shows that the clock is consulted
  // when the block is built.
  clock_.SetBiasMinutes(0);
  EXPECT_NE(Block().find("Date: Wed, 07 Mar 2001 14:05:09 GMT\r\n"), std::string::npos);
}

struct StatusRow {
  uint32_t code;
  const char* reason;
  const char* line;
  uint32_t status;
};

TEST_F(ResponseTest, StatusLines) {
  // An empty reason selects the standard wording for 200, 401 and 404. For 302 and 500 the line is
  // the bare number, a given reason is ignored, and GetStatus reports 200. A reason containing a
  // line break is discarded in favour of the standard one.
  const StatusRow rows[] = {
      {200, "", "200 OK", 200},
      {200, "Fine", "200 Fine", 200},
      {401, "", "401 Unauthorized", 401},
      {401, "Login First", "401 Login First", 401},
      {404, "", "404 Not Found", 404},
      {404, "Gone Away", "404 Gone Away", 404},
      {302, "", "302", 200},
      {302, "Found", "302", 200},
      {500, "", "500", 200},
      {404, "Evil\r\nSet-Cookie: x=1", "404 Not Found", 404},
  };
  // One response serves all rows, so each SetStatus must also drop the reason left by the row
  // before.
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(row.line);
    response_.SetStatus(row.code, row.reason);
    EXPECT_EQ(response_.GetStatusLine(), row.line);
    EXPECT_EQ(response_.GetStatus(), row.status);
    EXPECT_EQ(Block(), Head(row.line) + Tail() + "\r\n");
  }
  response_.Reset();
  EXPECT_EQ(response_.GetStatusLine(), "200 OK");
}

TEST_F(ResponseTest, RedirectThroughURI) {
  response_.SetStatus(302);
  response_.SetHeader("URI", "/next.zuv");
  // A single URI header yields both a URI and a Location line. They sit between Content-Type and
  // Content-Length, which is why Tail cannot be used here.
  EXPECT_EQ(Block(), Head("302") + "MIME-Version: 1.0\r\nContent-Type: text/html\r\n" +
                         "URI: /next.zuv\r\nLocation: /next.zuv\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ResponseTest, LocationAlreadyInTheBlockIsNotRepeated) {
  // The text "location:" inside this value is enough to suppress the Location line, so the check
  // looks at the text of the block and not at header names.
  response_.SetHeader("Content-Type", "text/x-location: here");
  response_.SetHeader("uri", "/next.zuv");
  const std::string block = Block();
  EXPECT_NE(block.find("URI: /next.zuv\r\n"), std::string::npos);
  EXPECT_EQ(block.find("Location: /next.zuv"), std::string::npos);
}

TEST_F(ResponseTest, FieldsReplacedByName) {
  response_.SetHeader("content-type", "text/plain");
  // The length passed to BuildHeaderBlock wins over this header: the block says 7, not 5.
  response_.SetHeader("Content-Length", "5");
  response_.SetHeader("CONTENT-ENCODING", "gzip");
  // Without this header Last-Modified repeats the Date value; setting it leaves Date on the clock.
  response_.SetHeader("Last-Modified", "Tue, 06 Mar 2001 10:00:00 -0500");
  response_.SetHeader("Server", "Custom/1");
  response_.SetHeader("Content-Type", "");  // an empty value changes nothing
  EXPECT_EQ(Block(7),
            "HTTP/1.0 200 OK\r\n"
            "Server: Custom/1\r\n"
            "Date: Wed, 07 Mar 2001 14:05:09 -0500\r\n"
            "Last-Modified: Tue, 06 Mar 2001 10:00:00 -0500\r\n"
            "Content-Encoding: gzip\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 7\r\n"
            "\r\n");
}

TEST_F(ResponseTest, ServerSoftwareFromTheVariable) {
  response_.SetServerSoftware("zuvd/0.1.0 / ZUV Server 2.1.13");
  EXPECT_EQ(Block(), Head("200 OK", "zuvd/0.1.0 / ZUV Server 2.1.13") + Tail() + "\r\n");
}

TEST_F(ResponseTest, ExtraLinesInOrderAndTrimmed) {
  response_.SetHeader("X-Custom", "a  ");
  // Trailing white space, line ends included, is trimmed before the value is stored. Both lines
  // then read "a", and the equal pair is still written twice.
  response_.SetHeader("X-Custom", "a\t\r\n");
  response_.SetHeader("Set-Cookie", "id=42; path=/");
  response_.SetHeader("Set-Cookie", "theme=dark");
  response_.SetHeader("X-Empty", "");
  response_.SetHeader("", "no name");
  EXPECT_EQ(Block(), Head() + Tail() +
                         "X-Custom: a\r\nX-Custom: a\r\n"
                         "Set-Cookie: id=42; path=/\r\nSet-Cookie: theme=dark\r\n\r\n");
}

TEST_F(ResponseTest, ListedHeadersKeepOneValuePerSpelling) {
  // The second Expires replaces the first. The listed headers come out alphabetically here
  // although they were set in another order, and X-After follows them. MIME-Version 2.0 is written
  // in addition to the fixed 1.0 line that Tail supplies.
  response_.SetHeader("Expires", "first");
  response_.SetHeader("Expires", "later");
  response_.SetHeader("Retry-After", "120");
  response_.SetHeader("Content-Language", "de");
  response_.SetHeader("MIME-Version", "2.0");
  response_.SetHeader("X-After", "extra");
  EXPECT_EQ(Block(), Head() + Tail() +
                         "Content-Language: de\r\n"
                         "Expires: later\r\n"
                         "MIME-Version: 2.0\r\n"
                         "Retry-After: 120\r\n"
                         "X-After: extra\r\n\r\n");
}

TEST_F(ResponseTest, ListedHeadersDifferingInCaseAreTwoEntries) {
  response_.SetHeader("Expires", "0");
  // The match on listed names is exact, unlike the one for Content-Type or URI, so this adds an
  // entry instead of replacing the first.
  response_.SetHeader("expires", "-1");
  response_.SetHeader("Retry-After", "");  // an empty value writes no line
  EXPECT_EQ(Block(), Head() + Tail() + "Expires: 0\r\nexpires: -1\r\n\r\n");
}

TEST_F(ResponseTest, AuthenticationChallenge) {
  response_.SetStatus(401);
  response_.SetHeader("WWW-Authenticate", "Basic realm=\"/serveradmin.zuv\"");
  EXPECT_EQ(Block(5), Head("401 Unauthorized") + Tail("text/html", 5) +
                          "WWW-Authenticate: Basic realm=\"/serveradmin.zuv\"\r\n\r\n");
}

struct InjectionRow {
  const char* name;
  const char* value;
};

// A CR or LF inside a name or value could start a header line of its own
// (or end the block early); such a header is refused whole.
TEST_F(ResponseTest, LineBreaksInsideHeadersAreRefused) {
  // The rows cover each way a header can be stored: as an extra line, as a listed header and as a
  // replacement for a fixed line. CR and LF are tried singly and together, in names as well as
  // values. A trailing CR is enough to refuse Content-Encoding.
  const InjectionRow rows[] = {
      {"X-Note", "a\r\nSet-Cookie: admin=1"},
      {"X-Note", "a\nb"},
      {"X-Note", "a\rb"},
      {"X-Note\r\nSet-Cookie", "admin=1"},
      {"WWW-Authenticate", "Basic realm=\"/x\r\n\r\n<script>\""},
      {"Content-Type", "text/html\r\nSet-Cookie: admin=1"},
      {"URI", "/next\r\nSet-Cookie: admin=1"},
      {"Server", "evil\nX: y"},
      {"Last-Modified", "\r\nX: y"},
      {"Content-Encoding", "gzip\r"},
      {"Expires", "0\r\nSet-Cookie: admin=1"},
      {"Content-Language\n", "de"},
  };
  // The pinned clock keeps the dates constant, so any difference from this block must come from a
  // header that got through.
  const std::string clean = Block();
  for (const InjectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(response_.SetHeader(row.name, row.value));
    EXPECT_EQ(Block(), clean);
  }
  response_.SetServerSoftware("zuvd\r\nX-Injected: 1");
  EXPECT_EQ(Block(), clean);
  // A line end at the very end of an extra header is trimmed, not refused, so this call succeeds.
  EXPECT_TRUE(response_.SetHeader("X-Trailing", "ok\r\n"));
  EXPECT_EQ(Block(), Head() + Tail() + "X-Trailing: ok\r\n\r\n");
}

TEST_F(ResponseTest, ResetClearsEverything) {
  // Sets one thing of each kind, so a member that Reset forgot would show up in the block.
  response_.SetStatus(404);
  response_.SetHeader("Content-Type", "text/plain");
  response_.SetHeader("URI", "/x");
  response_.SetHeader("Expires", "0");
  response_.SetHeader("X-A", "1");
  response_.SetServerSoftware("s");
  response_.Reset();
  EXPECT_EQ(Block(), Head() + Tail() + "\r\n");
}

TEST_F(ResponseTest, GivenDateIsUsed) {
  // The date argument is written exactly as given, with no parsing, and also fills Last-Modified.
  // Head is not used because it contains the clock's date.
  EXPECT_EQ(response_.BuildHeaderBlock(3, "D").ToStdString(),
            "HTTP/1.0 200 OK\r\nServer: unknown\r\nDate: D\r\nLast-Modified: D\r\n" + Tail("text/html", 3) + "\r\n");
}

}  // namespace
}  // namespace zuv
