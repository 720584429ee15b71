// ZUVFolderSpecification: a file system item that names a folder (existing
// or not), with recursive creation and deletion, listing and sub-folders.
// A value like its base; building one over an existing regular file throws.
// No locking; each thread works on its own copies.
#pragma once

#include <functional>
#include <vector>

#include "support/file_system_item.h"

namespace zuv {

// What a GetItems filter sees of one folder entry.
struct FolderEntry {
  ZUVString name;          // the entry's name, without the folder
  bool isFolder = false;   // through symbolic links
  bool isFile = false;     // regular file, through symbolic links
  uint64_t size = 0;       // bytes; 0 when unknown
  time_t modified = 0;     // seconds since the epoch; 0 when unknown
};

// Answers true to keep the entry. An empty function keeps every entry.
using FolderEntryFilter = std::function<bool(const FolderEntry& entry)>;

class ZUVFolderSpecification : public ZUVFileSystemItem {
 public:
  // A sub-folder name longer than kMaxNameLength, or a sub-folder that does
  // not exist after the optional creation.
  class ItemNotFound : public ZUVException {};

  ZUVFolderSpecification() = default;  // the empty path
  // Each throws IsNotAFolder if the path names an existing regular file.
  explicit ZUVFolderSpecification(const ZUVString& path);
  explicit ZUVFolderSpecification(const ZUVFileSystemItem& item);
  ZUVFolderSpecification(const ZUVFolderSpecification& folder, TextPiece name);
  ZUVFolderSpecification(const ZUVFolderSpecification& other) = default;
  ZUVFolderSpecification& operator=(const ZUVFolderSpecification& other) = default;
  ZUVFolderSpecification(ZUVFolderSpecification&& other) noexcept = default;
  ZUVFolderSpecification& operator=(ZUVFolderSpecification&& other) noexcept = default;
  ~ZUVFolderSpecification() override;

  // Deletes the folder with everything in it. False if the folder could not
  // be removed or the last deletion attempted inside it failed; a failed
  // sub-folder stops the walk, a failed file does not.
  bool Delete() const override;

  // Creates the folder and every missing ancestor. True exactly when the
  // final creation of this folder succeeds (an existing folder answers false).
  bool CreateFolder() const;
  // Appends one item per entry ("." and ".." never), in the order the system
  // lists them, for each entry the filter keeps. Appends nothing if the
  // folder cannot be listed.
  void GetItems(std::vector<ZUVFileSystemItem>* items,
                const FolderEntryFilter& filter = FolderEntryFilter()) const;
  // The sub-folder name, created first when create is true.
  // Throws ItemNotFound if name is longer than kMaxNameLength (before
  // touching the disk) or the sub-folder does not exist afterwards.
  ZUVFolderSpecification GetSubfolder(TextPiece name, bool create) const;

 private:
  void CheckKind() const;  // throws IsNotAFolder
};

}  // namespace zuv
