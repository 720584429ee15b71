/*
 * Collects positions in a hash map with a hit count each; the required hits decide, at the time of
 * reading, which entries are members. Add marks the stored count stale and Recount refreshes it.
 * Setting the required hits does neither, so Recount has to follow a change of them.
 */
#include "database/position_set.h"

namespace zuv {

// Clearing a hashed set costs its buckets: a large one is dropped instead.
constexpr size_t kMostBucketsKept = 1024;

void PositionSet::Clear(int32_t primaryIndex) {
  if (entries_.bucket_count() > kMostBucketsKept) {
    entries_ = {};
  } else {
    entries_.clear();
  }
  mode_ = kModeUnion;
  requiredHits_ = 0;
  keyMode_ = primaryIndex;
  keyNumber_ = primaryIndex;
  ascending_ = true;
  memberCount_ = 0;
  counted_ = false;
}

void PositionSet::Add(uint32_t position, bool mayCreate) {
  counted_ = false;
  if (mayCreate) {
    auto [found, made] = entries_.try_emplace(position, 1);
    // An existing entry keeps its hits in union mode: adding position 7 three times leaves 1
    // there, but 3 in counting mode.
    if (!made && mode_ == kModeCounting) ++found->second;
    return;
  }
  auto found = entries_.find(position);
  if (found != entries_.end() && mode_ == kModeCounting) ++found->second;
}

void PositionSet::Recount() {
  memberCount_ = 0;
  for (const auto& [position, hits] : entries_) {
    if (requiredHits_ == 0 || hits >= requiredHits_) ++memberCount_;
  }
  counted_ = true;
}

bool PositionSet::IsMember(uint32_t position) const {
  auto found = entries_.find(position);
  if (found == entries_.end()) return false;
  return requiredHits_ == 0 || found->second >= requiredHits_;
}

uint32_t PositionSet::GetMemberCount() const {
  if (mode_ == kModeUnion || requiredHits_ == 0) return uint32_t(entries_.size());
  if (counted_) return memberCount_;
  uint32_t count = 0;
  for (const auto& [position, hits] : entries_) {
    if (hits >= requiredHits_) ++count;
  }
  return count;
}

}  // namespace zuv
