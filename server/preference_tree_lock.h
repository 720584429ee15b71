// PreferenceTreeLock: the one reader-writer lock of a preferences tree,
// shared by all its elements and values. Readers hold it shared, changes
// hold it exclusively; it is never held across a call into another
// element's public operation. Every exclusive hold counts as a change in one
// process-wide generation (bumped before the lock is let go), so a reader
// may keep what it read for as long as the generation stays the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

namespace zuv {

class PreferenceTreeLock {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() {
    NoteChange();
    mutex_.unlock();
  }
  void lock_shared() { mutex_.lock_shared(); }
  bool try_lock_shared() { return mutex_.try_lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(); }

  // The count of changes to any preferences tree so far.
  static uint64_t Generation() { return generation_.load(std::memory_order_acquire); }
  // Counts a change made without the lock (an element made or destroyed).
  static void NoteChange() { generation_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::shared_mutex mutex_;
  static inline std::atomic<uint64_t> generation_{0};
};

}  // namespace zuv
