// RegionList: the `regions` element of a domain, with a lookup table from
// region path (letter case ignored) to region. Lookups run on request
// threads from a copy each thread keeps of the table (under the table's
// shared lock for a table too large to copy); AddRegion, RemoveRegion and
// the rebuild take the lock exclusively and give the table a new version.
// The answer of every lookup that finds nothing is the root region "/".
#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "server/preference_element.h"
#include "server/region.h"

namespace zuv {

class RegionList : public PreferenceElement {
 public:
  explicit RegionList(std::shared_ptr<PreferenceTreeLock> lock);

  // Trims; puts "/" at both ends if missing; refuses (null) a path holding
  // "/../" or "//". An existing region (letter case ignored) is answered with
  // *created false; otherwise a new region with showUnprocessedTags "no" is
  // appended and *created is true. created may be null.
  RegionPtr AddRegion(const ZUVString& path, bool* created = nullptr);
  // AddRegion (newPath), then a deep copy of the existing region's contents.
  // Null when the existing region is missing or the new path is refused.
  RegionPtr DuplicateRegion(const ZUVString& existingPath, const ZUVString& newPath);
  // False when there is no such region. The root region "/" is never removed.
  bool RemoveRegion(const ZUVString& path);

  // Exact lookup (letter case ignored); the root region when there is none.
  RegionPtr FindRegionByPath(const ZUVString& path) const;
  // The region with the longest path that is a prefix of urlPath (letter case
  // ignored), the root excluded; the root region when none matches.
  RegionPtr FindRegionForPath(const ZUVString& urlPath) const;
  // The region "/". Never null.
  RegionPtr GetRootRegion() const;
  // Every region path ("\" turned into "/"), sorted by byte value, no duplicates.
  std::vector<ZUVString> ListRegionPaths() const;

  // Rebuilds the table from the `region` children (first of equal paths wins)
  // and makes the root region if it is missing.
  void RebuildRegionTable();
  void Loaded() override { RebuildRegionTable(); }

 protected:
  PreferenceElementPtr MakeChild(const ZUVString& name, const ZUVString& attributes) override;

 private:
  struct Entry {
    uint32_t hash;   // of the path, lower-cased
    ZUVString path;  // as in the attribute
    RegionPtr region;
  };
  struct ThreadCopy;
  RegionPtr LookUpLocked(uint32_t hash) const;  // REQUIRES: tableLock_ held
  RegionPtr FindRegionForPathLocked(const ZUVString& urlPath) const;
  // This thread's copy of the table, made now if it has none of the
  // current version; null when the table is too large to copy.
  const ThreadCopy* CopyOfThread() const;

  mutable std::shared_mutex tableLock_;
  std::vector<Entry> table_;  // sorted by hash
  RegionPtr root_;
  std::atomic<uint64_t> tableVersion_;  // changed with the table
  std::recursive_mutex changeLock_;  // serialises AddRegion, RemoveRegion and the rebuild
};

using RegionListPtr = std::shared_ptr<RegionList>;

}  // namespace zuv
