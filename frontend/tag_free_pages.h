// TagFreePages: page files that hold no tag are sent as they stand, without
// the tag engine: their bytes go out in blocks of one buffer per thread, so
// a large page costs one read of its file and a fixed amount of memory. A
// file is known to be tag-free once it has been read through without a
// "<zuv" or "{zuv" (letter case ignored; nothing else makes the tag engine
// change a page); the answer is kept while the file's device, inode, size
// and times stay the same and its last change lies kSettleSeconds back.
// Every block is read before the file's identity is checked again, so bytes
// of a file that changed are never sent as if they had been looked at.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class TagFreePages {
 public:
  static constexpr uint32_t kBlockSize = 256 * 1024;
  static constexpr int64_t kSettleSeconds = 2;
  static constexpr size_t kMaxKnownFiles = 4096;

  // What the sending is told: the head for a body of that many bytes, and a
  // writer of the next bytes (false when the client is gone).
  using HeadMaker = std::function<ZUVString(uint64_t bodySize)>;
  using Writer = std::function<bool(const ZUVString& bytes)>;

  TagFreePages() = default;
  TagFreePages(const TagFreePages&) = delete;
  TagFreePages& operator=(const TagFreePages&) = delete;

  // Sends the regular file at path, of at least minimumSize bytes, when it
  // holds no tag: the head, then its bytes. False, with nothing written,
  // when it holds a tag, is smaller, or cannot be read: the caller then
  // processes the page. Once the head is out the answer is true; a file
  // that changes while it is sent ends the body short.
  bool Send(const ZUVString& path, uint64_t minimumSize, const HeadMaker& head, const Writer& write);

  // True when the bytes hold "<zuv" or "{zuv" (letter case ignored).
  static bool HoldsTagOpening(TextPiece bytes);

 private:
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    int64_t changed = 0;
    bool operator==(const Identity& other) const = default;
  };

  static bool Examine(const ZUVString& path, Identity* identity);
  static bool Settled(const Identity& identity);
  bool KnownTagFree(const ZUVString& path, const Identity& identity) const;
  void Remember(const ZUVString& path, const Identity& identity);
  // Reads the whole file looking for a tag opening; true when it has none
  // and stayed the file examined.
  static bool ReadsTagFree(const ZUVString& path, const Identity& identity);

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Identity> known_;
};

}  // namespace zuv
