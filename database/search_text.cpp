/*
 * Turns a search string into groups of conditions and an order list. MarkSearchKeywords first
 * swaps keywords outside single quotes for markers, so that ParseSearchText can split on the
 * markers and leave words inside quoted values alone. The order part is cut off first, the rest is
 * split at OR markers into groups, and each group at AND markers into conditions. ParseCondition
 * then breaks a condition into field name, value and flags.
 */
#include "database/search_text.h"

#include <cstring>

#include "database/field_types.h"

namespace zuv {

namespace {

struct Keyword {
  const char* text;
  const char* marker;
};
// " ORDER BY " before " OR ", which starts the same way.
constexpr Keyword kKeywords[] = {
    {" ORDER BY ", kSearchOrderByMarker},
    {" AND ", kSearchAndMarker},
    {" OR ", kSearchOrMarker},
};

// Only the text goes through kUpperCaseMap, so keyword must already be in upper case or it never
// matches.
bool MatchesAt(std::string_view text, size_t position, const char* keyword) {
  const size_t length = std::strlen(keyword);
  if (position + length > text.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    if (kUpperCaseMap[uint8_t(text[position + i])] != uint8_t(keyword[i])) return false;
  }
  return true;
}

// Appends a space and the unquoted stretch with its keywords replaced.
void AppendUnquoted(std::string_view stretch, std::string* out) {
  // The added space lets a keyword match at the very start of a stretch, as in x='1'AND y='2',
  // where the stretch after the closing quote is "AND y=".
  std::string spaced;
  spaced.reserve(stretch.size() + 1);
  spaced.push_back(' ');
  spaced.append(stretch);
  size_t i = 0;
  size_t copied = 0;
  while (i < spaced.size()) {
    const Keyword* found = nullptr;
    if (spaced[i] == ' ') {
      for (const Keyword& keyword : kKeywords) {
        if (MatchesAt(spaced, i, keyword.text)) {
          found = &keyword;
          break;
        }
      }
    }
    if (found == nullptr) {
      ++i;
      continue;
    }
    out->append(spaced, copied, i - copied);
    out->append(found->marker);
    // The keyword's trailing space is consumed too, so it can not serve as the leading space of a
    // keyword right behind it.
    i += std::strlen(found->text);
    copied = i;
  }
  out->append(spaced, copied, std::string::npos);
}

uint32_t FoldNot(uint32_t operatorFlags) {
  return ~operatorFlags & kConditionOperatorMask;
}

// One condition; false when it is invalid.
bool ParseCondition(const ZUVString& source, bool foldNot, SearchCondition* condition) {
  ZUVString text(source);
  text.Trim();
  bool negated = false;
  if (text.StartsWith(kSearchNotMarker, true)) {
    text.RemoveFirst(uint32_t(std::strlen(kSearchNotMarker)));
    negated = true;
  }
  uint32_t quote = 0;
  if (!text.Find('\'', &quote)) return false;
  struct Operator {
    const char* text;
    uint32_t flags;
  };
  // Table order decides, not position: with "=" tried first, size<='5' would give the field name
  // "size<".
  static constexpr Operator kOperators[] = {
      {"<=", kConditionLess | kConditionEqual},
      {">=", kConditionGreater | kConditionEqual},
      {"=", kConditionEqual},
      {"<", kConditionLess},
      {">", kConditionGreater},
  };
  // Searching only before the first quote keeps operator characters inside the value, as in
  // name='a<=b', from being chosen. Offsets in before are also valid in text.
  const ZUVString before = text.Substring(0, quote);
  const Operator* chosen = nullptr;
  uint32_t at = 0;
  for (const Operator& op : kOperators) {
    if (before.Find(op.text, &at)) {
      chosen = &op;
      break;
    }
  }
  if (chosen == nullptr) return false;
  condition->fieldName = text.Substring(0, at);
  condition->fieldName.Trim();
  ZUVString value = text.Substring(at + uint32_t(std::strlen(chosen->text)));
  value.Trim();
  if (value.StartsWith("'")) value.RemoveFirst(1);
  if (value.EndsWith("'")) value.RemoveLast(1);
  // Doubled quotes are undone only after the outer pair is gone: '''' becomes '' and then a single
  // quote.
  value.ReplaceAll("''", "'");
  uint32_t flags = chosen->flags;
  // A lone "*" needs its own case: the branch below would remove it as leading and find no
  // trailing one.
  if (value.Equals("*")) {
    value.Clear();
    flags |= kConditionLeadingWildcard | kConditionTrailingWildcard;
  } else {
    if (value.StartsWith("*")) {
      value.RemoveFirst(1);
      flags |= kConditionLeadingWildcard;
    }
    if (value.EndsWith("*")) {
      value.RemoveLast(1);
      flags |= kConditionTrailingWildcard;
    }
  }
  if (negated) {
    // Only the operator bits are complemented; the wildcard bits stay as they are. kConditionNot
    // is set whether or not the operator was folded.
    if (foldNot) flags = (flags & ~kConditionOperatorMask) | FoldNot(flags & kConditionOperatorMask);
    flags |= kConditionNot;
  }
  condition->value = value;
  condition->flags = flags;
  return true;
}

// The pieces of text between separators (empty pieces kept); linear.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  // The pieces point into text, which must outlive them. The separator must not be empty, or start
  // would never advance.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t found = text.find(separator); found != std::string_view::npos;
       found = text.find(separator, start)) {
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool IsBlank(const ZUVString& text) {
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    if (std::strchr(kWhitespace, text.GetChar(i)) == nullptr) return false;
  }
  return true;
}

}  // namespace

ZUVString MarkSearchKeywords(TextPiece piece) {
  const std::string_view text = piece.view();
  std::string out;
  out.reserve(text.size() + 32);
  size_t position = 0;
  while (position < text.size()) {
    size_t quote = text.find('\'', position);
    if (quote == std::string_view::npos) quote = text.size();
    // This happens only when the text begins with a quote, since a quote right after a closing one
    // is taken as part of a doubled pair. The result is then empty.
    if (quote == position) break;  // an empty unquoted stretch ends the walk
    AppendUnquoted(text.substr(position, quote - position), &out);
    if (quote == text.size()) break;
    size_t end = quote + 1;
    bool closed = false;
    while (end < text.size()) {
      if (text[end] != '\'') {
        ++end;
        continue;
      }
      if (end + 1 < text.size() && text[end + 1] == '\'') {
        end += 2;
        continue;
      }
      closed = true;
      break;
    }
    if (!closed) break;  // a quote never closed drops the rest
    out.append(text.substr(quote, end + 1 - quote));
    position = end + 1;
  }
  return ZUVString(TextPiece(out));
}

ResultCode ParseSearchText(TextPiece text, bool foldNot, ParsedSearch* search, ZUVString* errorText) {
  search->markedText = MarkSearchKeywords(text);
  search->orderList.Clear();
  search->groups.clear();
  ZUVString criteria = search->markedText;
  uint32_t orderAt = 0;
  if (criteria.Find(kSearchOrderByMarker, 0, kToEnd, kIgnoreCase, &orderAt)) {
    search->orderList = criteria.Substring(orderAt + uint32_t(std::strlen(kSearchOrderByMarker)));
    search->orderList.Trim();
    criteria.SetLength(orderAt);
  }
  if (IsBlank(criteria)) return kSuccess;
  uint32_t conditionCount = 0;
  // Splitting at OR before AND makes AND bind tighter: a AND b OR c gives the groups {a, b} and
  // {c}.
  for (std::string_view groupText : Split(criteria.View(), kSearchOrMarker)) {
    std::vector<SearchCondition> group;
    for (std::string_view piece : Split(groupText, kSearchAndMarker)) {
      // The count runs across all groups, and exactly kMaxSearchConditions are still accepted.
      if (++conditionCount > kMaxSearchConditions) {
        *errorText = "Too many search conditions.";
        search->groups.clear();
        return kMIFt;
      }
      SearchCondition condition;
      const ZUVString text(piece);
      // An empty piece, as left by a trailing AND, has no quote and is therefore rejected here.
      if (!ParseCondition(text, foldNot, &condition)) {
        *errorText = text;
        errorText->Trim();
        return kMIFt;
      }
      group.push_back(std::move(condition));
    }
    search->groups.push_back(std::move(group));
  }
  return kSuccess;
}

}  // namespace zuv
