/*
 * Stores and finds the texts shared by a page's modules by binary search over a vector ordered by
 * name hash; Set and Find both start from the position LowerBound answers.
 */
#include "frontend/page_variables.h"

#include <algorithm>
#include <cstddef>

namespace zuv {

size_t PageVariables::LowerBound(uint32_t hash) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), hash,
                             [](const Entry& entry, uint32_t key) { return entry.name.GetHash() < key; });
  return size_t(at - entries_.begin());
}

void PageVariables::Set(const ZUVString& name, const ZUVString& text) {
  HashedName key(name, true);
  const size_t at = LowerBound(key.GetHash());
  if (at < entries_.size() && entries_[at].name == key) {
    entries_[at].text = text;
    return;
  }
  // Inserting at the lower bound keeps the hash order; an entry appended at the end could be
  // missed by later searches.
  entries_.insert(entries_.begin() + std::ptrdiff_t(at), Entry{key, text});
}

bool PageVariables::Find(TextPiece name, ZUVString* text) const {
  const uint32_t hash = HashedName::Hash(name, true);
  const size_t at = LowerBound(hash);
  if (at < entries_.size() && entries_[at].name.GetHash() == hash) {
    *text = entries_[at].text;
    return true;
  }
  text->Clear();
  return false;
}

}  // namespace zuv
