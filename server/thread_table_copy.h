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

}  // namespace zuv
