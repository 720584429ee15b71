// KeptModuleSwitches: the module switches (`enabled` of a domain's or a
// region's module entry) that a thread looked up, kept until the preferences
// change (PreferenceTreeLock's generation), so that the modules' switches of
// a request cost no lock. Per thread; a few entries, the one looked up
// longest ago replaced first.
#pragma once

#include "core/zuv_string.h"

namespace zuv {

class PreferenceElement;

class KeptModuleSwitches {
 public:
  using Lookup = bool (*)(const PreferenceElement& owner, const ZUVString& libraryFileName);

  // lookup(owner, libraryFileName), or what it answered before on this
  // thread when nothing in the preferences changed since.
  static bool IsEnabled(const PreferenceElement& owner, const ZUVString& libraryFileName, Lookup lookup);
};

}  // namespace zuv
