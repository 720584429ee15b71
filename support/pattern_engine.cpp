/*
 * Compiles a small regular-expression dialect into a tree of nodes and searches text with it.
 * Compile rewrites the shortcuts, has Segment put marker bytes around groups and bracket
 * expressions, then cuts the text at those markers and builds one child of the root for each
 * non-empty segment. Search tries the root at one position after another, and Match and MatchOnce
 * call each other down the tree, passing lengths back up. The nodes share the owning Pattern's
 * capture table and group counter through pointers, so a tree is usable only while that Pattern
 * lives. Compile has to succeed before Search can find anything.
 */
#include "support/pattern_engine.h"

#include "core/split_text.h"

namespace zuv {

namespace {

// Stands on both sides of a bracket expression together with its quantifier: "[0-9]+x" becomes
// marker, "[0-9]+", marker, "x".
constexpr char kBracketMarker = '\x01';
// Stands before and after a group, so "a(b)+c" is cut into the segments "a", "(b)+" and "c".
constexpr char kSegmentMarker = '\x02';
// Repeat counts are stored in uint8_t fields; a larger count would be cut short by the casts in
// SetQuantifier.
constexpr uint32_t kNumberLimit = 255;

struct Rewriting {
  const char* text;
  const char* replacement;
};

// Applied in this order; the escapes of the last rows are replaced after the
// \s expansions have put them in, so those end up holding control characters.
constexpr Rewriting kRewritings[] = {
    {"[:alpha:]", "[A-Za-z]"},
    {"[:alnum:]", "[0-9A-Za-z]"},
    {"[:blank:]", ""},
    {"[:cntrl:]", ""},
    {"[:graph:]", ""},
    {"[:print:]", ""},
    {"[:punct:]", ""},
    {"[:space:]", ""},
    {"[:xdigit:]", ""},
    {"[:digit:]", "[0-9]"},
    {"[:lower:]", "[a-z]"},
    {"[:upper:]", "[A-Z]"},
    {"\\c", "[A-Za-z]"},
    {"\\C", "[^A-Za-z]"},
    {"\\d", "[0-9]"},
    {"\\D", "[^0-9]"},
    {"\\s", "[ \\f\\t\\v]"},
    {"\\S", "[^ \\f\\t\\v]"},
    {"\\w", "[A-Za-z0-9_]"},
    {"\\W", "[^A-Za-z0-9_]"},
    {"\\f", "\f"},
    {"\\n", "\n"},
    {"\\r", "\r"},
    {"\\t", "\t"},
    {"\\v", "\v"},
};

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsOneOf(char c, const char* set) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// The length of the "{...}" that starts at position, or 0 when it is not
// closed.
uint32_t CountedLength(const ZUVString& text, uint32_t position) {
  uint32_t close = 0;
  if (!text.Find("}", &close, position)) return 0;
  return close - position + 1;
}

// True when the byte at position is preceded by an odd run of backslashes.
bool IsEscaped(const ZUVString& text, uint32_t position) {
  // In "a\\$" the two backslashes pair up and the "$" stays an anchor; in "a\$" the single one
  // makes it a literal.
  uint32_t count = 0;
  while (count < position && text.GetChar(position - 1 - count) == '\\') ++count;
  return (count % 2) == 1;
}

// Splits at '|' outside bracket expressions and escapes.
std::vector<ZUVString> SplitAlternatives(const ZUVString& text) {
  std::vector<ZUVString> parts;
  const uint32_t length = text.GetLength();
  bool inBracket = false;
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text.GetChar(i);
    if (c == kBracketMarker) {
      inBracket = !inBracket;
    } else if (!inBracket && c == '\\') {
      // Steps over the escaped byte as well, so "\|" does not split.
      ++i;
    } else if (!inBracket && c == '|') {
      parts.push_back(text.Substring(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last "|", or the whole text without one, so the result holds at least one
  // part; "a|" gives "a" and an empty part.
  parts.push_back(text.Substring(start));
  return parts;
}

}  // namespace

// ---- PatternNode ------------------------------------------------------------

PatternNode* PatternNode::AddChild() {
  // Handing on the same two pointers lets groups anywhere in the tree number their slots from one
  // counter. The returned pointer stays valid when children_ grows, because the vector holds the
  // nodes by unique_ptr.
  children_.push_back(std::make_unique<PatternNode>(captures_, groupCount_));
  return children_.back().get();
}

// Ranges are expanded for ASCII only: with last at 128 or above, just first joins the set. A
// reversed range such as "z-a" adds nothing.
void PatternNode::AddRange(uint8_t first, uint8_t last) {
  if (last >= 128) {
    AddCharacter(first);
    return;
  }
  for (uint32_t c = first; c <= last; ++c) AddCharacter(uint8_t(c));
}

// Sets how many rounds Match runs; a maximum_ of 0 means no upper limit. Empty text keeps the
// default of exactly one round.
int32_t PatternNode::SetQuantifier(const ZUVString& quantifier) {
  if (quantifier.IsEmpty()) return 0;
  if (quantifier.Equals("*")) {
    flags_ |= kPatternStar;
    minimum_ = 0;
    maximum_ = 0;
    return 0;
  }
  if (quantifier.Equals("+")) {
    flags_ |= kPatternPlus;
    minimum_ = 1;
    maximum_ = 0;
    return 0;
  }
  if (quantifier.Equals("?")) {
    flags_ |= kPatternOptional;
    minimum_ = 0;
    maximum_ = 1;
    return 0;
  }
  const uint32_t length = quantifier.GetLength();
  if (length < 3 || quantifier.GetChar(0) != '{' || quantifier.GetChar(length - 1) != '}') return -1;
  uint32_t numbers[2] = {0, 0};
  uint32_t digits[2] = {0, 0};
  uint32_t index = 0;
  for (uint32_t i = 1; i + 1 < length; ++i) {
    const char c = quantifier.GetChar(i);
    if (c == ',') {
      if (index == 1) return -1;
      index = 1;
      continue;
    }
    if (c < '0' || c > '9') return -1;
    numbers[index] = numbers[index] * 10 + uint32_t(c - '0');
    ++digits[index];
    // Checked after each digit, so the number is at most 255 before the next multiplication and
    // cannot overflow however many digits follow.
    if (numbers[index] > kNumberLimit) return -1;
  }
  // The lower count is required: "{,3}" is refused, while "{2,}" passes.
  if (digits[0] == 0) return -1;
  uint32_t maximum = index == 0 ? numbers[0] : numbers[1];  // "{m,}" leaves 0: unlimited
  if (maximum != 0 && maximum < numbers[0]) return -1;
  flags_ |= kPatternCounted;
  minimum_ = uint8_t(numbers[0]);
  maximum_ = uint8_t(maximum);
  return 0;
}

// Peels the text from the outside in: anchors first, then a group, then an alternation, and last
// the plain sequence. Since the anchors come off before the split at "|", those of "^a|b$" belong
// to this node and hold for whichever alternative matches.
int32_t PatternNode::CompileSegment(const ZUVString& segment) {
  ZUVString text = segment;
  if (text.StartsWith("^")) {
    flags_ |= kPatternLineStart;
    text.RemoveFirst(1);
  }
  if (text.EndsWith("$") && !IsEscaped(text, text.GetLength() - 1)) {
    flags_ |= kPatternLineEnd;
    text.RemoveLast(1);
  }
  if (text.IsEmpty()) {
    // Only anchors: an empty match at the right place. Nothing at all (an
    // empty alternative) keeps an empty set, which never matches.
    if ((flags_ & (kPatternLineStart | kPatternLineEnd)) != 0) minimum_ = 0;
    return 0;
  }
  if (text.GetChar(0) == '(') {
    uint32_t close = 0;
    if (!text.Find(")", text.GetLength() - 1, kToEnd, kBackwards, &close) || close == 0) return -1;
    // Slots are handed out from 1 to 9; with nine groups counted, 9 + 1 reaches the table size and
    // a tenth is refused before it could write past the end.
    if (*groupCount_ + 1 >= kPatternCaptureSlots) return -1;
    slot_ = ++*groupCount_;
    flags_ |= kPatternGroup;
    int32_t error = SetQuantifier(text.Substring(close + 1));
    if (error != 0) return error;
    // The quantifier stays on this node and the content goes into a single child, so for "(ab)+"
    // each round matches the whole of "ab".
    return AddChild()->CompileSegment(text.Substring(1, close - 1));
  }
  std::vector<ZUVString> alternatives = SplitAlternatives(text);
  // An alternation node has just two children, so "a|b|c" is an error.
  if (alternatives.size() > 2) return -1;
  if (alternatives.size() == 2) {
    flags_ |= kPatternAlternation;
    for (const ZUVString& alternative : alternatives) {
      int32_t error = AddChild()->CompileSegment(alternative);
      if (error != 0) return error;
    }
    return 0;
  }
  SplitText pieces(text, TextPiece(&kBracketMarker, 1));
  for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
    ZUVString piece = pieces.GetPiece(i);
    if (piece.IsEmpty()) continue;
    int32_t error = piece.GetChar(0) == '[' ? CompileBracket(piece) : CompileLiterals(piece);
    if (error != 0) return error;
  }
  return 0;
}

// Searches for "]" from the end because the set itself may contain one: "[]a]" has the members "]"
// and "a". A position below 2 means an empty set, "[]", which is refused.
int32_t PatternNode::CompileBracket(const ZUVString& piece) {
  uint32_t close = 0;
  if (!piece.Find("]", piece.GetLength() - 1, kToEnd, kBackwards, &close) || close < 2) return -1;
  PatternNode* child = AddChild();
  ZUVString members = piece.Substring(1, close - 1);
  if (members.StartsWith("^")) {
    child->flags_ |= kPatternNegated;
    members.RemoveFirst(1);
  }
  const uint32_t length = members.GetLength();
  for (uint32_t i = 0; i < length;) {
    const uint8_t c = uint8_t(members.GetChar(i));
    // A dash forms a range only with a byte after it; in "[a-]" the test 0 + 2 < 2 fails, and both
    // "a" and "-" become plain members.
    if (i + 2 < length && members.GetChar(i + 1) == '-') {
      child->AddRange(c, uint8_t(members.GetChar(i + 2)));
      i += 3;
    } else {
      child->AddCharacter(c);
      ++i;
    }
  }
  return child->SetQuantifier(piece.Substring(close + 1));
}

int32_t PatternNode::CompileEscape(char c) {
  if (IsOneOf(c, "$()*+.?[\\]^{}")) {
    AddCharacter(uint8_t(c));
    return 0;
  }
  switch (c) {
    case 'c':
    case 'C':
      AddRange('A', 'Z');
      AddRange('a', 'z');
      break;
    case 'd':
    case 'D':
      AddRange('0', '9');
      break;
    case 's':
      for (char m : {' ', '\t', '\f', '\v'}) AddCharacter(uint8_t(m));
      break;
    case 'S':
      for (char m : {' ', '\t', '\f', '\v', '\r', '\n'}) AddCharacter(uint8_t(m));
      break;
    default:
      // Letters without a meaning of their own are errors. Digits pass, so "\1" matches the
      // character "1" and is no back reference.
      if (IsLetter(c)) return -1;
      AddCharacter(uint8_t(c));  // any other punctuation stands for itself
      return 0;
  }
  if (c == 'C' || c == 'D' || c == 'S') flags_ |= kPatternNegated;
  return 0;
}

// Gives each character a child of its own, so a quantifier applies to the one just before it:
// "ab+" repeats only "b".
int32_t PatternNode::CompileLiterals(const ZUVString& piece) {
  const uint32_t length = piece.GetLength();
  uint32_t i = 0;
  while (i < length) {
    const char c = piece.GetChar(i);
    PatternNode* child = nullptr;
    if (c == '.') {
      child = AddChild();
      child->flags_ |= kPatternAnyChar;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= length) return -1;
      child = AddChild();
      int32_t error = child->CompileEscape(piece.GetChar(i + 1));
      if (error != 0) return error;
      i += 2;
    } else if (IsOneOf(c, "()*+,?[]{}")) {
      // A quantifier with nothing to repeat ends here, like the second star of "a**". So does a
      // bare comma; a literal one is written "\,".
      return -1;
    } else {
      child = AddChild();
      child->AddCharacter(uint8_t(c));
      ++i;
    }
    if (i >= length) break;
    const char next = piece.GetChar(i);
    uint32_t quantifierLength = 0;
    if (IsOneOf(next, "*+?")) {
      quantifierLength = 1;
    } else if (next == '{') {
      quantifierLength = CountedLength(piece, i);
      if (quantifierLength == 0) return -1;
    }
    if (quantifierLength > 0) {
      int32_t error = child->SetQuantifier(piece.Substring(i, quantifierLength));
      if (error != 0) return error;
      i += quantifierLength;
    }
  }
  return 0;
}

// Matches one round, without the quantifier, anchors or capture, which Match handles. *length is
// written only on success.
bool PatternNode::MatchOnce(const ZUVString& text, uint32_t position, uint32_t* length) const {
  if (children_.empty()) {
    if (position >= text.GetLength()) return false;
    const char c = text.GetChar(position);
    const bool member = (flags_ & kPatternAnyChar) != 0
                            ? !IsLineBreak(c)
                            : HasCharacter(uint8_t(c)) != ((flags_ & kPatternNegated) != 0);
    if (!member) return false;
    *length = 1;
    return true;
  }
  if ((flags_ & kPatternAlternation) != 0) {
    // The first alternative that matches wins, even if the other is longer: "a|ab" takes one byte
    // of "ab".
    return children_[0]->Match(text, position, length) || children_[1]->Match(text, position, length);
  }
  uint32_t end = position;
  for (const auto& child : children_) {
    uint32_t matched = 0;
    // Earlier children are not asked again for a shorter match, so one failure ends the round.
    if (!child->Match(text, end, &matched)) return false;
    end += matched;
  }
  *length = end - position;
  return true;
}

// Takes as many rounds as it can, then checks the minimum and the anchors against the result. It
// never gives a round back: "a{1,2}$" fails at position 0 of "aaa", having stopped at 2, and
// succeeds when Search moves on to position 1.
bool PatternNode::Match(const ZUVString& text, uint32_t position, uint32_t* length) const {
  uint32_t rounds = 0;
  uint32_t end = position;
  while (maximum_ == 0 || rounds < maximum_) {
    uint32_t matched = 0;
    if (!MatchOnce(text, end, &matched)) break;
    ++rounds;
    end += matched;
    if (!Repeats()) break;
    // Without this exit an unlimited repeat of something that can match nothing, such as "(a*)+",
    // would loop forever.
    if (matched == 0) {
      // Further rounds would match nothing again; count them as done.
      if (rounds < minimum_) rounds = minimum_;
      break;
    }
  }
  if (rounds < minimum_) return false;
  if ((flags_ & kPatternLineStart) != 0 && position != 0 && !IsLineBreak(text.GetChar(position - 1))) {
    return false;
  }
  if ((flags_ & kPatternLineEnd) != 0 && end != text.GetLength() && !IsLineBreak(text.GetChar(end))) {
    return false;
  }
  // The capture spans all rounds: "(ab)+" on "abab" records start 0, length 4. It is written even
  // if a later segment then fails, so captures mean something only after Search has answered true.
  if ((flags_ & kPatternGroup) != 0) captures_[slot_] = PatternCapture{position, end - position};
  *length = end - position;
  return true;
}

// ---- Pattern ----------------------------------------------------------------

Pattern::Pattern() : root_(std::make_unique<PatternNode>(captures_, &groupCount_)) {}

ZUVString Pattern::Rewrite(const ZUVString& pattern) {
  ZUVString text = pattern;
  for (const Rewriting& rewriting : kRewritings) text.ReplaceAll(rewriting.text, rewriting.replacement);
  return text;
}

// Copies the text in one pass, adding the markers. Error positions count in the rewritten text,
// not in the pattern the caller gave; *marked is assigned only on success.
int32_t Pattern::Segment(const ZUVString& text, ZUVString* marked) {
  const uint32_t length = text.GetLength();
  ZUVString out;
  out.Reserve(length + 16);
  bool inBracket = false;
  bool inGroup = false;
  uint32_t bracketFirst = 0;   // the position right after the "["
  uint32_t escapedUpTo = 0;    // out length after the last escape copied
  uint32_t i = 0;
  while (i < length) {
    const char c = text.GetChar(i);
    if (inBracket) {
      out.Append(c);
      ++i;
      // A "]" right after the "[" is a member and does not close the set. Backslashes are ordinary
      // members too, since this branch runs before the one for escapes.
      if (c != ']' || i - 1 == bracketFirst) continue;
      inBracket = false;
      if (i < length && IsOneOf(text.GetChar(i), "*+?")) {
        out.Append(text.GetChar(i++));
      } else if (i < length && text.GetChar(i) == '{') {
        const uint32_t counted = CountedLength(text, i);
        if (counted == 0) return int32_t(i + 1);
        out.Append(text.Substring(i, counted));
        i += counted;
      }
      out.Append(kBracketMarker);
      continue;
    }
    if (c == '\\') {
      // Copying both bytes at once keeps "\(" and "\[" from opening a group or a set.
      out.Append(text.Substring(i, 2));
      i += 2;
      escapedUpTo = out.GetLength();
      continue;
    }
    if (c == '(') {
      // Groups do not nest: "(a(b))" answers 3, the position of the second "(" plus one.
      if (inGroup) return int32_t(i + 1);
      const uint32_t n = out.GetLength();
      // An anchor before a group must land in the group's segment, so the marker goes in front of
      // the "^". In "\^(" the caret ends an escape, escapedUpTo equals n, and it stays a literal
      // in the segment before.
      if (n > 0 && out.GetChar(n - 1) == '^' && escapedUpTo != n) {
        out.Insert(TextPiece(&kSegmentMarker, 1), n - 1);
      } else {
        out.Append(kSegmentMarker);
      }
      out.Append(c);
      inGroup = true;
      ++i;
      continue;
    }
    if (c == ')' && inGroup) {
      out.Append(c);
      inGroup = false;
      ++i;
      // "$" is taken along with the quantifiers so that in "(a)$" the anchor stays in the group's
      // segment.
      if (i < length && IsOneOf(text.GetChar(i), "$*+?")) {
        out.Append(text.GetChar(i++));
      } else if (i < length && text.GetChar(i) == '{') {
        const uint32_t counted = CountedLength(text, i);
        if (counted == 0) return int32_t(i + 1);
        out.Append(text.Substring(i, counted));
        i += counted;
      }
      out.Append(kSegmentMarker);
      continue;
    }
    if (c == '[') {
      out.Append(kBracketMarker);
      out.Append(c);
      inBracket = true;
      bracketFirst = ++i;
      continue;
    }
    out.Append(c);
    ++i;
  }
  if (inBracket || inGroup) return -1;
  *marked = out;
  return 0;
}

int32_t Pattern::Compile(const ZUVString& pattern) {
  // Cleared first and set only at the end, so that after any early return Search and GetRoot treat
  // the pattern as uncompiled.
  compiled_ = false;
  groupCount_ = 0;
  for (PatternCapture& capture : captures_) capture = PatternCapture();
  root_ = std::make_unique<PatternNode>(captures_, &groupCount_);
  ZUVString marked;
  int32_t error = Segment(Rewrite(pattern), &marked);
  if (error != 0) return error;
  SplitText segments(marked, TextPiece(&kSegmentMarker, 1));
  for (uint32_t i = 0; i < segments.GetCount(); ++i) {
    ZUVString segment = segments.GetPiece(i);
    // A pattern that yields no segments still compiles, but the root then has no children and an
    // empty set, so it matches nothing.
    if (segment.IsEmpty()) continue;
    error = root_->AddChild()->CompileSegment(segment);
    if (error != 0) return error;
  }
  compiled_ = true;
  return 0;
}

// Finds the leftmost match. A failed search leaves the start and length of the previous match in
// place, so the answer has to be checked before reading them.
bool Pattern::Search(const ZUVString& text, uint32_t start) {
  if (!compiled_) return false;
  const uint32_t length = text.GetLength();
  for (uint32_t position = start; position < length; ++position) {
    uint32_t matched = 0;
    if (root_->Match(text, position, &matched)) {
      matchStart_ = position;
      matchLength_ = matched;
      return true;
    }
  }
  return false;
}

}  // namespace zuv
