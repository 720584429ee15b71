// NameValueList: the query variables and form variables of one request, as
// (name, text) entries in order of arrival. Names ignore letter case; a name
// may occur several times. Used by one request thread at a time (a lookup
// keeps the hash of the name it was asked for last).
#pragma once

#include <cstdint>
#include <vector>

#include "core/hashed_name.h"
#include "core/zuv_string.h"

namespace zuv {

class NameValueList {
 public:
  NameValueList() = default;

  // Appends the entry; the name is hashed to ignore letter case.
  void Append(const ZUVString& name, const ZUVString& text);
  // REQUIRES: name was built to ignore letter case.
  void Append(const HashedName& name, const ZUVString& text);
  void Clear();

  uint32_t GetCount() const { return uint32_t(names_.size()); }
  bool IsEmpty() const { return names_.empty(); }
  // The empty name or text for an index at or beyond the count.
  const HashedName& GetName(uint32_t index) const;
  const ZUVString& GetText(uint32_t index) const;

  // The text of the occurrence-th (0-based) entry called name (letter case
  // ignored); false and the empty text when there are fewer.
  bool Find(TextPiece name, uint32_t occurrence, ZUVString* text) const;
  // The same without a copy: the entry's text, valid until the list
  // changes, or null when there are fewer.
  const ZUVString* FindText(TextPiece name, uint32_t occurrence) const;
  // The same, answering the empty text when absent.
  ZUVString Lookup(TextPiece name, uint32_t occurrence = 0) const;
  // How many entries are called name.
  uint32_t CountOf(TextPiece name) const;

 private:
  // HashedName::Hash(name, true). A page asks for the same few names again
  // and again: the hash of the name asked for last is kept with a copy of
  // its bytes (a short name only).
  uint32_t HashOf(TextPiece name) const;

  std::vector<HashedName> names_;
  std::vector<ZUVString> texts_;
  static constexpr uint32_t kKeptNameBytes = 32;
  mutable char keptName_[kKeptNameBytes] = {};
  mutable uint32_t keptLength_ = kKeptNameBytes + 1;  // none kept yet
  mutable uint32_t keptHash_ = 0;
};

}  // namespace zuv
