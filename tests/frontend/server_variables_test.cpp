/*
 * Checks how the variables a web server delivers become texts looked up by selector, how the
 * request path and the login are worked out from several variables, and how request headers are
 * found by selector. A test fills a FakeControlBlock with named variables, has ReadServerVariables
 * copy them into a ServerVariableSet, and reads the set back through Lookup and Contains.
 * ReadServerVariable and ReadRequestPath are also called directly, to see return values, outputs
 * and the number of calls made. DecodeBasicCredentials and HeaderTable are tested without a
 * control block. The row tables hold the expected results, so a change in a rule usually means a
 * change in a row.
 */
#include "frontend/server_variables.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_control_block.h"
#include "frontend/basic_credentials.h"
#include "frontend/header_table.h"

namespace zuv {
namespace {

using testing::FakeControlBlock;

// Selector values as the module interface knows them, and the CGI variable
// that fills each one directly.
struct SelectorRow {
  FourCharCode selector;
  uint32_t value;
  // Name of the variable to set in the fake, and also the name that ServerVariableNameOfSelector
  // must give back.
  const char* source;
};

// Holds the selectors whose text is a variable's value unchanged. Server software, script name,
// remote user and password are left out because their texts are composed or chosen from several
// variables; they have tests of their own.
const SelectorRow kSelectorRows[] = {
    {kServerNameSelector, 0x6D614E53, "SERVER_NAME"},
    {kGatewaySelector, 0x79777447, "GATEWAY_INTERFACE"},
    {kServerProtocolSelector, 0x6F725053, "SERVER_PROTOCOL"},
    {kServerPortSelector, 0x74725053, "SERVER_PORT"},
    {kRequestMethodSelector, 0x4D716552, "REQUEST_METHOD"},
    {kPathInfoSelector, 0x666E4950, "PATH_INFO"},
    {kPathTranslatedSelector, 0x6E725450, "PATH_TRANSLATED"},
    {kQueryStringSelector, 0x53797251, "QUERY_STRING"},
    {kRemoteHostSelector, 0x48746D52, "REMOTE_HOST"},
    {kRemoteAddressSelector, 0x41746D52, "REMOTE_ADDR"},
    {kRemoteIdentSelector, 0x49746D52, "REMOTE_IDENT"},
    {kContentTypeSelector, 0x546E6F43, "CONTENT_TYPE"},
    {kContentLengthSelector, 0x4C6E6F43, "CONTENT_LENGTH"},
    {kHttpAcceptSelector, 0x63634148, "HTTP_ACCEPT"},
    {kHttpUserAgentSelector, 0x41735548, "HTTP_USER_AGENT"},
    {kHttpRefererSelector, 0x72665248, "HTTP_REFERER"},
};

TEST(ServerVariables, SelectorValuesAndSources) {
  for (const SelectorRow& row : kSelectorRows) {
    SCOPED_TRACE(row.source);
    // Comparing with a literal number pins the constant itself: a changed code or a different byte
    // order fails here, even if lookups inside the program still agree with each other.
    EXPECT_EQ(row.selector, row.value);
    // A fatal check: the first selector without a name ends the whole test, not just this row.
    ASSERT_NE(ServerVariableNameOfSelector(row.selector), nullptr);
    EXPECT_STREQ(ServerVariableNameOfSelector(row.selector), row.source);
  }
  EXPECT_EQ(kServerSoftwareSelector, 0x74665353u);
  EXPECT_EQ(kScriptNameSelector, 0x4E726353u);
  EXPECT_EQ(kRemoteUserSelector, 0x55746D52u);
  EXPECT_EQ(kAuthPasswordSelector, 0x68747541u);
  // Server software has a selector but no direct source, since its text is the variable plus a
  // banner. It therefore answers null, just as an unknown code does.
  EXPECT_EQ(ServerVariableNameOfSelector(kServerSoftwareSelector), nullptr);
  EXPECT_EQ(ServerVariableNameOfSelector(MemoryOrderCode("Nope")), nullptr);
}

TEST(ServerVariables, EachDirectVariableLandsUnderItsSelector) {
  FakeControlBlock web;
  // Each value contains its own variable's name, for example "v-SERVER_PORT", so two selectors
  // with swapped sources would fail instead of passing on equal texts.
  for (const SelectorRow& row : kSelectorRows) web.SetVariable(row.source, std::string("v-") + row.source);
  ServerVariableSet set;
  ReadServerVariables(web.Get(), &set);
  for (const SelectorRow& row : kSelectorRows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(set.Lookup(row.selector), ZUVString((std::string("v-") + row.source).c_str()));
  }
}

TEST(ServerVariables, ServerSoftwareCarriesTheBanner) {
  FakeControlBlock web;
  web.SetVariable("SERVER_SOFTWARE", "zuvd/0.1.0");
  ServerVariableSet set;
  ReadServerVariables(web.Get(), &set);
  // The banner follows the delivered text after " / ". The version is part of the expected text
  // here and in the refill test, so both must change along with it.
  EXPECT_EQ(set.Lookup(kServerSoftwareSelector), "zuvd/0.1.0 / ZUV Server 2.1.13");
}

TEST(ServerVariables, UndeliveredVariablesStayAbsent) {
  FakeControlBlock web;
  // The one variable set here is empty, which separates "delivered but empty" from "not
  // delivered".
  web.SetVariable("SERVER_NAME", "");
  ServerVariableSet set;
  ReadServerVariables(web.Get(), &set);
  EXPECT_FALSE(set.Contains(kServerSoftwareSelector));
  EXPECT_FALSE(set.Contains(kRemoteAddressSelector));
  EXPECT_FALSE(set.Contains(kRemoteUserSelector));
  EXPECT_FALSE(set.Contains(kAuthPasswordSelector));
  EXPECT_TRUE(set.Contains(kServerNameSelector));  // delivered, though empty
  // Lookup gives an empty text for an absent selector, the same as for an empty variable. Code
  // that must tell the two apart has to ask Contains.
  EXPECT_EQ(set.Lookup(kServerSoftwareSelector), "");
}

// A set kept from an earlier request and refilled from the next one holds
// exactly what a fresh set read from that request holds: no variable of the
// earlier request stays, texts shorter or longer than before are whole, and
// a copy taken of an earlier text keeps its bytes.
TEST(ServerVariables, RefilledSetHoldsOnlyTheNewRequestsVariables) {
  FakeControlBlock first;
  // The 40 leading letters make these texts longer than some that follow and shorter than others.
  // REMOTE_ADDR goes from 51 characters to 8, while HTTP_REFERER grows from 52 to 2000.
  for (const SelectorRow& row : kSelectorRows) first.SetVariable(row.source, std::string(40, 'a') + row.source);
  first.SetVariable("SERVER_SOFTWARE", "zuvd/0.1.0");
  first.SetVariable("QUERY_STRING", std::string(3000, 'q'));
  first.SetVariable("REMOTE_USER", "ada");
  ServerVariableSet kept;
  ReadServerVariables(first.Get(), &kept);
  // Held by value, not by reference, because the check at the end is about a copy outliving the
  // refill of the set it came from.
  const ZUVString earlierAddress = kept.Lookup(kRemoteAddressSelector);

  FakeControlBlock second;
  second.SetVariable("SERVER_SOFTWARE", "zuvd/0.2");
  second.SetVariable("REMOTE_ADDR", "10.0.0.1");
  second.SetVariable("QUERY_STRING", "a=1");
  second.SetVariable("HTTP_REFERER", std::string(2000, 'r'));
  // The two refill calls enclose the read. Variables that the second request lacks, such as
  // REMOTE_USER, must be gone once EndRefill has returned.
  kept.BeginRefill();
  ReadServerVariables(second.Get(), &kept);
  kept.EndRefill();
  ServerVariableSet fresh;
  ReadServerVariables(second.Get(), &fresh);

  // Fatal, because the loop below uses the fresh set's count to index both sets; a shorter kept
  // set would be read past its end.
  ASSERT_EQ(kept.GetCount(), fresh.GetCount());
  for (uint32_t i = 0; i < fresh.GetCount(); ++i) {
    // Comparing by index also demands the same order of entries, not merely the same contents.
    EXPECT_EQ(kept.GetSelector(i), fresh.GetSelector(i));
    EXPECT_EQ(kept.GetText(i), fresh.GetText(i));
  }
  EXPECT_FALSE(kept.Contains(kRemoteUserSelector));
  EXPECT_FALSE(kept.Contains(kHttpUserAgentSelector));
  EXPECT_EQ(kept.Lookup(kServerSoftwareSelector), "zuvd/0.2 / ZUV Server 2.1.13");
  EXPECT_EQ(earlierAddress.ToStdString(), std::string(40, 'a') + "REMOTE_ADDR");
}

TEST(ServerVariables, LongVariableIsReadThroughASecondCall) {
  FakeControlBlock web;
  const std::string longValue(5000, 'x');
  web.SetVariable("ALL_HTTP", longValue);
  web.SetVariable("SHORT", std::string(1023, 'y'));  // 1024 with the terminator: fits
  ZUVString text;
  ASSERT_TRUE(ReadServerVariable(web.Get(), "ALL_HTTP", &text));
  EXPECT_EQ(text.ToStdString(), longValue);
  // The first call finds its buffer too small for 5000 characters and the second fetches the whole
  // text. The count shows that the value is neither cut short nor asked for more often than
  // needed.
  EXPECT_EQ(web.variableCalls, 2);

  // The counter runs on across reads, so it is reset to make the next count belong to the short
  // variable alone.
  web.variableCalls = 0;
  // The variable was set as "SHORT" and is asked for in lower case, so this read also relies on
  // names matching without regard to case.
  ASSERT_TRUE(ReadServerVariable(web.Get(), "short", &text));
  EXPECT_EQ(text.GetLength(), 1023u);
  EXPECT_EQ(web.variableCalls, 1);
}

TEST(ServerVariables, MissingVariableAnswersFalseAndEmpty) {
  FakeControlBlock web;
  // The old text is there to show that a failed read empties the output instead of leaving the
  // previous value in it.
  ZUVString text("stale");
  EXPECT_FALSE(ReadServerVariable(web.Get(), "REMOTE_USER", &text));
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(ReadServerVariable(nullptr, "REMOTE_USER", &text));
}

struct PathRow {
  const char* scriptName;  // null: not delivered
  const char* pathInfo;
  const char* expected;
};

// The path is SCRIPT_NAME unless that is absent, empty or ends in the extension's own name, in any
// case of letters; then PATH_INFO is taken. So "/scripts/ZUV.SO" with "/a/b.zuv" gives "/a/b.zuv",
// while "/zuv.so/x.zuv" stays as it is because zuv.so is merely a folder in it.
TEST(ServerVariables, RequestPath) {
  const PathRow rows[] = {
      {"/shop/index.zuv", "/other", "/shop/index.zuv"},
      {"/scripts/ZUV.SO", "/a/b.zuv", "/a/b.zuv"},
      {"/scripts/zuv.so", "/a/b.zuv", "/a/b.zuv"},
      {"", "/a/b.zuv", "/a/b.zuv"},
      {nullptr, "/a/b.zuv", "/a/b.zuv"},
      {"/zuv.so/x.zuv", "/y.zuv", "/zuv.so/x.zuv"},
  };
  for (const PathRow& row : rows) {
    SCOPED_TRACE(row.scriptName ? row.scriptName : "(none)");
    FakeControlBlock web;
    if (row.scriptName) web.SetVariable("SCRIPT_NAME", row.scriptName);
    web.SetVariable("PATH_INFO", row.pathInfo);
    ZUVString path;
    EXPECT_TRUE(ReadRequestPath(web.Get(), &path));
    EXPECT_EQ(path, row.expected);
    ServerVariableSet set;
    ReadServerVariables(web.Get(), &set);
    // The script name selector carries the path worked out by the same rule, not the raw
    // SCRIPT_NAME.
    EXPECT_EQ(set.Lookup(kScriptNameSelector), row.expected);
  }
}

// Credentials: the Authorization header, or the web server's own variables.
struct CredentialRow {
  const char* name;
  const char* authorization;  // null: no header
  // User and password from a header stand or fall together: both selectors are present or neither
  // is.
  bool stored;
  const char* user;
  const char* password;
};

// The decoded text is split at its first colon, so later colons belong to the password:
// "user:pa:ss" gives "user" and "pa:ss". An empty password is still stored, whereas a text without
// a colon, broken base64 or another scheme stores nothing.
TEST(ServerVariables, CredentialsFromAuthorization) {
  const CredentialRow rows[] = {
      {"good", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", true, "Aladdin", "open sesame"},
      {"password with colons", "Basic dXNlcjpwYTpzcw==", true, "user", "pa:ss"},
      {"scheme in lower case, padded with space", "basic   dXNlcjpwYTpzcw==\r\n", true, "user", "pa:ss"},
      {"empty password", "Basic dXNlcjo=", true, "user", ""},
      {"byte above 127", "Basic 6Tp4", true, "\xE9", "x"},
      {"no colon", "Basic bm9jb2xvbg==", false, "", ""},
      {"not base64", "Basic dXNl*jpwYXNz", false, "", ""},
      {"cut short", "Basic dXNlcjpwYXN", false, "", ""},
      {"padding inside", "Basic dX==cjpwYXNz", false, "", ""},
      {"nothing after the scheme", "Basic ", false, "", ""},
      {"another scheme", "Bearer dXNlcjpwYTpzcw==", false, "", ""},
  };
  for (const CredentialRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeControlBlock web;
    web.SetVariable("HTTP_AUTHORIZATION", row.authorization);
    // A header that is sent rules out the server's own variables even when it cannot be decoded.
    // The failing rows would otherwise show this name as the user.
    web.SetVariable("REMOTE_USER", "ignored-when-a-header-is-sent");
    ServerVariableSet set;
    ReadServerVariables(web.Get(), &set);
    EXPECT_EQ(set.Contains(kRemoteUserSelector), row.stored);
    EXPECT_EQ(set.Contains(kAuthPasswordSelector), row.stored);
    EXPECT_EQ(set.Lookup(kRemoteUserSelector), row.user);
    EXPECT_EQ(set.Lookup(kAuthPasswordSelector), row.password);
  }
}

struct FallbackRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;
  const char* user;      // null: absent
  const char* password;  // null: absent
};

// User and password are chosen independently here, so one may be present without the other.
// REMOTE_USER gives way to AUTH_USER when it is empty, and AUTH_PASS comes before AUTH_PASSWORD.
TEST(ServerVariables, CredentialsFromTheWebServer) {
  const FallbackRow rows[] = {
      {"remote user and auth pass", {{"REMOTE_USER", "ann"}, {"AUTH_PASS", "pw"}}, "ann", "pw"},
      {"empty remote user falls to auth user",
       {{"REMOTE_USER", ""}, {"AUTH_USER", "bob"}, {"AUTH_PASSWORD", "pw2"}}, "bob", "pw2"},
      {"auth pass wins over auth password", {{"AUTH_PASS", "a"}, {"AUTH_PASSWORD", "b"}}, nullptr, "a"},
      {"empty header counts as none", {{"HTTP_AUTHORIZATION", ""}, {"AUTH_USER", "cy"}}, "cy", nullptr},
      {"nothing delivered", {}, nullptr, nullptr},
  };
  for (const FallbackRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeControlBlock web;
    for (const auto& [name, value] : row.variables) web.SetVariable(name, value);
    ServerVariableSet set;
    ReadServerVariables(web.Get(), &set);
    EXPECT_EQ(set.Contains(kRemoteUserSelector), row.user != nullptr);
    EXPECT_EQ(set.Contains(kAuthPasswordSelector), row.password != nullptr);
    EXPECT_EQ(set.Lookup(kRemoteUserSelector), row.user ? row.user : "");
    EXPECT_EQ(set.Lookup(kAuthPasswordSelector), row.password ? row.password : "");
  }
}

// Unlike ReadServerVariable, the decoder writes its outputs on success alone. The last call
// succeeds with both parts empty, so the return value, not the texts, tells whether decoding
// worked.
TEST(BasicCredentials, FailureLeavesOutputsUntouched) {
  ZUVString user("before");
  ZUVString password("before");
  EXPECT_FALSE(DecodeBasicCredentials("Basic bm9jb2xvbg==", &user, &password));
  EXPECT_EQ(user, "before");
  EXPECT_EQ(password, "before");
  EXPECT_TRUE(DecodeBasicCredentials("Basic Og==", &user, &password));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
}

struct HeaderSelectorRow {
  FourCharCode selector;
  uint32_t value;
  const char* name;
};

// Header selectors are a separate set from the server variable selectors: 0x68747541 means the
// AUTHORIZATION header here but the password there, so a code must go to the right lookup.
TEST(HeaderSelectors, ValuesAndNames) {
  const HeaderSelectorRow rows[] = {
      {kHostHeaderSelector, 0x74734856, "HOST"},
      {kCookieHeaderSelector, 0x6B6F6F43, "COOKIE"},
      {kAcceptHeaderSelector, 0x74706341, "ACCEPT"},
      {kAcceptLanguageHeaderSelector, 0x6E614C41, "ACCEPT_LANGUAGE"},
      {kConnectionHeaderSelector, 0x6E6E6F43, "CONNECTION"},
      {kRefererHeaderSelector, 0x72666552, "REFERER"},
      {kUserAgentHeaderSelector, 0x41727355, "USER_AGENT"},
      {kAuthorizationHeaderSelector, 0x68747541, "AUTHORIZATION"},
      {kContentLengthHeaderSelector, 0x6E654C43, "CONTENT_LENGTH"},
      {kContentTypeHeaderSelector, 0x70795443, "CONTENT_TYPE"},
      {kAcceptEncodingHeaderSelector, 0x636E4541, "ACCEPT_ENCODING"},
  };
  HeaderTable table;
  // Headers are added under their "HTTP_" names, yet the selector's name has no prefix:
  // "HTTP_COOKIE" is found through "COOKIE". The table is filled before any lookup, so that near
  // names such as ACCEPT and ACCEPT_LANGUAGE could be confused if matching were loose.
  for (const HeaderSelectorRow& row : rows) table.Add(ZUVString("HTTP_") + row.name, ZUVString("v ") + row.name);
  for (const HeaderSelectorRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.selector, row.value);
    EXPECT_STREQ(HeaderNameOfSelector(row.selector), row.name);
    EXPECT_EQ(table.Lookup(row.selector), ZUVString("v ") + row.name);
  }
  EXPECT_EQ(HeaderNameOfSelector(MemoryOrderCode("Nope")), nullptr);
  EXPECT_EQ(table.Lookup(MemoryOrderCode("Nope")), "");
}

}  // namespace
}  // namespace zuv
