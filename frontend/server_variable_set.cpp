#include "frontend/server_variable_set.h"

#include <algorithm>

namespace zuv {

std::vector<ServerVariableSet::Entry>::const_iterator ServerVariableSet::Position(
    FourCharCode selector) const {
  return std::lower_bound(entries_.begin(), entries_.end(), selector,
                          [](const Entry& entry, FourCharCode key) { return entry.first < key; });
}

void ServerVariableSet::Set(FourCharCode selector, const ZUVString& text) {
  auto at = Position(selector);
  if (at != entries_.end() && at->first == selector) {
    entries_[size_t(at - entries_.begin())].second = text;
    return;
  }
  entries_.insert(at, Entry(selector, text));
}

void ServerVariableSet::Remove(FourCharCode selector) {
  auto at = Position(selector);
  if (at != entries_.end() && at->first == selector) entries_.erase(at);
}

bool ServerVariableSet::Contains(FourCharCode selector) const {
  auto at = Position(selector);
  return at != entries_.end() && at->first == selector;
}

ZUVString ServerVariableSet::Lookup(FourCharCode selector) const {
  auto at = Position(selector);
  if (at != entries_.end() && at->first == selector) return at->second;
  return ZUVString();
}

}  // namespace zuv
