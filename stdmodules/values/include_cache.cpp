#include "include_cache.h"

#include <memory>
#include <mutex>
#include <new>

namespace zuvstd {
namespace {

// Owns every thread's cache, so that unloading the module frees them; a
// thread only holds a plain pointer (no destructor runs at its exit).
class CacheOwner {
 public:
  IncludeCache* Make() {
    std::lock_guard<std::mutex> hold(lock_);
    if (caches_.size() >= IncludeCache::kMaxCaches) return nullptr;
    caches_.push_back(std::make_unique<IncludeCache>());
    return caches_.back().get();
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<IncludeCache>> caches_;
};

bool Equal(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// a is more than seconds before b.
bool LongBefore(const struct timespec& a, const struct timespec& b, time_t seconds) {
  if (b.tv_sec - seconds != a.tv_sec) return a.tv_sec < b.tv_sec - seconds;
  return a.tv_nsec < b.tv_nsec;
}

}  // namespace

IncludeCache* IncludeCache::ForThisThread() {
  thread_local IncludeCache* cache = nullptr;
  thread_local bool made = false;
  if (!made) {
    made = true;
    static CacheOwner owner;
    try {
      cache = owner.Make();
    } catch (const std::bad_alloc&) {
      cache = nullptr;
    }
  }
  return cache;
}

bool IncludeCache::SameFile(const Entry& entry, const struct stat& facts) {
  return entry.device == facts.st_dev && entry.inode == facts.st_ino && entry.size == facts.st_size &&
         Equal(entry.modified, facts.st_mtim) && Equal(entry.changed, facts.st_ctim);
}

const std::string* IncludeCache::Find(std::string_view path, const struct stat& facts) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.path != path) continue;
    if (!SameFile(entry, facts)) {
      Forget(i);
      return nullptr;
    }
    entry.lastUse = ++uses_;
    return &entry.text;
  }
  return nullptr;
}

void IncludeCache::Forget(size_t index) {
  bytes_ -= entries_[index].text.size();
  entries_.erase(entries_.begin() + index);
}

void IncludeCache::Store(std::string_view path, const struct stat& facts, const struct timespec& readStart,
                         std::string_view text) {
  // The change time is the one a change always sets (the modification time
  // can be set at will).
  if (text.size() > kMaxText || !LongBefore(facts.st_ctim, readStart, kSettleSeconds)) return;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].path == path) {
      Forget(i);
      break;
    }
  }
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || bytes_ + text.size() > kMaxBytes)) {
    size_t oldest = 0;
    for (size_t i = 1; i < entries_.size(); ++i) {
      if (entries_[i].lastUse < entries_[oldest].lastUse) oldest = i;
    }
    Forget(oldest);
  }
  try {
    entries_.push_back(Entry{std::string(path), facts.st_dev, facts.st_ino, facts.st_size, facts.st_mtim,
                             facts.st_ctim, std::string(text), ++uses_});
    bytes_ += text.size();
  } catch (const std::bad_alloc&) {
    // Nothing is kept.
  }
}

}  // namespace zuvstd
