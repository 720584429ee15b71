/*
 * Keeps table names and table descriptions with the steady-clock time they were stored, and
 * answers a lookup only while they are younger than the lifetime. A miss returns false and leaves
 * the caller's output as it was. Each public call holds the one mutex from start to end, so a
 * forget never falls in the middle of a store.
 */
#include "database/odbc_catalog_cache.h"

namespace zuv {

namespace {
// Descriptions kept at most; the oldest go first beyond it.
constexpr size_t kMaxDescriptions = 1024;
}  // namespace

void ODBCCatalogCache::SetLifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard<std::mutex> lock(mutex_);
  lifetime_ = lifetime;
  tablesKnown_ = false;
  descriptions_.clear();
}

// Takes no lock, so the caller must hold mutex_. The limit itself is already stale: with 2000 ms,
// an age of 1999 ms passes and 2000 ms does not.
bool ODBCCatalogCache::Fresh(Clock::time_point stored) const {
  return lifetime_.count() > 0 && Clock::now() - stored < lifetime_;
}

bool ODBCCatalogCache::GetTables(std::vector<ZUVString>* names) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tablesKnown_ || !Fresh(tablesStored_)) return false;
  *names = tables_;
  return true;
}

void ODBCCatalogCache::PutTables(const std::vector<ZUVString>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lifetime_.count() <= 0) return;
  tables_ = names;
  tablesKnown_ = true;
  tablesStored_ = Clock::now();
}

bool ODBCCatalogCache::GetTable(const ZUVString& name, ODBCTableDescription* description) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = descriptions_.find(name.ToStdString());
  if (found == descriptions_.end() || !Fresh(found->second.stored)) return false;
  *description = found->second.description;
  return true;
}

void ODBCCatalogCache::PutTable(const ZUVString& name, const ODBCTableDescription& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lifetime_.count() <= 0) return;
  if (descriptions_.size() >= kMaxDescriptions) {
    auto oldest = descriptions_.begin();
    // The map is ordered by name, not by age, so finding the oldest entry takes a full scan.
    for (auto it = descriptions_.begin(); it != descriptions_.end(); ++it) {
      if (it->second.stored < oldest->second.stored) oldest = it;
    }
    descriptions_.erase(oldest);
  }
  descriptions_[name.ToStdString()] = Entry{Clock::now(), description};
}

void ODBCCatalogCache::ForgetTable(const ZUVString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  descriptions_.erase(name.ToStdString());
  tablesKnown_ = false;
}

void ODBCCatalogCache::ForgetAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  descriptions_.clear();
  tablesKnown_ = false;
}

}  // namespace zuv
