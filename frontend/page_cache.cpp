#include "frontend/page_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

#include "frontend/tag_free_pages.h"
#include "support/zuv_file.h"

namespace zuv {

namespace {

int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A view into the path's own buffer, valid only while path lives; the table can be searched with
// it without building a std::string.
std::string_view Key(const ZUVString& path) { return std::string_view(path.GetCString(), path.GetLength()); }

// Starts at 1 because an unused thread page carries 0 and so matches no cache. The thread pages
// are shared by all caches of the process, and the number keeps their pages apart, even when a new
// cache takes the address of a destroyed one.
std::atomic<uint64_t> gNextInstance{1};

// Pages per thread, and the largest a thread keeps: with many threads the
// copies stay a few MiB at most.
constexpr size_t kThreadPageCount = 4;
// Four pages of 64 KiB make at most 256 KiB of text per thread.
constexpr uint32_t kThreadPageLimit = 64 * 1024;

}  // namespace

struct PageCache::ThreadPage {
  uint64_t instance = 0;
  std::string path;
  Identity identity;
  ZUVString text;
  bool tagFree = false;
};

struct PageCache::ThreadPages {
  ThreadPage pages[kThreadPageCount];
  size_t next = 0;  // the page kept longest ago
};

PageCache::PageCache(uint64_t fileLimit, uint64_t totalLimit, int64_t settleSeconds)
    : instance_(gNextInstance.fetch_add(1)),
      fileLimit_(fileLimit),
      totalLimit_(totalLimit),
      settleNanoseconds_(settleSeconds * 1000000000) {}

PageCache::ThreadPages& PageCache::PagesOfThread() {
  // On the heap: the thread's own block of a loaded library is small.
  thread_local std::unique_ptr<ThreadPages> pages;
  if (pages == nullptr) pages = std::make_unique<ThreadPages>();
  return *pages;
}

bool PageCache::ReadThreadPage(std::string_view path, const Identity& identity, ZUVString* text,
                               bool* tagFree) const {
  for (const ThreadPage& page : PagesOfThread().pages) {
    // The path is compared last, after the cheaper numbers.
    if (page.instance == instance_ && page.identity == identity && page.path == path) {
      *text = page.text;
      if (tagFree != nullptr) *tagFree = page.tagFree;
      return true;
    }
  }
  return false;
}

void PageCache::KeepThreadPage(std::string_view path, const Identity& identity, const ZUVString& text,
                               bool tagFree) const {
  if (text.GetLength() > kThreadPageLimit) return;
  ThreadPages& pages = PagesOfThread();
  ThreadPage* page = nullptr;
  for (ThreadPage& kept : pages.pages) {
    // Reusing the slot of the same path keeps an outdated version from occupying a second one.
    if (kept.instance == instance_ && kept.path == path) page = &kept;  // an older version
  }
  if (page == nullptr) {
    page = &pages.pages[pages.next];
    // New paths fill slots 0, 1, 2, 3 and then 0 again; a hit does not change this order.
    pages.next = (pages.next + 1) % kThreadPageCount;
  }
  page->instance = instance_;
  page->path.assign(path);
  page->identity = identity;
  // Going through TextPiece builds the text from the bytes rather than from the ZUVString object.
  page->text = ZUVString(TextPiece(text));  // a copy of the thread's own
  page->tagFree = tagFree;
}

bool PageCache::Read(const ZUVString& path, ZUVString* text) { return Read(path, text, nullptr); }

bool PageCache::Read(const ZUVString& path, ZUVString* text, bool* tagFree) {
  return Read(path, text, tagFree, nullptr);
}

bool PageCache::Read(const ZUVString& path, ZUVString* text, bool* tagFree, const Identity* known) {
  Identity identity;
  if (known != nullptr) {
    if (path.IsEmpty()) return false;
    identity = *known;
  } else if (!Examine(path, &identity)) {
    return false;
  }
  if (ReadThreadPage(Key(path), identity, text, tagFree)) return true;
  {
    ZUVString kept;
    bool keptTagFree = false;
    bool found = false;
    {
      std::shared_lock<std::shared_mutex> lock(mu_);
      auto entry = entries_.find(Key(path));
      if (entry != entries_.end() && entry->second.identity == identity) {
        kept = entry->second.text;
        keptTagFree = entry->second.tagFree;
        found = true;
      }
    }
    if (found) {
      KeepThreadPage(Key(path), identity, kept, keptTagFree);
      *text = kept;
      if (tagFree != nullptr) *tagFree = keptTagFree;
      return true;
    }
  }
  if (identity.size > fileLimit_ || identity.size > totalLimit_ || !Settled(identity)) return false;
  ZUVString read;
  if (!ReadWhole(path, identity, &read)) return false;
  const bool free = !read.IsEmpty() && !TagFreePages::HoldsTagOpening(read);
  Keep(path, identity, read, free);
  KeepThreadPage(Key(path), identity, read, free);
  *text = read;
  if (tagFree != nullptr) *tagFree = free;
  return true;
}

uint64_t PageCache::GetHeldBytes() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return heldBytes_;
}

bool PageCache::Examine(const ZUVString& path, Identity* identity) {
  struct stat st;
  if (path.IsEmpty() || stat(path.GetCString(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Device and inode reveal a different file moved to the same path, even if size and modification
  // time agree.
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  identity->size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  identity->modified = Nanoseconds(st.st_mtim);
  identity->changed = Nanoseconds(st.st_ctim);
  return true;
}

bool PageCache::Settled(const Identity& identity) const {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The later time counts, since a change of status alone, such as a rename, can leave the
  // modification time old. With 2 s to settle, a file changed 1.5 s ago is refused, and so is one
  // whose time lies in the future.
  const int64_t last = identity.modified > identity.changed ? identity.modified : identity.changed;
  return Nanoseconds(now) - last >= settleNanoseconds_;
}

// Reads the file under a shared lock and checks afterwards that it is still
// the file examined: a change during the read shows in its times.
bool PageCache::ReadWhole(const ZUVString& path, const Identity& identity, ZUVString* text) const {
  std::unique_ptr<ZUVFile> file = ZUVFile::Open(ZUVFileSpecification::ForOpening(path), kFileModeReadOnly);
  // The file may have been replaced or resized between the examination and the open.
  if (file == nullptr || file->GetLengthWhenOpened() != identity.size) return false;
  const uint32_t length = uint32_t(identity.size);
  ZUVString bytes;
  char* buffer = bytes.BeginDirectWrite(length);
  if (buffer == nullptr) return false;
  const uint32_t count = length == 0 ? 0 : file->ReadAt(0, length, buffer);
  // Ends the direct write with the count really read, before a short read is refused.
  bytes.EndDirectWrite(int32_t(count));
  if (count != length) return false;
  Identity after;
  if (!Examine(path, &after) || !(after == identity)) return false;
  *text = bytes;
  return true;
}

void PageCache::Keep(const ZUVString& path, const Identity& identity, const ZUVString& text, bool tagFree) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto found = entries_.find(Key(path));
  if (found != entries_.end()) {
    // heldBytes_ is the sum of the sizes in entries_, so each erase subtracts its size.
    heldBytes_ -= found->second.identity.size;
    entries_.erase(found);
  }
  while (heldBytes_ + identity.size > totalLimit_ && !order_.empty()) {
    auto& [oldPath, serial] = order_.front();
    auto old = entries_.find(oldPath);
    // A different serial means the path was taken again later; dropping by path alone would evict
    // the newer entry.
    if (old != entries_.end() && old->second.serial == serial) {
      heldBytes_ -= old->second.identity.size;
      entries_.erase(old);
    }
    order_.pop_front();
  }
  // Replaced entries leave their old places behind; drop them before they
  // outnumber the entries.
  if (order_.size() > 2 * entries_.size() + 16) {
    std::erase_if(order_, [this](const std::pair<std::string, uint64_t>& place) {
      auto entry = entries_.find(place.first);
      return entry == entries_.end() || entry->second.serial != place.second;
    });
  }
  // The entry and its place share this serial, which is how a place is recognized as current.
  const uint64_t serial = nextSerial_++;
  entries_.emplace(std::string(Key(path)), Entry{identity, text, tagFree, serial});
  order_.emplace_back(std::string(Key(path)), serial);
  heldBytes_ += identity.size;
}

}  // namespace zuv
