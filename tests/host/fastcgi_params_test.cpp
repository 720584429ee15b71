/*
 * Checks how FastCGI parameters turn into what the host knows about a request. A FastCgiParams is
 * filled from an environment array or by Add, then asked for the path and query, for a
 * RequestFacts, or for single variables through LookupOverride. The filled facts are also passed
 * on to LookupServerVariable, so the tests cover the headers as an extension would get to see
 * them.
 */
#include "host/fastcgi_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// Each pair is checked in both directions. The original letter case is lost in the CGI form, so
// DNT comes back as Dnt, and a double underscore must survive as two hyphens.
TEST(FastCgiParamsTest, HeaderNamesAreRebuiltFromTheirCgiForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HOST", "Host"}, {"USER_AGENT", "User-Agent"}, {"X_FORWARDED_FOR", "X-Forwarded-For"},
      {"COOKIE", "Cookie"}, {"DNT", "Dnt"}, {"X__Y", "X--Y"},
  };
  for (const auto& [cgi, header] : cases) {
    EXPECT_EQ(HeaderNameFromCgi(cgi), header);
    EXPECT_EQ(CgiHeaderName(header), cgi);
  }
}

// The name ends at the first equals sign, so the value of QUERY_STRING=a=b is a=b. The array
// points into the local strings and ends with a null pointer, as environ does.
TEST(FastCgiParamsTest, EnvironmentEntriesWithoutEqualsAreSkipped) {
  std::string a = "REQUEST_METHOD=GET", b = "broken", c = "QUERY_STRING=a=b";
  char* environment[] = {a.data(), b.data(), c.data(), nullptr};
  FastCgiParams params = FastCgiParams::FromEnvironment(environment);
  ASSERT_NE(params.Find("REQUEST_METHOD"), nullptr);
  EXPECT_EQ(*params.Find("REQUEST_METHOD"), "GET");
  EXPECT_EQ(*params.Find("QUERY_STRING"), "a=b");
  EXPECT_EQ(params.Find("broken"), nullptr);
}

// The path stays percent-encoded when REQUEST_URI supplies it, while DOCUMENT_URI in the first
// case is already decoded. An absolute URI loses its scheme, in either letter case, and its host;
// with no path left the answer is "/". Without REQUEST_URI the path comes from DOCUMENT_URI, or
// else from SCRIPT_NAME followed by PATH_INFO.
TEST(FastCgiParamsTest, PathAndQueryPreferTheRequestUri) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string path;
    std::string query;
  };
  const std::vector<Case> cases = {
      {{{"REQUEST_URI", "/a%20b.zuv?x=1"}, {"QUERY_STRING", "x=1"}, {"DOCUMENT_URI", "/a b.zuv"}},
       "/a%20b.zuv", "x=1"},
      {{{"REQUEST_URI", "/p.zuv?q=2"}}, "/p.zuv", "q=2"},
      {{{"REQUEST_URI", "http://example.test/a/b.zuv?x"}, {"QUERY_STRING", "x"}}, "/a/b.zuv", "x"},
      {{{"REQUEST_URI", "HTTPS://example.test:8443"}}, "/", ""},
      {{{"DOCUMENT_URI", "/d.zuv"}}, "/d.zuv", ""},
      {{{"SCRIPT_NAME", "/s.zuv"}, {"PATH_INFO", "/more"}}, "/s.zuv/more", ""},
  };
  for (const Case& c : cases) {
    FastCgiParams params;
    for (const auto& [name, value] : c.entries) params.Add(name, value);
    EXPECT_EQ(params.RawPath(), c.path);
    EXPECT_EQ(params.Query(), c.query);
  }
}

TEST(FastCgiParamsTest, FactsCarryTheHeadersAndTheBodyFields) {
  FastCgiParams params;
  params.Add("REQUEST_METHOD", "POST");
  params.Add("REQUEST_URI", "/f.zuv");
  params.Add("CONTENT_TYPE", "text/plain");
  params.Add("CONTENT_LENGTH", "12");
  params.Add("HTTP_HOST", "example.test");
  params.Add("HTTP_COOKIE", "a=1");
  // Must not become a second Content-Length: the 12 from CONTENT_LENGTH is the one that counts.
  params.Add("HTTP_CONTENT_LENGTH", "999");
  params.Add("REMOTE_ADDR", "198.51.100.4");
  params.Add("REMOTE_PORT", "4000");
  params.Add("SERVER_PORT", "80");
  RequestFacts facts;
  params.FillFacts(&facts);
  // The order matters to the comparison: the two body fields first, then the HTTP_ entries as they
  // were added.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "text/plain"}, {"Content-Length", "12"}, {"Host", "example.test"}, {"Cookie", "a=1"}};
  EXPECT_EQ(facts.headers, expected);
  EXPECT_EQ(facts.method, "POST");
  // No SERVER_PROTOCOL was added, so this is the default.
  EXPECT_EQ(facts.protocol, "HTTP/1.1");
  EXPECT_EQ(facts.remote_address, "198.51.100.4");
  EXPECT_EQ(facts.remote_port, 4000);
  EXPECT_EQ(facts.server_port, 80);
  std::string value;
  ASSERT_TRUE(LookupServerVariable(facts, "CONTENT_LENGTH", &value));
  EXPECT_EQ(value, "12");
  ASSERT_TRUE(LookupServerVariable(facts, "ALL_RAW", &value));
  EXPECT_EQ(value, "Content-Type: text/plain\r\nContent-Length: 12\r\nHost: example.test\r\nCookie: a=1\r\n");
}

TEST(FastCgiParamsTest, OverridesTakeWhatThePeerKnows) {
  FastCgiParams params;
  params.Add("SERVER_NAME", "www.example.test");
  params.Add("REMOTE_USER", "alice");
  params.Add("AUTH_TYPE", "Basic");
  struct Case {
    const char* name;
    bool answered;
    const char* value;
  };
  // AUTH_USER is answered from REMOTE_USER, and HTTPS is "off" even though no such parameter was
  // added. For names that get no answer the value is left unchecked.
  const std::vector<Case> without_tls = {
      {"server_name", false, ""}, {"AUTH_USER", true, "alice"}, {"REMOTE_USER", true, "alice"},
      {"AUTH_TYPE", true, "Basic"}, {"HTTPS", true, "off"}, {"REMOTE_HOST", false, ""},
      {"SCRIPT_NAME", false, ""}, {"SERVER_PROTOCOL", false, ""},
  };
  for (const Case& c : without_tls) {
    std::string value;
    EXPECT_EQ(params.LookupOverride(c.name, &value), c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
  // The answer is reduced to on or off: ON matches without regard to case, and an empty value
  // counts as off.
  for (const auto& [https, expected] : std::vector<std::pair<std::string, std::string>>{
           {"on", "on"}, {"ON", "on"}, {"off", "off"}, {"", "off"}}) {
    FastCgiParams tls;
    tls.Add("HTTPS", https);
    std::string value;
    ASSERT_TRUE(tls.LookupOverride("HTTPS", &value));
    EXPECT_EQ(value, expected) << https;
  }
}

}  // namespace
}  // namespace zuv
