/*
 * Stores entries in two parallel vectors, where one index gives both the name and its text.
 * Lookups by name hash the name once, then scan in order of arrival and compare hashes only.
 * FindText does that scan for Find, and Find for Lookup.
 */
#include "frontend/name_value_list.h"

#include <cstring>

namespace zuv {

namespace {

const HashedName& EmptyName() {
  // Static, because GetName returns a reference that must outlive the call.
  static const HashedName empty(ZUVString(), true);
  return empty;
}

const ZUVString& EmptyText() {
  static const ZUVString empty;
  return empty;
}

}  // namespace

void NameValueList::Append(const ZUVString& name, const ZUVString& text) {
  Append(HashedName(name, true), text);
}

// Both vectors grow together, which keeps the indexes aligned. A name hashed with letter case
// would not be found, since lookups hash without it.
void NameValueList::Append(const HashedName& name, const ZUVString& text) {
  names_.push_back(name);
  texts_.push_back(text);
}

void NameValueList::Clear() {
  names_.clear();
  texts_.clear();
}

const HashedName& NameValueList::GetName(uint32_t index) const {
  return index < names_.size() ? names_[index] : EmptyName();
}

const ZUVString& NameValueList::GetText(uint32_t index) const {
  return index < texts_.size() ? texts_[index] : EmptyText();
}

uint32_t NameValueList::HashOf(TextPiece name) const {
  const uint32_t length = name.size();
  if (length == keptLength_ && (length == 0 || std::memcmp(name.data(), keptName_, length) == 0)) return keptHash_;
  const uint32_t hash = HashedName::Hash(name, true);
  // A longer name does not fit the buffer: it is hashed anew each time and leaves the kept name in
  // place.
  if (length <= kKeptNameBytes) {
    if (length > 0) std::memcpy(keptName_, name.data(), length);
    keptLength_ = length;
    keptHash_ = hash;
  }
  return hash;
}

const ZUVString* NameValueList::FindText(TextPiece name, uint32_t occurrence) const {
  if (names_.empty()) return nullptr;
  const uint32_t hash = HashOf(name);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].GetHash() != hash) continue;
    // Counts down over the matches: in a list of "a", "b", "A", occurrence 1 of "a" skips index 0
    // and answers index 2.
    if (occurrence == 0) return &texts_[i];
    --occurrence;
  }
  return nullptr;
}

bool NameValueList::Find(TextPiece name, uint32_t occurrence, ZUVString* text) const {
  const ZUVString* found = FindText(name, occurrence);
  if (found == nullptr) {
    text->Clear();
    return false;
  }
  *text = *found;
  return true;
}

ZUVString NameValueList::Lookup(TextPiece name, uint32_t occurrence) const {
  ZUVString text;
  // The result can be ignored, as Find leaves text empty when nothing matches.
  Find(name, occurrence, &text);
  return text;
}

uint32_t NameValueList::CountOf(TextPiece name) const {
  const uint32_t hash = HashOf(name);
  uint32_t count = 0;
  for (const HashedName& entry : names_) {
    if (entry.GetHash() == hash) ++count;
  }
  return count;
}

}  // namespace zuv
