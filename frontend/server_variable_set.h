// ServerVariableSet: the server variables of one request, each a text under
// a four-character selector (memory order: the bytes spell the letters).
// Kept sorted by selector for binary search. A set kept from an earlier
// request can be refilled: its texts take the new bytes in the room they
// have. One request thread at a time.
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
  // The same with a copy of the bytes, made in the room of the text that
  // was stored under selector; answers the stored text.
  ZUVString& Assign(FourCharCode selector, TextPiece text);
  void Remove(FourCharCode selector);
  void Clear() { entries_.clear(); }

  // Refilling: after BeginRefill, EndRefill removes every entry that was
  // neither set nor assigned in between.
  void BeginRefill();
  void EndRefill();
  // The bytes of room the texts hold in all.
  uint64_t GetHeldBytes() const;

  bool Contains(FourCharCode selector) const;
  // The text of selector; the empty text when it is absent.
  ZUVString Lookup(FourCharCode selector) const;

  uint32_t GetCount() const { return uint32_t(entries_.size()); }
  // Entries in ascending selector order. REQUIRES: index < GetCount().
  FourCharCode GetSelector(uint32_t index) const { return entries_[index].selector; }
  const ZUVString& GetText(uint32_t index) const { return entries_[index].text; }

 private:
  struct Entry {
    FourCharCode selector;
    ZUVString text;
    bool filled;  // set or assigned since BeginRefill
  };
  std::vector<Entry>::const_iterator Position(FourCharCode selector) const;
  // The entry of selector, made (with the empty text) if there is none.
  Entry& EntryOf(FourCharCode selector);

  std::vector<Entry> entries_;
  // Where the entry after the one EntryOf found last stands: a refill
  // assigns in the order of the fill before, so that is the first guess.
  size_t next_ = 0;
};

}  // namespace zuv
