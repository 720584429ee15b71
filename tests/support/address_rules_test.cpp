#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/address_rules.h"

namespace zuv {
namespace {

std::vector<ZUVString> Rules(std::initializer_list<const char*> texts) {
  std::vector<ZUVString> rules;
  for (const char* text : texts) rules.emplace_back(text);
  return rules;
}

TEST(AddressRulesTest, MostSpecificRuleDecidesAndDenyWinsTies) {
  struct Case {
    std::vector<ZUVString> rules;
    const char* address;
    bool allowed;
  } cases[] = {
      {Rules({"a:10.1.2.*", "d:10.1.2.7"}), "10.1.2.7", false},
      {Rules({"a:10.1.2.*", "d:10.1.2.7"}), "10.1.2.8", true},
      {Rules({"d:10.1.2.7", "a:10.1.2.*"}), "10.1.2.7", false},  // order does not matter
      {Rules({"a:10.1.*.*", "d:10.*.*.*"}), "10.1.5.5", true},   // 12 beats 8
      {Rules({"d:10.*.*.*", "a:10.1.*.*"}), "10.1.5.5", true},
      {Rules({"a:10.1.*.*", "d:10.*.*.*"}), "10.2.5.5", false},
      {Rules({"a:*.*.*.*", "d:*.*.*.*"}), "1.2.3.4", false},     // deny wins a tie
      {Rules({"d:*.*.*.*", "a:*.*.*.*"}), "1.2.3.4", false},     // whatever the order
      {Rules({"a:*.*.*.*"}), "1.2.3.4", true},
      {Rules({"x:*.*.*.*", "a:*.*.*.*"}), "1.2.3.4", false},     // another kind denies, taken first
      {Rules({"a:*.*.*.*", "x:*.*.*.*"}), "1.2.3.4", true},      // but only "d" beats an allow
      {Rules({"A:*.*.*.*", "D:1.*.*.*", "a:1.2.*.*"}), "1.2.3.4", true},  // kinds ignore case
      {Rules({"a:*.*.*.4"}), "1.2.3.4", true},                   // specificity 1
      {Rules({"a:*.*.*.4", "d:*.*.3.*"}), "1.2.3.4", false},     // 2 beats 1
      {Rules({" a : 10.0.0.1 \r\n"}), "10.0.0.1", true},         // trimmed
      {Rules({"a10.0.0.1", "a:10.0.0", "a:10.0.0.1.5"}), "10.0.0.1", false},  // malformed rules
      {Rules({}), "10.0.0.1", false},                            // empty list allows nobody
      {Rules({"a:*.*.*.*"}), "10.1.2", false},                   // malformed address
      {Rules({"a:*.*.*.*"}), "10.1.*.3", false},
      {Rules({"a:*.*.*.*"}), "", false},
      {Rules({"a:*.*.*.*"}), "::1", false},
      {Rules({"a:ab.1.2.3"}), "AB.1.2.3", true},                 // parts ignore case
  };
  for (const Case& c : cases) {
    std::string rules;
    for (const ZUVString& rule : c.rules) rules += rule.ToStdString() + " ";
    EXPECT_EQ(IsAddressAllowed(c.address, c.rules), c.allowed) << c.address << " with " << rules;
  }
}

}  // namespace
}  // namespace zuv
