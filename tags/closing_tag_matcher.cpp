#include "tags/closing_tag_matcher.h"

namespace zuv {

namespace {

constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;

inline uint64_t HashStep(uint64_t hash, char c) {
  return (hash ^ kLowerCaseMap[uint8_t(c)]) * 0x100000001B3ull;
}

inline bool EndsProbe(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>';
}

inline bool SameIgnoringCase(const char* a, const char* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (kLowerCaseMap[uint8_t(a[i])] != kLowerCaseMap[uint8_t(b[i])]) return false;
  }
  return true;
}

}  // namespace

ClosingTagMatcher::ClosingTagMatcher(bool matchPlainClosingTags)
    : matchPlainClosingTags_(matchPlainClosingTags) {}

uint64_t ClosingTagMatcher::Key(uint8_t kind, uint64_t hash, uint32_t length) {
  return hash ^ (uint64_t(length) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(kind) << 56);
}

void ClosingTagMatcher::AddExistingTokens(Token* first) {
  // Matched pairs already in the list hide everything between them, as they
  // would from a walk.
  struct OpenPair {
    Token* opening;
    uint32_t spineSize;
  };
  std::vector<OpenPair> open;
  for (Token* token = first; token != nullptr; token = token->next) {
    if (IsCandidateKind(token->kind)) {
      AddCandidate(token);
    } else if ((token->kind & kMatchedBit) && token->match != nullptr && token->match != token) {
      open.push_back({token, uint32_t(spine_.size())});
    } else if (IsClosingKind(token->kind) && token->match != nullptr) {
      for (size_t i = open.size(); i-- > 0;) {
        if (open[i].opening == token->match) {
          DropSpineFrom(open[i].spineSize);
          open.resize(i);
          break;
        }
      }
    }
  }
}

void ClosingTagMatcher::MatchCompleted(Token* token) {
  if (IsCandidateKind(token->kind)) {
    AddCandidate(token);
    return;
  }
  if (!TakesPart(token->kind)) return;
  Token* opening = FindOpening(token);
  if (opening == nullptr) return;
  opening->kind |= kMatchedBit;
  opening->match = token;
  token->match = opening;
}

void ClosingTagMatcher::AddCandidate(Token* token) {
  // A page holds tags by the dozen: room for a few dozen at once, not one
  // growth step after another.
  if (candidates_.empty()) {
    candidates_.reserve(kFirstCapacity);
    spine_.reserve(kFirstCapacity);
  }
  uint32_t id = uint32_t(candidates_.size());
  candidates_.push_back({token, uint32_t(spine_.size()), true});
  spine_.push_back(id);
}

void ClosingTagMatcher::DropSpineFrom(uint32_t spinePosition) {
  for (size_t i = spinePosition; i < spine_.size(); ++i) candidates_[spine_[i]].live = false;
  spine_.resize(spinePosition);
}

void ClosingTagMatcher::IndexPendingCandidates() {
  for (; indexed_ < candidates_.size(); ++indexed_) {
    if (candidates_[indexed_].live) Index(indexed_);
  }
}

void ClosingTagMatcher::Index(uint32_t candidate) {
  const Token* token = candidates_[candidate].token;
  const char* text = token->text.GetData();
  uint32_t length = token->text.GetLength();
  uint64_t hash = kHashStart;
  for (uint32_t k = 0; k < length; ++k) {
    if (k > 0 && EndsProbe(text[k])) buckets_[Key(token->kind, hash, k)].push_back(candidate);
    hash = HashStep(hash, text[k]);
  }
}

bool ClosingTagMatcher::Continues(const Candidate& candidate, uint8_t wanted, const char* rest,
                                  uint32_t restLength) {
  if (!candidate.live || candidate.token->kind != wanted) return false;
  const TokenText& opening = candidate.token->text;
  if (opening.GetLength() <= restLength + 1) return false;
  const char* bytes = opening.GetData();
  return bytes[0] == '<' && SameIgnoringCase(bytes + 1, rest, restLength) && EndsProbe(bytes[restLength + 1]);
}

Token* ClosingTagMatcher::FindOpening(const Token* closing) {
  // The probe is "<" and the closing tag's text without "</" and ">".
  const char* text = closing->text.GetData();
  uint32_t length = closing->text.GetLength();
  if (length < 3) return nullptr;
  const char* rest = text + 2;
  uint32_t restLength = length - 3;
  uint8_t wanted = closing->kind == kZuvClosingTagToken ? kZuvTagToken : kPlainTagToken;

  // Mostly the closing tag closes the newest live opening tag (every live
  // candidate is on the spine, newest last): then no index is needed.
  if (!spine_.empty()) {
    Candidate& newest = candidates_[spine_.back()];
    if (Continues(newest, wanted, rest, restLength)) {
      DropSpineFrom(newest.spinePosition);
      return newest.token;
    }
  }

  uint64_t hash = HashStep(kHashStart, '<');
  for (uint32_t i = 0; i < restLength; ++i) hash = HashStep(hash, rest[i]);
  IndexPendingCandidates();
  auto found = buckets_.find(Key(wanted, hash, restLength + 1));
  if (found == buckets_.end()) return nullptr;
  std::vector<uint32_t>& bucket = found->second;
  while (!bucket.empty() && !candidates_[bucket.back()].live) bucket.pop_back();

  // Newest first: the first that really continues with the probe is the one
  // a backward walk would reach first. Others here are hash collisions.
  for (size_t i = bucket.size(); i-- > 0;) {
    Candidate& candidate = candidates_[bucket[i]];
    if (!Continues(candidate, wanted, rest, restLength)) continue;
    DropSpineFrom(candidate.spinePosition);
    return candidate.token;
  }
  return nullptr;
}

}  // namespace zuv
