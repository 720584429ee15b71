/*
 * Stores the server-wide module switches: one that disables all modules, and an `enable` and a
 * `load` value in an entry for each library file name. Reading a missing entry answers true and
 * creates nothing, while setting a value adds the entry.
 */
#include "server/module_section.h"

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

bool ModuleSection::GetDisableAllModules() const { return GetBoolean(kDisableAllModules, false); }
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
