// ClosingTagMatcher: pairs each closing tag with its opening tag while a
// TagScanner builds its list. The result is that of walking back from the
// closing tag through the previous tokens, passing over unrelated tokens and
// skipping matched pairs whole; the matcher gets it without the walk by
// keeping the still reachable opening tags indexed by every prefix a probe
// could be, so a scan stays linear in its input. Lives for one scan; one thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tags/token.h"

namespace zuv {

class ClosingTagMatcher {
 public:
  explicit ClosingTagMatcher(bool matchPlainClosingTags);

  ClosingTagMatcher(const ClosingTagMatcher&) = delete;
  ClosingTagMatcher& operator=(const ClosingTagMatcher&) = delete;

  // Takes in the tokens already in a list before a scan appends to it, in
  // list order, with the matches they have. Existing closing tags are not
  // matched again.
  void AddExistingTokens(Token* first);

  // A tag token the scan has just completed: a closing tag is matched (and
  // both tokens are updated on a match), an opening tag may be matched later.
  void TagCompleted(Token* token) {
    if (IsCandidateKind(token->kind) || TakesPart(token->kind)) MatchCompleted(token);
  }

 private:
  bool IsCandidateKind(uint8_t kind) const {
    return kind == kZuvTagToken || (matchPlainClosingTags_ && kind == kPlainTagToken);
  }
  bool TakesPart(uint8_t kind) const {
    return kind == kZuvClosingTagToken || (matchPlainClosingTags_ && kind == kClosingTagToken);
  }
  void MatchCompleted(Token* token);

  struct Candidate {
    Token* token;
    uint32_t spinePosition;  // index in spine_ while live
    bool live;               // false once matched or enclosed in a matched pair
  };

  static constexpr size_t kFirstCapacity = 32;
  void AddCandidate(Token* token);
  void IndexPendingCandidates();
  void Index(uint32_t candidate);
  void DropSpineFrom(uint32_t spinePosition);
  Token* FindOpening(const Token* closing);
  // True when the candidate is a live opening tag of kind wanted whose text
  // is "<", then rest (letter case ignored), then whitespace or ">".
  static bool Continues(const Candidate& candidate, uint8_t wanted, const char* rest, uint32_t restLength);

  static uint64_t Key(uint8_t kind, uint64_t hash, uint32_t length);

  bool matchPlainClosingTags_;
  std::vector<Candidate> candidates_;  // every opening tag seen, in order
  std::vector<uint32_t> spine_;        // live candidates, in list order
  uint32_t indexed_ = 0;               // candidates_ [0, indexed_) are in buckets_
  // Probe key -> candidates whose text continues with whitespace or ">"
  // after that prefix, oldest first.
  std::unordered_map<uint64_t, std::vector<uint32_t>> buckets_;
};

}  // namespace zuv
