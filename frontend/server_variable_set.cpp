#include "frontend/server_variable_set.h"

#include <algorithm>

namespace zuv {

namespace {

// Room for the entries of a request's variables, taken at the first.
constexpr size_t kFirstRoom = 24;

}  // namespace

std::vector<ServerVariableSet::Entry>::const_iterator ServerVariableSet::Position(
    FourCharCode selector) const {
  return std::lower_bound(entries_.begin(), entries_.end(), selector,
                          [](const Entry& entry, FourCharCode key) { return entry.selector < key; });
}

ServerVariableSet::Entry& ServerVariableSet::EntryOf(FourCharCode selector) {
  if (next_ < entries_.size() && entries_[next_].selector == selector) {
    Entry& entry = entries_[next_++];
    entry.filled = true;
    return entry;
  }
  auto at = Position(selector);
  const size_t index = size_t(at - entries_.begin());
  if (at == entries_.end() || at->selector != selector) {
    if (entries_.capacity() == 0) entries_.reserve(kFirstRoom);
    entries_.insert(entries_.begin() + index, Entry{selector, ZUVString(), true});
  }
  Entry& entry = entries_[index];
  entry.filled = true;
  next_ = index + 1;
  return entry;
}

void ServerVariableSet::Set(FourCharCode selector, const ZUVString& text) { EntryOf(selector).text = text; }

// The answered reference holds only until entries are next inserted or removed, since either can
// move the stored texts.
ZUVString& ServerVariableSet::Assign(FourCharCode selector, TextPiece text) {
  ZUVString& stored = EntryOf(selector).text;
  stored.Assign(text);
  return stored;
}

void ServerVariableSet::Remove(FourCharCode selector) {
  auto at = Position(selector);
  if (at != entries_.end() && at->selector == selector) entries_.erase(at);
}

void ServerVariableSet::BeginRefill() {
  for (Entry& entry : entries_) entry.filled = false;
  next_ = 0;
}

void ServerVariableSet::EndRefill() {
  // Erasing keeps the remaining entries in order, so no new sort is needed.
  std::erase_if(entries_, [](const Entry& entry) { return !entry.filled; });
}

uint64_t ServerVariableSet::GetHeldBytes() const {
  uint64_t bytes = 0;
  for (const Entry& entry : entries_) bytes += entry.text.GetCapacity();
  return bytes;
}

bool ServerVariableSet::Contains(FourCharCode selector) const {
  auto at = Position(selector);
  return at != entries_.end() && at->selector == selector;
}

ZUVString ServerVariableSet::Lookup(FourCharCode selector) const {
  auto at = Position(selector);
  if (at != entries_.end() && at->selector == selector) return at->text;
  return ZUVString();
}

}  // namespace zuv
