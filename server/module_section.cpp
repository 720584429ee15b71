#include "server/module_section.h"

#include "server/preference_tree_lock.h"

namespace zuv {
namespace {

constexpr const char* kDisableAllModules = "disableAllModules";
constexpr const char* kModule = "module";
// Not the same key as the `enabled` that Domain uses in its own module entries.
constexpr const char* kEnable = "enable";
constexpr const char* kLoad = "load";

}  // namespace

ModuleSection::ModuleSection(std::shared_ptr<PreferenceTreeLock> lock)
    : PreferenceElement("modules", ZUVString(), std::move(lock)) {}

// Every request asks: each thread keeps the answer until the preferences
// change (reading the tree would count its shared text at every request).
bool ModuleSection::GetDisableAllModules() const {
  thread_local const ModuleSection* section = nullptr;
  thread_local uint64_t generation = 0;
  thread_local bool disabled = false;
  const uint64_t now = PreferenceTreeLock::Generation();
  if (section != this || generation != now) {
    // Read after the generation: a change in between leaves a newer answer
    // under an older generation, which the next call reads again.
    disabled = GetBoolean(kDisableAllModules, false);
    section = this;
    generation = now;
  }
  return disabled;
}
void ModuleSection::SetDisableAllModules(bool value) { SetBoolean(kDisableAllModules, value); }

ZUVString ModuleSection::ModuleEntryAttributes(const ZUVString& libraryFileName) {
  // Getters and setters both find an entry by this text, so they must keep building it in one
  // place.
  return ZUVString(" filename=\"") + libraryFileName + "\"";
}

PreferenceElementPtr ModuleSection::FindModuleEntry(const ZUVString& libraryFileName) {
  return FindOrAddChild(kModule, ModuleEntryAttributes(libraryFileName));
}

bool ModuleSection::GetModuleEnable(const ZUVString& libraryFileName) const {
  PreferenceElementPtr entry = FindChild(kModule, ModuleEntryAttributes(libraryFileName));
  return entry ? entry->GetBoolean(kEnable, true) : true;
}

void ModuleSection::SetModuleEnable(const ZUVString& libraryFileName, bool value) {
  FindModuleEntry(libraryFileName)->SetBoolean(kEnable, value);
}

bool ModuleSection::GetModuleLoad(const ZUVString& libraryFileName) const {
  PreferenceElementPtr entry = FindChild(kModule, ModuleEntryAttributes(libraryFileName));
  return entry ? entry->GetBoolean(kLoad, true) : true;
}

void ModuleSection::SetModuleLoad(const ZUVString& libraryFileName, bool value) {
  // An entry first made here holds no `enable` value, so GetModuleEnable still answers true for
  // it.
  FindModuleEntry(libraryFileName)->SetBoolean(kLoad, value);
}

}  // namespace zuv
