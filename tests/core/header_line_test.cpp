// HeaderLine: every ": " counts as ":" (left to right), white space is
// trimmed at both ends, the first ":" splits name from text. Checked against
// the rule written out byte by byte, on a table and on random lines.
#include "core/header_line.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zuv {
namespace {

struct Split {
  bool read = false;
  std::string name, text;
};

// The rule, a byte at a time.
Split ByTheRule(const std::string& line) {
  Split split;
  if (line.find(':') == std::string::npos) return split;
  std::string joined;
  for (size_t i = 0; i < line.size(); ++i) {
    joined.push_back(line[i]);
    if (line[i] == ':' && i + 1 < line.size() && line[i + 1] == ' ') ++i;
  }
  const size_t first = joined.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return split;
  joined = joined.substr(first, joined.find_last_not_of(" \t\r\n") + 1 - first);
  const size_t colon = joined.find(':');
  if (colon == std::string::npos) return split;
  split.read = true;
  split.name = joined.substr(0, colon);
  split.text = joined.substr(colon + 1);
  return split;
}

void ExpectAsTheRule(HeaderLine* reader, const std::string& line) {
  const Split expected = ByTheRule(line);
  EXPECT_EQ(reader->Read(line), expected.read) << line;
  EXPECT_EQ(std::string(reader->GetName()), expected.name) << line;
  EXPECT_EQ(std::string(reader->GetText()), expected.text) << line;
}

TEST(HeaderLineTest, ReadsAsTheRule) {
  HeaderLine reader;
  const char* lines[] = {"HTTP_HOST:example.test:8080", "Host: example.test", "  Host :  a  ",
                         "X: : :: y", "a:  b", ": x", "no colon", "", " \t ", ":", ": ",
                         "HTTP_COOKIE:a=1; b=2\r", "Name:value: more", "x:\ty"};
  for (const char* line : lines) ExpectAsTheRule(&reader, line);
  ASSERT_TRUE(reader.Read("HTTP_HOST: example.test"));
  EXPECT_EQ(reader.GetNameWithoutPrefix(), "HOST");
  EXPECT_EQ(reader.GetText(), "example.test");
}

TEST(HeaderLineTest, RandomLinesReadAsTheRule) {
  std::mt19937 random(13);
  const std::string alphabet = ":  \t\r\nab:";
  HeaderLine reader;  // one reader for all: a line leaves nothing to the next
  for (int round = 0; round < 5000; ++round) {
    std::string line;
    const int length = int(random() % 12);
    for (int i = 0; i < length; ++i) line.push_back(alphabet[random() % alphabet.size()]);
    ExpectAsTheRule(&reader, line);
  }
}

}  // namespace
}  // namespace zuv
