// Helpers for the per-thread copies of a lookup table that request threads
// read at every request (the domains' host table, a domain's region table).
// A copy is known by the table's version: a number that no table had before,
// taken anew by every change of the table. Its pointers are thread proxies:
// shared pointers to the same element whose count only the copying thread
// changes, so that threads that all hand out the same element do not all
// write one count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zuv {

// A version number no table had before (never 0).
inline uint64_t NewTableVersion() {
  static std::atomic<uint64_t> versions{0};
  return versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A pointer to what shared points to (null for null), counted in a block of
// its own that holds one reference to it.
template <typename T>
std::shared_ptr<T> ThreadProxy(const std::shared_ptr<T>& shared) {
  if (!shared) return nullptr;
  auto holder = std::make_shared<std::shared_ptr<T>>(shared);
  return std::shared_ptr<T>(holder, holder->get());
}

// Tables up to this many entries are copied; larger ones are read under
// their lock as they stand.
constexpr size_t kMaxThreadTableEntries = 64;
// The copies a thread keeps of each kind of table (the one read longest ago
// is replaced first).
constexpr size_t kThreadTableCopies = 4;

// The calling thread's copy of the table at list (Copy: a struct with the
// members list and version and the copied entries). A copy of the table's
// current version is answered as kept; otherwise fill(&copy) makes one under
// the table's shared lock, in the place of the thread's older copy of the
// same table (whose holdings go at once) or of the copy read longest ago.
// fill answers false for a table too large to copy: then null, and null
// again without the lock until the table changes.
template <typename Copy, typename Fill>
const Copy* ThreadTableCopy(const void* list, const std::atomic<uint64_t>& version,
                            std::shared_mutex& lock, Fill fill) {
  struct Copies {
    Copy copies[kThreadTableCopies];
    bool copied[kThreadTableCopies] = {};  // false: the table was too large
    size_t next = 0;
  };
  // On the heap: the thread's own block of a loaded library is small.
  thread_local std::unique_ptr<Copies> kept;
  if (kept == nullptr) kept = std::make_unique<Copies>();
  const uint64_t wanted = version.load(std::memory_order_acquire);
  size_t slot = kThreadTableCopies;
  for (size_t i = 0; i < kThreadTableCopies; ++i) {
    const Copy& copy = kept->copies[i];
    if (copy.list != list) continue;
    if (copy.version == wanted) return kept->copied[i] ? &copy : nullptr;
    slot = i;
  }
  std::shared_lock<std::shared_mutex> hold(lock);
  if (slot == kThreadTableCopies) {
    slot = kept->next;
    kept->next = (kept->next + 1) % kThreadTableCopies;
  }
  Copy& copy = kept->copies[slot];
  copy = Copy();
  kept->copied[slot] = fill(&copy);
  if (!kept->copied[slot]) copy = Copy();
  copy.list = list;
  copy.version = version.load(std::memory_order_relaxed);  // the table's, under its lock
  return kept->copied[slot] ? &copy : nullptr;
}

}  // namespace zuv
