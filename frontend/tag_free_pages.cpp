#include "frontend/tag_free_pages.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "support/zuv_file.h"
#include "support/zuv_file_spec.h"

namespace zuv {

namespace {

int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool IsZuv(const char* at) {
  return (at[0] | 0x20) == 'z' && (at[1] | 0x20) == 'u' && (at[2] | 0x20) == 'v';
}

// Looks for the opening byte followed by "zuv" in [bytes, bytes + length).
bool HoldsOpening(const char* bytes, size_t length, char opening) {
  const char* end = bytes + length;
  const char* at = bytes;
  while (end - at >= 4) {
    const void* found = std::memchr(at, opening, size_t(end - at) - 3);
    if (found == nullptr) return false;
    at = static_cast<const char*>(found);
    if (IsZuv(at + 1)) return true;
    ++at;
  }
  return false;
}

// Finds an opening across the blocks of one file: the last three bytes of a
// block are looked at again with the first of the next.
class OpeningFinder {
 public:
  // True once an opening has been seen.
  bool Feed(const char* bytes, uint32_t length) {
    char seam[6];
    uint32_t seamLength = carried_;
    std::memcpy(seam, carry_, carried_);
    for (uint32_t i = 0; i < 3 && i < length; ++i) seam[seamLength++] = bytes[i];
    if (TagFreePages::HoldsTagOpening(TextPiece(seam, seamLength))) return true;
    if (TagFreePages::HoldsTagOpening(TextPiece(bytes, length))) return true;
    // Keep the last three bytes (fewer when the block is shorter).
    if (length >= 3) {
      std::memcpy(carry_, bytes + length - 3, 3);
      carried_ = 3;
    } else {
      char joined[6];
      std::memcpy(joined, carry_, carried_);
      std::memcpy(joined + carried_, bytes, length);
      const uint32_t total = carried_ + length;
      carried_ = total < 3 ? total : 3;
      std::memcpy(carry_, joined + total - carried_, carried_);
    }
    return false;
  }

 private:
  char carry_[3];
  uint32_t carried_ = 0;
};

// The block buffer of the calling thread, kept between requests: one block.
ZUVString& ThreadBlock() {
  thread_local ZUVString block;
  return block;
}

}  // namespace

bool TagFreePages::HoldsTagOpening(TextPiece bytes) {
  return HoldsOpening(bytes.data(), bytes.size(), '<') || HoldsOpening(bytes.data(), bytes.size(), '{');
}

bool TagFreePages::Examine(const ZUVString& path, Identity* identity) {
  struct stat st;
  if (path.IsEmpty() || stat(path.GetCString(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  identity->size = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  identity->modified = Nanoseconds(st.st_mtim);
  identity->changed = Nanoseconds(st.st_ctim);
  return true;
}

bool TagFreePages::Settled(const Identity& identity) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t last = identity.modified > identity.changed ? identity.modified : identity.changed;
  return Nanoseconds(now) - last >= kSettleSeconds * 1000000000;
}

bool TagFreePages::KnownTagFree(const ZUVString& path, const Identity& identity) const {
  std::shared_lock<std::shared_mutex> hold(mu_);
  auto found = known_.find(path.ToStdString());
  return found != known_.end() && found->second == identity;
}

void TagFreePages::Remember(const ZUVString& path, const Identity& identity) {
  std::unique_lock<std::shared_mutex> hold(mu_);
  if (known_.size() >= kMaxKnownFiles) known_.clear();
  known_[path.ToStdString()] = identity;
}

bool TagFreePages::ReadsTagFree(const ZUVString& path, const Identity& identity) {
  std::unique_ptr<ZUVFile> file = ZUVFile::Open(ZUVFileSpecification::ForOpening(path), kFileModeReadOnly);
  if (file == nullptr || file->GetLengthWhenOpened() != identity.size) return false;
  ZUVString& block = ThreadBlock();
  OpeningFinder finder;
  for (uint64_t offset = 0; offset < identity.size;) {
    const uint32_t want = uint32_t(std::min<uint64_t>(kBlockSize, identity.size - offset));
    char* buffer = block.BeginDirectWrite(kBlockSize);
    if (buffer == nullptr) return false;
    const uint32_t count = file->ReadAt(offset, want, buffer);
    block.EndDirectWrite(int32_t(count));
    if (count != want || finder.Feed(block.GetCString(), count)) return false;
    offset += count;
  }
  Identity after;
  return Examine(path, &after) && after == identity;
}

bool TagFreePages::Send(const ZUVString& path, uint64_t minimumSize, const HeadMaker& head, const Writer& write) {
  Identity identity;
  if (!Examine(path, &identity) || identity.size < minimumSize || identity.size == 0) return false;
  if (identity.size > UINT32_MAX) return false;  // beyond what a head can announce here
  if (!KnownTagFree(path, identity)) {
    if (!ReadsTagFree(path, identity)) return false;
    if (Settled(identity)) Remember(path, identity);
  }
  std::unique_ptr<ZUVFile> file = ZUVFile::Open(ZUVFileSpecification::ForOpening(path), kFileModeReadOnly);
  if (file == nullptr || file->GetLengthWhenOpened() != identity.size) return false;
  if (!write(head(identity.size))) return true;
  // A file changed within one tick of the file system's clock keeps its
  // times: unless it is settled, its blocks are looked at again as they go.
  const bool settled = Settled(identity);
  OpeningFinder finder;
  ZUVString& block = ThreadBlock();
  for (uint64_t offset = 0; offset < identity.size;) {
    const uint32_t want = uint32_t(std::min<uint64_t>(kBlockSize, identity.size - offset));
    char* buffer = block.BeginDirectWrite(kBlockSize);
    if (buffer == nullptr) return true;
    const uint32_t count = file->ReadAt(offset, want, buffer);
    block.EndDirectWrite(int32_t(count));
    // The bytes read are the ones looked at only while the file is the one
    // examined; a settled file that is changed shows a newer time.
    Identity now;
    if (count != want || !Examine(path, &now) || !(now == identity)) return true;
    if (!settled && finder.Feed(block.GetCString(), count)) return true;
    if (!write(block)) return true;
    offset += count;
  }
  return true;
}

}  // namespace zuv
