// ModuleSection: the `modules` element of the preferences: the switch that
// disables every module, and per module library one `module` child
// (attribute filename="...") with its `enable` and `load` settings. Read by
// the module manager on any thread; changed by the administration pages.
#pragma once

#include <memory>

#include "server/preference_element.h"

namespace zuv {

class ModuleSection : public PreferenceElement {
 public:
  explicit ModuleSection(std::shared_ptr<PreferenceTreeLock> lock);

  bool GetDisableAllModules() const;
  void SetDisableAllModules(bool value);

  // The `module` child of that library file name, created if missing.
  PreferenceElementPtr FindModuleEntry(const ZUVString& libraryFileName);
  // `enable` and `load` of the entry, default true; creates nothing.
  bool GetModuleEnable(const ZUVString& libraryFileName) const;
  void SetModuleEnable(const ZUVString& libraryFileName, bool value);
  bool GetModuleLoad(const ZUVString& libraryFileName) const;
  void SetModuleLoad(const ZUVString& libraryFileName, bool value);

  // The attribute text of an entry: filename="<file name>".
  static ZUVString ModuleEntryAttributes(const ZUVString& libraryFileName);
};

using ModuleSectionPtr = std::shared_ptr<ModuleSection>;

}  // namespace zuv
