// The request header table as the all-headers text fills it.
#include "frontend/header_table.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zuv {
namespace {

// The rule of ReadHeaderBlock spelled out with whole-text operations: each
// line has every ": " made ":", is trimmed, and splits at its first ":";
// the name is normalised; the last line of a name wins.
std::vector<std::pair<std::string, std::string>> Expected(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t begin = 0;
  std::vector<std::string> lines;
  for (;;) {
    const size_t newline = block.find('\n', begin);
    lines.push_back(block.substr(begin, newline == std::string::npos ? std::string::npos : newline - begin));
    if (newline == std::string::npos) break;
    begin = newline + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find(':') == std::string::npos) continue;
    ZUVString line{TextPiece(std::string_view(*it))};
    line.ReplaceAll(": ", ":");
    line.Trim();
    uint32_t colon = 0;
    if (!line.Find(":", &colon)) continue;
    ZUVString name = line.Substring(0, colon);
    if (name.StartsWith("HTTP_", true)) name.RemoveFirst(5);
    name.ToUpper();
    name.ReplaceAll("-", "_");
    bool seen = false;
    for (const auto& entry : entries) seen = seen || ZUVString(entry.first.c_str()).EqualsIgnoreCase(name);
    if (!seen) entries.emplace_back(name.ToStdString(), line.Substring(colon + 1).ToStdString());
  }
  return entries;
}

TEST(HeaderTableTest, ReadHeaderBlockFollowsTheLineRule) {
  const std::vector<std::string> blocks = {
      "HTTP_HOST:example.com\r\nHTTP_USER_AGENT:curl/8.0\r\nHTTP_ACCEPT:*/*\r\n",
      "HTTP_HOST: example.com\nHTTP_ACCEPT_LANGUAGE: de, en\n",
      "HTTP_X_A:one: two:  three:: four\r\n",            // ": " inside the text as well
      "HTTP_X_B:  \t padded \t \r\n",                     // white space around the text
      "  \tHTTP_X_C : spaced name\r\n",                   // white space before the name
      "HTTP_X_D:\r\nHTTP_X_E: \r\n:no name\r\n",          // empty texts, an empty name
      "HTTP_HOST:first\r\nHTTP_HOST:second\r\nhttp_host:third\r\n",  // the last one wins
      "no colon at all\r\nHTTP_X-F:dashes\r\nhttp_x_g:lower\r\nHTTP_HTTP_X:twice\r\n",
      "HTTP_X_H:caf\xc3\xa9 \xe2\x82\xac\r\nHTTP_\xc3\x9c:\xff\r\n",  // bytes past ASCII
      "HTTP_X_I: : :\r\n\r\n\n:\r\nHTTP_X_J:last line without end",
      "",
  };
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    HeaderTable table;
    table.ReadHeaderBlock(ZUVString(TextPiece(std::string_view(block))));
    const auto expected = Expected(block);
    EXPECT_EQ(table.GetCount(), expected.size());
    for (const auto& [name, text] : expected) {
      EXPECT_EQ(table.LookupByName(TextPiece(std::string_view(name))).ToStdString(), text) << name;
    }
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
      bool known = false;
      for (const auto& entry : expected) known = known || ZUVString(entry.first.c_str()) == table.GetName(i).GetText();
      EXPECT_TRUE(known) << table.GetName(i).GetText().ToStdString();
    }
  }
}

TEST(HeaderTableTest, NamesAlreadyPresentStay) {
  HeaderTable table;
  EXPECT_TRUE(table.Add("HTTP_X-Mine", "kept"));
  EXPECT_FALSE(table.Add("x_mine", "other"));
  table.ReadHeaderBlock("HTTP_X_MINE:from the block\r\nHTTP_HOST:h\r\n");
  EXPECT_EQ(table.LookupByName("X_MINE"), "kept");
  EXPECT_EQ(table.LookupByName("host"), "h");
  EXPECT_EQ(HeaderTable::NormalizeName("http_User-Agent"), "USER_AGENT");
  EXPECT_EQ(HeaderTable::NormalizeName("HTTP_"), "");
  EXPECT_EQ(HeaderTable::NormalizeName("Accept"), "ACCEPT");
}

}  // namespace
}  // namespace zuv
