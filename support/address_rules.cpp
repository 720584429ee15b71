/*
 * Splits the address on dots once, then walks the rules in a single pass, splitting each pattern
 * the same way and keeping the best match so far in taken, bestSpecificity and verdict.
 */
#include "support/address_rules.h"

#include "core/split_text.h"

namespace zuv {

namespace {

constexpr uint32_t kAddressParts = 4;

}  // namespace

bool IsAddressAllowed(const ZUVString& address, const std::vector<ZUVString>& rules) {
  SplitText parts(address, ".");
  if (parts.GetCount() != kAddressParts) return false;
  for (uint32_t i = 0; i < kAddressParts; ++i) {
    if (parts.GetPiece(i).Equals("*")) return false;
  }
  bool taken = false;
  uint32_t bestSpecificity = 0;
  bool verdict = false;
  for (const ZUVString& original : rules) {
    ZUVString rule = original;
    rule.Trim(kWhitespace);
    uint32_t colon = 0;
    if (!rule.Find(":", &colon)) continue;
    ZUVString kind = rule.Substring(0, colon);
    ZUVString pattern = rule.Substring(colon + 1);
    kind.Trim(kWhitespace);
    pattern.Trim(kWhitespace);
    SplitText patternParts(pattern, ".");
    if (patternParts.GetCount() != kAddressParts) continue;
    bool applies = true;
    uint32_t specificity = 0;
    for (uint32_t i = 0; i < kAddressParts && applies; ++i) {
      ZUVString part = patternParts.GetPiece(i);
      if (part.Equals("*")) continue;
      if (!parts.GetPiece(i).EqualsIgnoreCase(part)) {
        applies = false;
      } else {
        // The leftmost literal weighs 8, then 4, 2 and 1, so an earlier part outweighs all later
        // ones together: 10.*.*.* scores 8 and beats *.1.2.3 at 7.
        specificity += 1u << (kAddressParts - 1 - i);
      }
    }
    if (!applies) continue;
    const bool allows = kind.EqualsIgnoreCase("a");
    // taken lets an all-wildcard rule, whose specificity is 0, count as the first match.
    if (!taken || specificity > bestSpecificity) {
      taken = true;
      bestSpecificity = specificity;
      verdict = allows;
    } else if (specificity == bestSpecificity && verdict && kind.EqualsIgnoreCase("d")) {
      verdict = false;
    }
  }
  return verdict;
}

}  // namespace zuv
