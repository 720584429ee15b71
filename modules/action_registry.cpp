/*
 * Turns action names into keys and records which module owns each key. Registering and
 * unregistering build the key with MakeActionKey, while FindActionOwner takes a finished key, such
 * as one ActionKeyOfPath cuts from a request path. All three search entries_ by key hash through
 * LowerBound, which takes no lock itself and must be called with lock_ held.
 */
#include "modules/action_registry.h"

#include <algorithm>

#include "support/text_codecs.h"

namespace zuv {

ZUVString MakeActionKey(const ZUVString& actionName) {
  ZUVString key;
  // Room for the 10-character suffix and a little growth from encoding.
  key.Reserve(actionName.GetLength() + 16);
  for (uint32_t i = 0; i < actionName.GetLength(); ++i) {
    char c = actionName.GetChar(i);
    if (c == '\t' || c == '\r' || c == '\n' || c == ' ') continue;
    key.Append(c == ',' || c == '.' ? '_' : c);
  }
  URLEncode(&key, false);
  key.Append(kActionKeySuffix);
  return key;
}

ZUVString ActionKeyOfPath(const ZUVString& requestPath) {
  // i is one past the character tested, so the unsigned counter can end at 0. In "/a/b" the slash
  // at index 2 matches with i = 3, giving "b"; a path without "/" comes back whole.
  for (uint32_t i = requestPath.GetLength(); i > 0; --i) {
    if (requestPath.GetChar(i - 1) == '/') return requestPath.Substring(i);
  }
  return requestPath;
}

size_t ActionRegistry::LowerBound(uint32_t hash) const {
  auto position = std::lower_bound(entries_.begin(), entries_.end(), hash,
                                    [](const Entry& e, uint32_t h) { return e.key.GetHash() < h; });
  return size_t(position - entries_.begin());
}

ZUVString ActionRegistry::RegisterAction(ZUVModule* module, const ZUVString& actionName) {
  HashedName key(MakeActionKey(actionName), true);
  std::lock_guard<std::mutex> hold(lock_);
  size_t index = LowerBound(key.GetHash());
  // LowerBound compares hashes only, so the key itself must match too.
  if (index == entries_.size() || entries_[index].key != key) {
    // Inserting at the lower bound keeps the hashes ascending, as the binary search requires.
    entries_.insert(entries_.begin() + ptrdiff_t(index), Entry{key, module});
  }
  return key.GetText();
}

bool ActionRegistry::UnregisterAction(ZUVModule* module, const ZUVString& actionName) {
  HashedName key(MakeActionKey(actionName), true);
  std::lock_guard<std::mutex> hold(lock_);
  size_t index = LowerBound(key.GetHash());
  if (index == entries_.size() || entries_[index].key != key) return false;
  // A key of another owner stays where it is.
  if (entries_[index].owner != module) return false;
  entries_.erase(entries_.begin() + ptrdiff_t(index));
  return true;
}

void ActionRegistry::RemoveModuleActions(ZUVModule* module) {
  std::lock_guard<std::mutex> hold(lock_);
  // Entries are ordered by hash, not owner, so this scans them all; the rest keep their order.
  std::erase_if(entries_, [module](const Entry& e) { return e.owner == module; });
}

ZUVModule* ActionRegistry::FindActionOwner(const ZUVString& actionKey) const {
  HashedName key(actionKey, true);
  std::lock_guard<std::mutex> hold(lock_);
  size_t index = LowerBound(key.GetHash());
  if (index == entries_.size() || entries_[index].key != key) return nullptr;
  return entries_[index].owner;
}

uint32_t ActionRegistry::GetCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return uint32_t(entries_.size());
}

}  // namespace zuv
