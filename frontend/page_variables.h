// PageVariables: the named texts that the modules of one page share while
// the page is processed. Names ignore letter case; entries are kept in the
// order of the names' hash values, so an index walks them in hash order.
// Belongs to one page context and its thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/hashed_name.h"
#include "core/zuv_string.h"

namespace zuv {

class PageVariables {
 public:
  PageVariables() = default;

  // Replaces the text of name, or inserts the entry at its place.
  void Set(const ZUVString& name, const ZUVString& text);
  // False and the empty text when name is absent.
  bool Find(TextPiece name, ZUVString* text) const;

  uint32_t GetCount() const { return uint32_t(entries_.size()); }
  // REQUIRES: index < GetCount().
  const HashedName& GetName(uint32_t index) const { return entries_[index].name; }
  const ZUVString& GetText(uint32_t index) const { return entries_[index].text; }

 private:
  struct Entry {
    HashedName name;
    ZUVString text;
  };
  size_t LowerBound(uint32_t hash) const;

  std::vector<Entry> entries_;  // sorted by name hash
};

}  // namespace zuv
