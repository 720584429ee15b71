// include_cache.h: the texts of files included lately, kept for each request
// thread, so that including an unchanged file costs a stat instead of
// opening and reading it again.
//
// A kept text is used only while the file at the same path shows the
// identity it had when it was read (device, inode, size,
// modification and change time), and only when that read came well after
// the file's last change: a change within the time granularity of the file
// system could leave the times as they were, so a text read so soon after a
// change is never kept. Every change of a file sets its change time to the
// time of the change, which therefore differs from the kept one. A text
// served from the cache is thus exactly the bytes a read would give now.
//
// Threads: each thread has a cache of its own (no locks); the caches belong
// to the module and are freed when it is unloaded. Bounded: a few small
// files per thread, a bounded number of threads.
#ifndef ZUV_STDMODULES_VALUES_INCLUDE_CACHE_H
#define ZUV_STDMODULES_VALUES_INCLUDE_CACHE_H

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuvstd {

class IncludeCache {
 public:
  // The bounds: texts per thread, the largest text kept, the bytes of all
  // texts of a thread, and the threads with a cache.
  static constexpr size_t kMaxEntries = 16;
  static constexpr size_t kMaxText = 64 * 1024;
  static constexpr size_t kMaxBytes = 256 * 1024;
  static constexpr size_t kMaxCaches = 256;
  // A text of a file changed less than this long before it was read is not
  // kept: more than the time granularity of any file system's change times
  // (a second or two), with room for a clock a little apart from a file
  // server's.
  static constexpr time_t kSettleSeconds = 3;

  IncludeCache() = default;
  IncludeCache(const IncludeCache&) = delete;
  IncludeCache& operator=(const IncludeCache&) = delete;

  // The calling thread's cache; null when none can be had (memory, or too
  // many threads have one).
  static IncludeCache* ForThisThread();

  // The text kept for path when facts, the stat of the file at path now,
  // show the file as it was when it was read; null otherwise. The
  // pointer is valid until the next Store.
  const std::string* Find(std::string_view path, const struct stat& facts);

  // Keeps text, made from all the bytes of the file at path whose fstat
  // gave facts; readStart is the wall-clock time taken before that fstat.
  // A large text, or one of a file changed shortly before readStart, is not
  // kept. Never throws: without memory, nothing is kept.
  void Store(std::string_view path, const struct stat& facts, const struct timespec& readStart,
             std::string_view text);

 private:
  struct Entry {
    std::string path;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified, changed;
    std::string text;
    uint64_t lastUse;
  };

  static bool SameFile(const Entry& entry, const struct stat& facts);
  void Forget(size_t index);

  std::vector<Entry> entries_;
  size_t bytes_ = 0;
  uint64_t uses_ = 0;
};

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_VALUES_INCLUDE_CACHE_H
