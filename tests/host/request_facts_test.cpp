#include "host/request_facts.h"

#include <gtest/gtest.h>

namespace zuv {
namespace {

RequestFacts Sample() {
  RequestFacts facts;
  facts.server_software = "zuvd/test";
  facts.method = "POST";
  facts.raw_uri = "/a%20b.zuv";
  facts.path = "/a b.zuv";
  facts.physical_path = "/srv/www/a b.zuv";
  facts.query = "x=1";
  facts.protocol = "HTTP/1.1";
  facts.remote_address = "127.0.0.1";
  facts.remote_port = 5000;
  facts.server_port = 8080;
  facts.server_address = "127.0.0.1";
  facts.root = "/srv/www";
  // Order and repeats matter here: Cookie comes twice in different case and Accept twice, so
  // joining by name can be tested. Content-Length has to stay last, because
  // AbsentVariablesAreNotDelivered removes it with pop_back().
  facts.headers = {{"Host", "example.test:8080"},
                   {"User-Agent", "tester"},
                   {"Cookie", "a=1"},
                   {"cookie", "b=2"},
                   {"Accept", "text/html"},
                   {"Accept", "text/plain"},
                   {"Content-Length", "12"}};
  return facts;
}

TEST(LookupServerVariableTest, DeliversTheCgiSet) {
  RequestFacts facts = Sample();
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"SCRIPT_NAME", "/a b.zuv"},
      {"path_info", "/a b.zuv"},
      {"URL", "/a b.zuv"},
      {"PATH_TRANSLATED", "/srv/www/a b.zuv"},
      {"QUERY_STRING", "x=1"},
      {"REQUEST_METHOD", "POST"},
      {"REQUEST_URI", "/a%20b.zuv?x=1"},
      {"SERVER_SOFTWARE", "zuvd/test"},
      {"SERVER_NAME", "example.test"},
      {"SERVER_PORT", "8080"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"REMOTE_HOST", "127.0.0.1"},
      {"REMOTE_PORT", "5000"},
      {"REMOTE_USER", ""},
      {"auth_user", ""},
      {"Auth_Type", ""},
      {"CONTENT_LENGTH", "12"},
      {"CONTENT_TYPE", ""},
      {"HTTPS", "off"},
      {"APPL_PHYSICAL_PATH", "/srv/www/"},
      {"HTTP_USER_AGENT", "tester"},
      {"http_host", "example.test:8080"},
      {"HTTP_COOKIE", "a=1; b=2"},
      {"HTTP_ACCEPT", "text/html, text/plain"},
  };
  for (const Case& c : cases) {
    std::string value;
    ASSERT_TRUE(LookupServerVariable(facts, c.name, &value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(LookupServerVariableTest, AllHttpHasOneLinePerHeader) {
  std::string value;
  ASSERT_TRUE(LookupServerVariable(Sample(), "ALL_HTTP", &value));
  // Repeated fields are not joined here as they are for HTTP_COOKIE: a=1 and b=2 keep a line each,
  // in header order.
  EXPECT_EQ(value,
            "HTTP_HOST:example.test:8080\r\nHTTP_USER_AGENT:tester\r\n"
            "HTTP_COOKIE:a=1\r\nHTTP_COOKIE:b=2\r\nHTTP_ACCEPT:text/html\r\n"
            "HTTP_ACCEPT:text/plain\r\nHTTP_CONTENT_LENGTH:12\r\n");
  ASSERT_TRUE(LookupServerVariable(Sample(), "ALL_RAW", &value));
  // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(value.rfind("Host: example.test:8080\r\nUser-Agent: tester\r\n", 0),
            0u);
}

TEST(LookupServerVariableTest, AbsentVariablesAreNotDelivered) {
  RequestFacts facts = Sample();
  facts.headers.pop_back();  // no Content-Length
  std::string value;
  for (const char* name : {"CONTENT_LENGTH", "HTTP_REFERER", "NO_SUCH_THING",
                           "HTTP_", "AUTH_PASSWORD", "REMOTE_IDENT", "",
                           "SCRIPT_NAMES", "URL_", "HTTPS\x7F",
                           "HTTP_USER-AGENT",  // a CGI name has no "-"
                           "APPL_PHYSICAL_PATH_AND_MORE_THAN_ANY"}) {
    EXPECT_FALSE(LookupServerVariable(facts, name, &value)) << name;
  }
}

// A value that lies in the facts is answered where it lies; one that has to
// be made (joined headers, numbers) is made in the caller's scratch text.
TEST(LookupServerVariableTest, ValuesAreAnsweredWhereTheyLie) {
  RequestFacts facts = Sample();
  std::string scratch = "left over";
  std::string_view value;
  ASSERT_TRUE(FindServerVariable(facts, "QUERY_STRING", &scratch, &value));
  EXPECT_EQ(value.data(), facts.query.data());
  ASSERT_TRUE(FindServerVariable(facts, "HTTP_USER_AGENT", &scratch, &value));
  EXPECT_EQ(value.data(), facts.headers[1].second.data());
  ASSERT_TRUE(FindServerVariable(facts, "SERVER_NAME", &scratch, &value));
  EXPECT_EQ(value, "example.test");
  EXPECT_EQ(value.data(), facts.headers[0].second.data());
  ASSERT_TRUE(FindServerVariable(facts, "HTTP_ACCEPT", &scratch, &value));
  EXPECT_EQ(value, "text/html, text/plain");
  EXPECT_EQ(value.data(), scratch.data());
  ASSERT_TRUE(FindServerVariable(facts, "REMOTE_PORT", &scratch, &value));
  EXPECT_EQ(value, "5000");
  EXPECT_EQ(value.data(), scratch.data());
  ASSERT_TRUE(FindServerVariable(facts, "Remote_User", &scratch, &value));
  EXPECT_TRUE(value.empty());
}

TEST(LookupServerVariableTest, ServerNameFallsBackToListeningAddress) {
  struct Case {
    const char* host;
    const char* expected;
  };
  // Cutting "[::1]:81" at its first colon would leave "[", so the port has to be looked for behind
  // the bracket. An empty Host counts as none.
  const Case cases[] = {{"a.test", "a.test"},
                        {"a.test:81", "a.test"},
                        {"[::1]:81", "[::1]"},
                        {"", "127.0.0.1"}};
  for (const Case& c : cases) {
    RequestFacts facts = Sample();
    facts.headers = {{"Host", c.host}};
    std::string value;
    ASSERT_TRUE(LookupServerVariable(facts, "SERVER_NAME", &value));
    EXPECT_EQ(value, c.expected) << c.host;
  }
  RequestFacts facts = Sample();
  facts.headers.clear();
  std::string value;
  ASSERT_TRUE(LookupServerVariable(facts, "SERVER_NAME", &value));
  EXPECT_EQ(value, "127.0.0.1");
}

TEST(CgiHeaderNameTest, UpperCaseWithUnderscores) {
  EXPECT_EQ(CgiHeaderName("X-Forwarded-For"), "X_FORWARDED_FOR");
  EXPECT_EQ(CgiHeaderName("accept-language"), "ACCEPT_LANGUAGE");
}

}  // namespace
}  // namespace zuv
