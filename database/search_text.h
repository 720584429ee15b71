// Taking a search text apart: the keywords outside quoted values become
// markers, an ORDER BY part is cut off, and the rest is split into OR groups
// of AND conditions. Shared by both back ends. Pure; any thread. The work is
// linear in the text's length and the number of conditions is bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result_code.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

// Condition flags.
constexpr uint32_t kConditionEqual = 0x01;
constexpr uint32_t kConditionLess = 0x02;
constexpr uint32_t kConditionGreater = 0x04;
constexpr uint32_t kConditionNot = 0x08;
constexpr uint32_t kConditionLeadingWildcard = 0x10;
constexpr uint32_t kConditionTrailingWildcard = 0x20;
constexpr uint32_t kConditionLongText = 0x40;
constexpr uint32_t kConditionOperatorMask = 0x07;

// A search with more conditions than this is refused as invalid ('MIFt').
constexpr uint32_t kMaxSearchConditions = 1000;

struct SearchCondition {
  ZUVString fieldName;  // as written, trimmed
  ZUVString value;      // quotes removed, doubled quotes undone, stars removed
  uint32_t flags = 0;
};

struct ParsedSearch {
  ZUVString markedText;  // the text with markers, before the ORDER BY cut
  ZUVString orderList;   // trimmed; empty without ORDER BY
  std::vector<std::vector<SearchCondition>> groups;  // OR of AND groups
};

// The text with " OR ", " AND " and " ORDER BY " outside quotes replaced by
// the markers; each unquoted stretch gets a space in front.
ZUVString MarkSearchKeywords(TextPiece text);

// Parses text. foldNot folds a written NOT into the complementary operator
// (internal back end); the NOT flag is set either way. An invalid condition
// answers 'MIFt' with the condition's text in *errorText.
ResultCode ParseSearchText(TextPiece text, bool foldNot, ParsedSearch* search, ZUVString* errorText);

}  // namespace zuv
