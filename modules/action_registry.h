// ActionRegistry: action key (the last segment of an action URL, ending in
// ".zuvmodule", letter case ignored) -> the one module that owns it; the
// first module to register a key keeps it. Safe on any thread. Owned by the
// module manager.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/hashed_name.h"
#include "core/zuv_string.h"

namespace zuv {

class ZUVModule;

// The suffix every action key ends with.
inline constexpr const char* kActionKeySuffix = ".zuvmodule";

// Tabs, CRs, LFs and spaces removed, commas and full stops made "_",
// URL-encoded (separators kept), ".zuvmodule" appended:
// "Save Order.v2" -> "SaveOrder_v2.zuvmodule".
ZUVString MakeActionKey(const ZUVString& actionName);
// The action key a request path addresses: its last segment.
ZUVString ActionKeyOfPath(const ZUVString& requestPath);

class ActionRegistry {
 public:
  ActionRegistry() = default;
  ActionRegistry(const ActionRegistry&) = delete;
  ActionRegistry& operator=(const ActionRegistry&) = delete;

  // Registers the key of actionName for module unless another owner has it;
  // answers the key either way.
  ZUVString RegisterAction(ZUVModule* module, const ZUVString& actionName);
  // True when the key was removed from module; a key of another owner stays.
  bool UnregisterAction(ZUVModule* module, const ZUVString& actionName);
  void RemoveModuleActions(ZUVModule* module);
  // The owner of the key, or null.
  ZUVModule* FindActionOwner(const ZUVString& actionKey) const;
  uint32_t GetCount() const;

 private:
  struct Entry {
    HashedName key;
    ZUVModule* owner;
  };
  // Index of the first entry whose hash is not below hash.
  size_t LowerBound(uint32_t hash) const;

  mutable std::mutex lock_;
  std::vector<Entry> entries_;  // ascending by key hash
};

}  // namespace zuv
