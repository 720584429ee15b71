// Pattern: the regular expressions of the upload file-name check, in the
// system's own small dialect. POSIX class names and backslash shortcuts are
// rewritten into bracket expressions, the text is cut into segments and
// compiled into a tree of nodes, and matching is greedy without backtracking
// ("a*a" never matches). One thread at a time per object; objects are cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

// Node flags.
constexpr uint16_t kPatternLineStart = 0x0001;   // must begin at text start or after CR/LF
constexpr uint16_t kPatternLineEnd = 0x0002;     // must end at text end or before CR/LF
constexpr uint16_t kPatternPlus = 0x0004;        // "+"
constexpr uint16_t kPatternStar = 0x0008;        // "*"
constexpr uint16_t kPatternOptional = 0x0010;    // "?"
constexpr uint16_t kPatternCounted = 0x0020;     // {m}, {m,}, {m,n}
constexpr uint16_t kPatternAnyChar = 0x0040;     // "." (not CR or LF)
constexpr uint16_t kPatternNegated = 0x0080;     // the character set is negated
constexpr uint16_t kPatternAlternation = 0x0100; // two children, the first that matches
constexpr uint16_t kPatternGroup = 0x0200;       // capturing group

// The capture table: slot 0 is never assigned, so at most nine groups.
constexpr uint32_t kPatternCaptureSlots = 10;

struct PatternCapture {
  uint32_t start = 0;
  uint32_t length = 0;
};

// One node of a compiled pattern. A node without children matches single
// characters of its set (or any but CR/LF for "."); a node with children
// matches them in sequence, or one of two for an alternation.
class PatternNode {
 public:
  PatternNode(PatternCapture* captures, uint32_t* groupCount)
      : captures_(captures), groupCount_(groupCount) {}
  PatternNode(const PatternNode&) = delete;
  PatternNode& operator=(const PatternNode&) = delete;

  // Compiles one segment (or sub-pattern) of marked text into this node.
  // Answers 0, or -1 / a position plus one on an error.
  int32_t CompileSegment(const ZUVString& text);
  // Matches at position; answers true and the length matched (maybe 0).
  bool Match(const ZUVString& text, uint32_t position, uint32_t* length) const;

  uint16_t GetFlags() const { return flags_; }
  uint8_t GetMinimum() const { return minimum_; }
  uint8_t GetMaximum() const { return maximum_; }  // 0: unlimited
  uint32_t GetChildCount() const { return uint32_t(children_.size()); }
  const PatternNode& GetChild(uint32_t index) const { return *children_[index]; }
  bool HasCharacter(uint8_t c) const { return (set_[c / 8] & (0x80u >> (c % 8))) != 0; }

 private:
  friend class Pattern;

  PatternNode* AddChild();
  void AddCharacter(uint8_t c) { set_[c / 8] |= uint8_t(0x80u >> (c % 8)); }
  void AddRange(uint8_t first, uint8_t last);
  // Applies the quantifier text (empty, "*", "+", "?" or "{...}").
  int32_t SetQuantifier(const ZUVString& quantifier);
  int32_t CompileBracket(const ZUVString& piece);
  int32_t CompileLiterals(const ZUVString& piece);
  int32_t CompileEscape(char c);
  bool MatchOnce(const ZUVString& text, uint32_t position, uint32_t* length) const;
  bool Repeats() const { return (flags_ & (kPatternPlus | kPatternStar | kPatternCounted)) != 0; }

  std::vector<std::unique_ptr<PatternNode>> children_;
  PatternCapture* captures_;
  uint32_t* groupCount_;
  uint16_t flags_ = 0;
  uint32_t slot_ = 0;
  uint8_t minimum_ = 1;
  uint8_t maximum_ = 1;
  uint8_t set_[32] = {};
};

class Pattern {
 public:
  Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Rewrites, segments and compiles the pattern text. Answers 0 on success,
  // else -1 or the failing position plus one; the object then matches
  // nothing. A tenth group is an error.
  int32_t Compile(const ZUVString& pattern);
  // True when the pattern matches at some position from start on; the match
  // is then kept (GetMatchStart, GetMatchLength). An empty text, a start at
  // or past the end, or an uncompiled pattern never match.
  bool Search(const ZUVString& text, uint32_t start = 0);

  uint32_t GetMatchStart() const { return matchStart_; }
  uint32_t GetMatchLength() const { return matchLength_; }
  uint32_t GetGroupCount() const { return groupCount_; }
  // REQUIRES: 1 <= slot < kPatternCaptureSlots. The capture of the last match.
  const PatternCapture& GetCapture(uint32_t slot) const { return captures_[slot]; }
  // The compiled tree (for tests); null before a successful Compile.
  const PatternNode* GetRoot() const { return compiled_ ? root_.get() : nullptr; }

  // The first step of Compile: class names and shortcuts become bracket
  // expressions, "\f" "\n" "\r" "\t" "\v" the control characters.
  static ZUVString Rewrite(const ZUVString& pattern);
  // The second step: inserts segment (byte 2) and bracket (byte 1) markers.
  // Answers 0, or -1 / a position plus one on an error.
  static int32_t Segment(const ZUVString& rewritten, ZUVString* marked);

 private:
  std::unique_ptr<PatternNode> root_;
  PatternCapture captures_[kPatternCaptureSlots];
  uint32_t groupCount_ = 0;
  bool compiled_ = false;
  uint32_t matchStart_ = 0;
  uint32_t matchLength_ = 0;
};

}  // namespace zuv
