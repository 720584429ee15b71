// PageCache: the bytes of recently served page files, so that a request for
// an unchanged page costs one stat instead of an open, a lock, a read and a
// close. An entry serves only while the file's device, inode, size and
// modification and status-change times are the ones it was read with; a file
// is taken only when its last change lies kSettleSeconds back or more, so a
// change inside one tick of the file system's clock is never missed (any
// later change moves the status-change time past the kept one). Bounded:
// files up to the file limit, the total limit in all, the entries taken
// first dropped first. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/zuv_string.h"

namespace zuv {

class PageCache {
 public:
  static constexpr uint64_t kDefaultFileLimit = 256 * 1024;
  static constexpr uint64_t kDefaultTotalLimit = 16 * 1024 * 1024;
  static constexpr int64_t kSettleSeconds = 2;

  // settleSeconds below the default only for tests: they then have to wait
  // out the file system's clock tick between changes themselves.
  explicit PageCache(uint64_t fileLimit = kDefaultFileLimit, uint64_t totalLimit = kDefaultTotalLimit,
                     int64_t settleSeconds = kSettleSeconds);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The whole content of the regular file at path (NUL bytes included) into
  // *text, from the cache or read now through a read-only ZUVFile open (so
  // an exclusive open of the file refuses a first read as it refuses a page
  // open). False, with *text unchanged, when the caller should read the file
  // itself: not a regular file, over the file limit, changed too recently,
  // changed while it was read, or not openable.
  bool Read(const ZUVString& path, ZUVString* text);
  // The same; *tagFree (if not null) tells whether the text holds no tag
  // opening ("<zuv" or "{zuv", letter case ignored), found out once per entry.
  bool Read(const ZUVString& path, ZUVString* text, bool* tagFree);

  // What a stat of a file answers that tells one version of it from another.
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    int64_t changed = 0;
    bool operator==(const Identity& other) const = default;
  };
  // The same, with *known (when not null) what a stat of the regular file at
  // path answered during this request (the web host looked already): the
  // cache looks no more unless it reads the file.
  bool Read(const ZUVString& path, ZUVString* text, bool* tagFree, const Identity* known);

  // The bytes of the entries held.
  uint64_t GetHeldBytes() const;

 private:
  // Lets a lookup by the path's bytes go without building a key.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };
  struct Entry {
    Identity identity;
    ZUVString text;
    bool tagFree = false;
    uint64_t serial = 0;  // when it was taken (its place in order_)
  };

  // The last few small pages each thread served, in texts of the thread's
  // own: a request for one of them takes neither the shared lock nor a
  // count that every thread shares. Served under the same rule as entries.
  struct ThreadPage;
  struct ThreadPages;
  static ThreadPages& PagesOfThread();
  bool ReadThreadPage(std::string_view path, const Identity& identity, ZUVString* text, bool* tagFree) const;
  void KeepThreadPage(std::string_view path, const Identity& identity, const ZUVString& text, bool tagFree) const;

  // False if path names no regular file.
  static bool Examine(const ZUVString& path, Identity* identity);
  bool Settled(const Identity& identity) const;
  bool ReadWhole(const ZUVString& path, const Identity& identity, ZUVString* text) const;
  void Keep(const ZUVString& path, const Identity& identity, const ZUVString& text, bool tagFree);

  const uint64_t instance_;  // unlike that of any cache made before
  const uint64_t fileLimit_;
  const uint64_t totalLimit_;
  const int64_t settleNanoseconds_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry, PathHash, std::equal_to<>> entries_;
  std::deque<std::pair<std::string, uint64_t>> order_;  // path and serial, oldest first
  uint64_t heldBytes_ = 0;
  uint64_t nextSerial_ = 1;
};

}  // namespace zuv
