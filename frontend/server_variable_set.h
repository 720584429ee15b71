// ServerVariableSet: the server variables of one request, each a text under
// a four-character selector (memory order: the bytes spell the letters).
// Kept sorted by selector for binary search. One request thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

class ServerVariableSet {
 public:
  ServerVariableSet() = default;

  // Stores text under selector, replacing an earlier text.
  void Set(FourCharCode selector, const ZUVString& text);
  void Remove(FourCharCode selector);
  void Clear() { entries_.clear(); }

  bool Contains(FourCharCode selector) const;
  // The text of selector; the empty text when it is absent.
  ZUVString Lookup(FourCharCode selector) const;

  uint32_t GetCount() const { return uint32_t(entries_.size()); }
  // Entries in ascending selector order. REQUIRES: index < GetCount().
  FourCharCode GetSelector(uint32_t index) const { return entries_[index].first; }
  const ZUVString& GetText(uint32_t index) const { return entries_[index].second; }

 private:
  using Entry = std::pair<FourCharCode, ZUVString>;
  std::vector<Entry>::const_iterator Position(FourCharCode selector) const;

  std::vector<Entry> entries_;
};

}  // namespace zuv
