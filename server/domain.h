// Domain: a virtual host (a `domain` element, attribute name="..."): a named
// set of host names with its own administrator credentials, module switches
// and region list. Request threads read it; the administration pages change
// it. Thread-safe through the tree lock and the region table's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "server/preference_element.h"
#include "server/region.h"
#include "server/region_list.h"

namespace zuv {

class PreferencesRoot;

// The name of the domain that answers every host listed nowhere.
constexpr const char* kDefaultDomainName = "Default Domain";

class Domain : public PreferenceElement {
 public:
  // root gives the credential fallbacks and the cipher key; it outlives the
  // domain (it owns the tree).
  Domain(const ZUVString& attributes, const PreferencesRoot* root,
         std::shared_ptr<PreferenceTreeLock> lock);

  // The name attribute.
  ZUVString GetName() const;
  bool IsDefaultDomain() const;

  // Host names separated by single spaces; "*" for the default domain.
  ZUVString GetValidDomains() const;
  // Stores NormalizeValidDomains (hosts). The caller rebuilds the domain
  // tables (DomainList::RebuildDomainTables) when the change should count.
  void SetValidDomains(const ZUVString& hosts);
  // Tabs, CRs and LFs become spaces; spaces and CRs trimmed; runs of spaces
  // reduced to one.
  static ZUVString NormalizeValidDomains(const ZUVString& hosts);

  // Fall back to the server's adminUsername / adminPassword when the domain
  // has no value of its own or its password cannot be decrypted.
  ZUVString GetDomainUsername() const;
  void SetDomainUsername(const ZUVString& name);
  ZUVString GetDomainPassword() const;
  // Stored encrypted; the empty password is stored as the empty text.
  void SetDomainPassword(const ZUVString& password);

  // The `module` child of that library file name, created if missing; its
  // `enabled` (default true) switches the module off for the whole domain.
  PreferenceElementPtr FindModuleEntry(const ZUVString& libraryFileName);
  // The entry's `enabled`; creates nothing.
  bool IsModuleEnabled(const ZUVString& libraryFileName) const;
  void SetModuleEnabled(const ZUVString& libraryFileName, bool enabled);

  // The `regions` child, made if missing. Never null.
  RegionListPtr GetRegionList();
  RegionPtr GetRootRegion();
  // The region list's FindRegionForPath. Each thread keeps the region list
  // it found until the preferences change (PreferenceTreeLock's generation).
  RegionPtr FindRegionForPath(const ZUVString& urlPath);
  RegionPtr FindRegionByPath(const ZUVString& path);

 protected:
  PreferenceElementPtr MakeChild(const ZUVString& name, const ZUVString& attributes) override;

 private:
  // GetRegionList, or the one this thread found since the last change.
  RegionList& KnownRegionList();

  const PreferencesRoot* root_;
};

using DomainPtr = std::shared_ptr<Domain>;

}  // namespace zuv
