/*
 * Checks the date format of HTTP headers in both directions, and the access log line, with fixed
 * times and no server.
 */
#include "host/http_date.h"

#include <gtest/gtest.h>

#include "host/access_log.h"

namespace zuv {
namespace {

TEST(HttpDateTest, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // All three spellings name the same second, the one formatted above.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT",
                           "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    time_t time = 0;
    ASSERT_TRUE(ParseHttpDate(text, &time)) << text;
    EXPECT_EQ(time, 784111777) << text;
  }
  time_t time = 0;
  EXPECT_FALSE(ParseHttpDate("yesterday", &time));
  // Text after a complete date makes it invalid.
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT junk", &time));
}

TEST(CommonLogLineTest, HasTheUsualFields) {
  std::string line =
      FormatCommonLogLine("10.0.0.1", 0, "GET /a\"b HTTP/1.1", 200, 42);
  EXPECT_EQ(line.rfind("10.0.0.1 - - [", 0), 0u);
  // The quote is escaped, so it can not end the quoted request field.
  EXPECT_NE(line.find("] \"GET /a\\x22b HTTP/1.1\" 200 42"), std::string::npos);
  // A size of 0 is logged as a dash.
  EXPECT_NE(FormatCommonLogLine("", 0, "GET / HTTP/1.1", 304, 0)
                .find("\" 304 -"),
            std::string::npos);
}

}  // namespace
}  // namespace zuv
