// ZUVFileSystemItem: a value that names an absolute path, with the tests and
// moves every file and folder of the server goes through. Nothing is cached:
// each test reads the file system when asked. Items are plain values; each
// thread works on its own copies. No locking.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/exceptions.h"
#include "core/zuv_string.h"

namespace zuv {

// The one path separator of every operation here.
constexpr char kPathSeparator = '/';
// The longest name GetSubfolder accepts.
constexpr uint32_t kMaxNameLength = 255;

class ZUVFileSpecification;
class ZUVFolderSpecification;

class ZUVFileSystemItem {
 public:
  // A file item was built over an existing folder.
  class IsNotAFile : public ZUVException {};
  // A folder item was built over an existing regular file.
  class IsNotAFolder : public ZUVException {};

  ZUVFileSystemItem() = default;  // the empty path
  explicit ZUVFileSystemItem(const ZUVString& path) : path_(path) {}
  // The folder's GetPath (ends in the separator) followed by name; one
  // leading separator of name is dropped.
  ZUVFileSystemItem(const ZUVFolderSpecification& folder, TextPiece name);
  ZUVFileSystemItem(const ZUVFileSystemItem& other) = default;
  ZUVFileSystemItem& operator=(const ZUVFileSystemItem& other) = default;
  // Moving takes the path over without counting its text again.
  ZUVFileSystemItem(ZUVFileSystemItem&& other) noexcept = default;
  ZUVFileSystemItem& operator=(ZUVFileSystemItem&& other) noexcept = default;
  virtual ~ZUVFileSystemItem();

  // True if the path names an existing regular file (through symbolic links).
  // Trailing separators are ignored; an empty path answers false.
  virtual bool IsFile() const;
  // The same test; the flag has no effect on this platform.
  virtual bool IsFile(bool flag) const;
  // Reserved kind test; always false on this platform.
  virtual bool IsReservedKind() const;
  // True if the path names an existing folder (through symbolic links).
  virtual bool IsFolder() const;
  // A file or folder item on the same path.
  // Throws IsNotAFile / IsNotAFolder as the flavoured constructors do.
  virtual ZUVFileSpecification AsFileSpecification() const;
  virtual ZUVFolderSpecification AsFolderSpecification() const;
  // Renames this path to the destination's. False if the destination exists,
  // this item does not, or the destination's containing folder does not
  // exist. This item keeps its old path.
  virtual bool MoveTo(const ZUVFileSystemItem& destination) const;
  // Renames this path to GetParent(1).GetPath() + newName. False if this item
  // does not exist or the rename fails. This item keeps its old path.
  virtual bool Rename(TextPiece newName) const;
  // Nothing to delete for a plain item: answers false.
  virtual bool Delete() const;
  // The folder levels steps up: the text before the levels-th separator
  // counted from the end (a trailing separator run is not counted). When the
  // path has fewer separators, a folder on this item's own path. A separator
  // at the very start gives the root folder "/".
  // Throws IsNotAFolder if the path it settles on names a regular file.
  virtual ZUVFolderSpecification GetParent(uint32_t levels = 1) const;

  // False for an empty path; true if anything (even a dangling link) is
  // present under the path.
  bool Exists() const;
  // The stored path; for an existing folder it always ends in the separator.
  ZUVString GetPath() const;
  // The text after the last separator of the stored path (empty if none, or
  // if the stored path ends in the separator).
  ZUVString GetName() const;
  // The path exactly as stored.
  const ZUVString& GetStoredPath() const { return path_; }
  // Gives the item a path text of its own that no other item shares: an
  // item that one thread keeps and copies often then counts it alone.
  void OwnPath() { path_ = ZUVString(TextPiece(path_)); }

 protected:
  // The stored path without its trailing separators ("/" stays "/").
  ZUVString PathWithoutTrailingSeparators() const;
  // The path text GetParent(levels) builds a folder on; false when the path
  // has fewer separators than levels (parent is then left unchanged).
  bool GetParentPath(uint32_t levels, ZUVString* parent) const;

 private:
  ZUVString path_;
};

}  // namespace zuv
