#include "frontend/zuv_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/page_variables.h"
#include "server/preference_element.h"

namespace zuv {
namespace {

class BareRequest : public ZUVRequest {
 public:
  explicit BareRequest(const RequestSetup& setup = RequestSetup()) : ZUVRequest(setup) {}
  void Generate(ZUVString* text) override { text->Clear(); }
};

// Entries of a list as "name=text" strings, in order.
std::vector<std::string> Entries(const NameValueList& list) {
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    entries.push_back(list.GetName(i).GetText().ToStdString() + "=" + list.GetText(i).ToStdString());
  }
  return entries;
}

struct QueryRow {
  const char* query;
  // Expected "name=text" entries in list order, so the order of repeated names is checked too.
  std::vector<std::string> expected;
};

TEST(QueryVariables, Parsing) {
  // A piece with no value is dropped, whether written "b=" or "c", and so is an empty piece
  // between two ampersands. An empty name with a value is kept. The split is at the first equals
  // sign, so "x=a=b" gives the text "a=b". Escapes and plus signs are decoded in the text but left
  // alone in the name. A decoded "%2b" stays a plus and does not turn into a space, and a short or
  // non-hex escape is kept as written.
  const QueryRow rows[] = {
      {"a=1&b=&c&a=2", {"a=1", "a=2"}},
      {"n%61me=x", {"n%61me=x"}},
      {"q=hello+world&p=%41%42%2b%25", {"q=hello world", "p=AB+%"}},
      {"x=%4", {"x=%4"}},
      {"x=%zz", {"x=%zz"}},
      {"x=a=b", {"x=a=b"}},
      {"=v&&k=w", {"=v", "k=w"}},
      {"", {}},
      {"name+with+plus=1", {"name+with+plus=1"}},
  };
  for (const QueryRow& row : rows) {
    SCOPED_TRACE(row.query);
    BareRequest request;
    request.ParseQueryString(row.query);
    EXPECT_EQ(Entries(request.GetQueryVariables()), row.expected);
  }
}

TEST(QueryVariables, RepeatedNamesIgnoreCase) {
  BareRequest request;
  request.ParseQueryString("Color=red&size=2&COLOR=blue");
  const NameValueList& list = request.GetQueryVariables();
  EXPECT_EQ(list.CountOf("color"), 2u);
  EXPECT_EQ(list.Lookup("color"), "red");
  EXPECT_EQ(list.Lookup("color", 1), "blue");
  // The text starts out filled to show that a failed Find empties it. The index counts from zero
  // among equal names, so 2 is past the two colors.
  ZUVString text("stale");
  EXPECT_FALSE(list.Find("color", 2, &text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(list.GetName(5).GetText(), "");
  EXPECT_EQ(list.GetText(5), "");
  // The name keeps the spelling it arrived with.
  EXPECT_EQ(list.GetName(2).GetText(), "COLOR");
}

TEST(HeaderTable, ReadsAllHeadersText) {
  const ZUVString allHeaders(
      "HTTP_HOST:first.example\r\n"
      "HTTP_X_FORWARDED_FOR:10.0.0.1\r\n"
      "HTTP_USER_AGENT:Agent/1.0 (x: y)\r\n"
      "no colon here\r\n"
      "HTTP_HOST:second.example\r\n"
      "HTTP_COOKIE:a=1; b=2\r\n");
  BareRequest request;
  request.SetHeaderBlock(allHeaders);
  EXPECT_EQ(request.LookupHeaderByName("X_FORWARDED_FOR"), "10.0.0.1");
  EXPECT_EQ(request.LookupHeaderByName("x_forwarded_for"), "10.0.0.1");
  EXPECT_EQ(request.LookupHeader(kHostHeaderSelector), "second.example");
  EXPECT_EQ(request.LookupHeader(kCookieHeaderSelector), "a=1; b=2");
  // The name ends at the first colon. Later in the line a colon followed by a space loses that
  // space, so "(x: y)" becomes "(x:y)".
  EXPECT_EQ(request.LookupHeader(kUserAgentHeaderSelector), "Agent/1.0 (x:y)");
  EXPECT_EQ(request.LookupHeader(kRefererHeaderSelector), "");
  // Six lines give four entries: the two hosts share one, and the line without a colon adds none.
  EXPECT_EQ(request.GetHeaders().GetCount(), 4u);
  EXPECT_EQ(request.GetHeaderBlock(), allHeaders);
}

// A second block adds the headers the first did not have (a name the table
// has keeps its value), whether or not a header was asked for in between.
TEST(HeaderTable, ASecondBlockAddsToTheFirst) {
  BareRequest request;
  request.SetHeaderBlock(ZUVString("HTTP_HOST:one.example\r\nHTTP_REFERER:r\r\n"));
  request.SetHeaderBlock(ZUVString("HTTP_HOST:two.example\r\n"));
  EXPECT_EQ(request.LookupHeader(kHostHeaderSelector), "one.example");
  EXPECT_EQ(request.LookupHeader(kRefererHeaderSelector), "r");
  EXPECT_EQ(request.GetHeaderBlock(), "HTTP_HOST:two.example\r\n");
  request.SetHeaderBlock(ZUVString("HTTP_COOKIE:c=1\r\n"));
  EXPECT_EQ(request.GetHeaders().GetCount(), 3u);
}

TEST(HeaderTable, ReadsRawHeaderLines) {
  HeaderTable table;
  // Covers bare LF as well as CRLF endings, spaces before a name and an empty name. Of the two
  // spaces after "Content-Type:" one goes with the colon and one stays in the value, while the
  // trailing spaces are trimmed.
  table.ReadHeaderBlock("Host: raw.example\nAccept-Language: de, en\r\n  Content-Type:  text/plain  \n:x\n");
  EXPECT_EQ(table.LookupByName("HOST"), "raw.example");
  EXPECT_EQ(table.Lookup(kAcceptLanguageHeaderSelector), "de, en");
  EXPECT_EQ(table.Lookup(kContentTypeHeaderSelector), " text/plain");
  EXPECT_EQ(table.LookupByName(""), "x");
  // Normalizing uppercases, turns dashes into underscores and removes a leading HTTP_ prefix. The
  // "Http_" inside the second name is not at the start and stays.
  EXPECT_EQ(HeaderTable::NormalizeName("http_accept-encoding"), "ACCEPT_ENCODING");
  EXPECT_EQ(HeaderTable::NormalizeName("X-Http_y"), "X_HTTP_Y");
}

TEST(HeaderTable, LastLineOfANameWinsAndColonSpacesCollapse) {
  HeaderTable table;
  // The stray CR before the line end is trimmed from the value, and the blank line adds no entry.
  table.ReadHeaderBlock("Host: a\r\nX-Y: p: q\r\r\nno colon here\r\nHost: b\r\n\r\n");
  EXPECT_EQ(table.LookupByName("HOST"), "b");
  EXPECT_EQ(table.LookupByName("X_Y"), "p:q");
  EXPECT_EQ(table.GetCount(), 2u);
}

TEST(HeaderTable, FirstAddedNameStays) {
  HeaderTable table;
  EXPECT_TRUE(table.Add("Host", "a"));
  // Both spellings normalize to HOST, so the second Add is refused and the first value stays.
  // ReadHeaderBlock behaves the other way round, with the last line winning.
  EXPECT_FALSE(table.Add("HTTP_HOST", "b"));
  EXPECT_EQ(table.LookupByName("host"), "a");
}

TEST(ZUVRequest, SetupAndDefaults) {
  // With a default setup there is no server, module manager or preferences to work with. Write
  // then reports false, MapPath empties its output, and the language falls back to a fixed value.
  BareRequest bare;
  EXPECT_EQ(bare.GetServer(), nullptr);
  EXPECT_EQ(bare.GetModuleManager(), nullptr);
  EXPECT_EQ(bare.GetPreferences(), nullptr);
  EXPECT_EQ(bare.GetLanguage(), 0x01000000u);
  EXPECT_FALSE(bare.Write("text"));
  ZUVString path("stale");
  bare.MapPath(&path, "/");
  EXPECT_EQ(path, "");

  RequestSetup setup;
  setup.method = "post";
  setup.region = std::make_shared<Region>(" path=\"/shop/\"", nullptr);
  setup.region->SetDefaultLanguage(0x02000000);
  setup.webRoot = ZUVFolderSpecification(ZUVString("/srv/www"));
  BareRequest request(setup);
  // Methods compare without regard to case, yet GetText returns the spelling that was given.
  EXPECT_TRUE(request.GetMethod() == HashedName("POST", true));
  EXPECT_EQ(request.GetMethod().GetText(), "post");
  EXPECT_EQ(request.GetLanguage(), 0x02000000u);
  EXPECT_EQ(request.GetRegion(), setup.region);
  EXPECT_EQ(request.GetWebRoot().GetPath(), setup.webRoot.GetPath());
}

TEST(ZUVRequest, HoldsCopiesOfVariables) {
  BareRequest request;
  ServerVariableSet variables;
  variables.Set(MemoryOrderCode("QryS"), "a=1");
  NameValueList form;
  form.Append(ZUVString("f"), ZUVString("1"));
  request.SetServerVariables(variables);
  request.SetFormVariables(form);
  // Changing the sources after the setters shows that the request does not refer back to them.
  variables.Set(MemoryOrderCode("QryS"), "changed");
  form.Clear();
  EXPECT_EQ(request.LookupServerVariable(MemoryOrderCode("QryS")), "a=1");
  EXPECT_EQ(request.LookupServerVariable(MemoryOrderCode("Nope")), "");
  EXPECT_EQ(request.GetFormVariables().Lookup("F"), "1");
}

TEST(ServerVariableSet, SortedBySelectorAndReplacing) {
  ServerVariableSet set;
  const FourCharCode selectors[] = {MemoryOrderCode("SSft"), MemoryOrderCode("Auth"),
                                    MemoryOrderCode("ConL"), MemoryOrderCode("RmtA")};
  // Each value is derived from its own selector, so a value that ended up under the wrong selector
  // while sorting would show in the lookup below.
  for (FourCharCode selector : selectors) set.Set(selector, ZUVString::FromUnsigned(selector));
  set.Set(MemoryOrderCode("Auth"), "replaced");
  ASSERT_EQ(set.GetCount(), 4u);
  // Strictly rising selectors also prove that replacing "Auth" left no second entry behind.
  for (uint32_t i = 1; i < set.GetCount(); ++i) EXPECT_LT(set.GetSelector(i - 1), set.GetSelector(i));
  EXPECT_EQ(set.Lookup(MemoryOrderCode("Auth")), "replaced");
  EXPECT_EQ(set.Lookup(MemoryOrderCode("RmtA")), ZUVString::FromUnsigned(MemoryOrderCode("RmtA")));
  set.Remove(MemoryOrderCode("RmtA"));
  EXPECT_FALSE(set.Contains(MemoryOrderCode("RmtA")));
  EXPECT_EQ(set.GetCount(), 3u);
}

TEST(PageVariables, HashOrderAndReplacement) {
  PageVariables page;
  const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
  for (const char* name : names) page.Set(name, name);
  // Names match without regard to case, so this replaces "gamma" and the count stays at five.
  page.Set("GAMMA", "replaced");
  ASSERT_EQ(page.GetCount(), 5u);
  for (uint32_t i = 1; i < page.GetCount(); ++i) {
    // Entries are ordered by the hash of the name, not by spelling or insertion. The strict
    // comparison relies on these five names having different hashes.
    EXPECT_LT(page.GetName(i - 1).GetHash(), page.GetName(i).GetHash());
  }
  ZUVString text;
  EXPECT_TRUE(page.Find("gamma", &text));
  EXPECT_EQ(text, "replaced");
  EXPECT_FALSE(page.Find("zeta", &text));
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace zuv
