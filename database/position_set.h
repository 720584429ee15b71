// PositionSet: the result of an internal search, a set of record positions
// with hit counts (members are visited in ascending order), and the
// parameters the record moves walk with (the index walked, the direction,
// whether to keep only members). A value owned by one Database; used by the
// thread that uses it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zuv {

class PositionSet {
 public:
  static constexpr uint32_t kModeUnion = 1;
  static constexpr uint32_t kModeCounting = 2;
  // Key mode: moves keep only the set's members.
  static constexpr int32_t kKeyModeMembers = -2;

  PositionSet() = default;

  // The cleared state: empty, union mode, no required hits, key mode and key
  // number both the primary index, ascending.
  void Clear(int32_t primaryIndex);

  // Adds a position: a new entry (hit count 1) when mayCreate, else only an
  // existing one counts; in counting mode a present position gains a hit.
  void Add(uint32_t position, bool mayCreate);
  // Makes the member count follow the required hits.
  void Recount();
  // Whether the position is present with at least the required hits.
  bool IsMember(uint32_t position) const;
  // Calls fn(position) for every member in ascending order.
  template <typename Fn>
  void ForEachMember(Fn fn) const {
    std::vector<uint32_t> members;
    members.reserve(entries_.size());
    for (const auto& [position, hits] : entries_) {
      if (requiredHits_ == 0 || hits >= requiredHits_) members.push_back(position);
    }
    std::sort(members.begin(), members.end());
    for (uint32_t position : members) fn(position);
  }

  uint32_t GetMemberCount() const;
  uint32_t GetEntryCount() const { return uint32_t(entries_.size()); }

  void SetMode(uint32_t mode) { mode_ = mode; }
  uint32_t GetMode() const { return mode_; }
  void SetRequiredHits(uint32_t hits) { requiredHits_ = hits; }
  uint32_t GetRequiredHits() const { return requiredHits_; }
  void SetKeyMode(int32_t mode) { keyMode_ = mode; }
  int32_t GetKeyMode() const { return keyMode_; }
  void SetKeyNumber(int32_t number) { keyNumber_ = number; }
  int32_t GetKeyNumber() const { return keyNumber_; }
  void SetAscending(bool ascending) { ascending_ = ascending; }
  bool IsAscending() const { return ascending_; }

 private:
  uint32_t mode_ = kModeUnion;
  uint32_t requiredHits_ = 0;
  int32_t keyMode_ = 0;
  int32_t keyNumber_ = 0;
  bool ascending_ = true;
  std::unordered_map<uint32_t, uint32_t> entries_;  // position -> hits
  uint32_t memberCount_ = 0;              // valid after Recount in counting mode
  bool counted_ = false;
};

}  // namespace zuv
