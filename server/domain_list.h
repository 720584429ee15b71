// DomainList: the `domains` element, with the name table (domain name →
// domain) and the host table (each host of a domain's validDomains →
// domain), both letter case ignored. Lookups run on request threads under the
// tables' shared lock (FindDomainForHost from a copy each thread keeps of
// the host table, unless it is too large to copy); creation, removal and the
// rebuild take the lock exclusively and give the tables a new version. Every
// lookup that finds nothing answers the default domain.
#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "server/domain.h"
#include "server/preference_element.h"

namespace zuv {

class DomainList : public PreferenceElement {
 public:
  DomainList(const PreferencesRoot* root, std::shared_ptr<PreferenceTreeLock> lock);

  // Host table entry for hostName (a port, if any, is part of the name);
  // the default domain when there is none. Never null.
  DomainPtr FindDomainForHost(const ZUVString& hostName) const;
  // Name table entry; the default domain when there is none. Never null.
  DomainPtr FindDomainByName(const ZUVString& name) const;
  // The domain "Default Domain". Never null.
  DomainPtr GetDefaultDomain() const;
  // Null when there is no domain of that name (no default fallback).
  DomainPtr FindDomainByNameExactly(const ZUVString& name) const;

  // Trims the name; null when a domain of that name exists (or the name is
  // empty or holds a double quote, CR, LF or NUL). Otherwise makes the domain
  // with its regions list and root region, validDomains "*" for the default
  // domain and the name otherwise, rebuilds the tables and, when userName is
  // not empty, sets domainUsername and domainPassword. created may be null.
  DomainPtr CreateDomain(const ZUVString& name, const ZUVString& userName,
                         const ZUVString& password, bool* created = nullptr);
  // A new domain with a deep copy of the existing one's contents, then its
  // validDomains set to the new name. Null when the existing domain is
  // missing or the new one cannot be created.
  DomainPtr DuplicateDomain(const ZUVString& existingName, const ZUVString& newName);
  // Removes the domain and rebuilds the tables; false when there is none.
  // The default domain is never removed (false).
  bool RemoveDomain(const ZUVString& name);
  // Every domain name, sorted by byte value, no duplicates.
  std::vector<ZUVString> ListDomainNames() const;

  // Rebuilds both tables from the `domain` children in order; the first
  // domain claiming a name or host keeps it. Makes the default domain if it
  // is missing.
  void RebuildDomainTables();
  void Loaded() override { RebuildDomainTables(); }
  // A `domain` named in a file is made through CreateDomain.
  PreferenceElementPtr AddChildForLoading(const ZUVString& name, const ZUVString& attributes) override;

  // The attribute text of a domain element: name="<name>".
  static ZUVString DomainAttributes(const ZUVString& name);

 protected:
  PreferenceElementPtr MakeChild(const ZUVString& name, const ZUVString& attributes) override;

 private:
  struct Entry {
    uint32_t hash;
    DomainPtr domain;
  };
  struct ThreadCopy;
  static DomainPtr LookUp(const std::vector<Entry>& table, uint32_t hash);
  // This thread's copy of the host table, made now if it has none of the
  // current version; null when the table is too large to copy.
  const ThreadCopy* CopyOfThread() const;
  DomainPtr CreateDomainLocked(const ZUVString& name, const ZUVString& userName,
                               const ZUVString& password, bool* created);  // REQUIRES: changeLock_

  const PreferencesRoot* root_;
  mutable std::shared_mutex tableLock_;
  std::vector<Entry> names_;  // sorted by hash
  std::vector<Entry> hosts_;  // sorted by hash
  DomainPtr default_;
  std::atomic<uint64_t> tableVersion_;  // changed with the tables
  std::recursive_mutex changeLock_;  // serialises create / duplicate / remove
};

using DomainListPtr = std::shared_ptr<DomainList>;

}  // namespace zuv
