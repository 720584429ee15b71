/*
 * Creates, deletes and lists folders by path. CreateFolder walks the path from the root down,
 * making missing ancestors before the folder itself. Delete takes a full listing from GetItems,
 * empties sub-folders by calling itself on them, and removes the folder last, because rmdir
 * accepts only an empty one. The disk may change between these steps, so results rest on the final
 * system calls.
 */
#include "support/zuv_folder_spec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace zuv {

ZUVFolderSpecification::ZUVFolderSpecification(const ZUVString& path) : ZUVFileSystemItem(path) {
  CheckKind();
}

ZUVFolderSpecification::ZUVFolderSpecification(const ZUVFileSystemItem& item)
    : ZUVFileSystemItem(item.GetStoredPath()) {
  CheckKind();
}

ZUVFolderSpecification::ZUVFolderSpecification(const ZUVFolderSpecification& folder, TextPiece name)
    : ZUVFileSystemItem(folder, name) {
  CheckKind();
}

ZUVFolderSpecification::~ZUVFolderSpecification() = default;

void ZUVFolderSpecification::CheckKind() const {
  if (IsFile()) throw IsNotAFolder();
}

bool ZUVFolderSpecification::CreateFolder() const {
  ZUVString path = GetPath();
  ZUVString trimmed = path;
  // Without this, "/a/" would count as its own ancestor and the recursion below would not end.
  trimmed.TrimTrailingChar(kPathSeparator);
  std::string_view components = trimmed.View();
  // Every proper ancestor: each prefix up to a separator, except the root.
  for (size_t at = components.find(kPathSeparator); at != std::string_view::npos;
       at = components.find(kPathSeparator, at + 1)) {
    if (at == 0) continue;  // the root
    // For "/a/b/c" this gives "/a/", then "/a/b/". The existence test further down drops the
    // separator, because the system does not resolve "/a/" when "/a" is a regular file.
    ZUVFileSystemItem prefix{ZUVString(TextPiece(components.substr(0, at + 1)))};
    if (prefix.IsFolder()) continue;
    // Something that is not a folder stands in the way.
    if (ZUVFileSystemItem(ZUVString(TextPiece(components.substr(0, at)))).Exists()) return false;
    // Shorter prefixes were handled in earlier rounds, so this call normally has just one folder
    // to make.
    if (!ZUVFolderSpecification(prefix).CreateFolder()) return false;
  }
  if (path.IsEmpty()) return false;
  // mkdir fails on a folder that already exists, which is why that case answers false.
  return mkdir(path.GetCString(), 0777) == 0;
}

bool ZUVFolderSpecification::Delete() const {
  std::vector<ZUVFileSystemItem> items;
  // The listing is complete before the first deletion, so the folder is not changed while it is
  // being read.
  GetItems(&items);
  bool lastSucceeded = true;
  for (const ZUVFileSystemItem& item : items) {
    struct stat st;
    const char* path = item.GetStoredPath().GetCString();
    // An entry that has vanished since the listing is skipped and leaves the earlier result
    // standing.
    if (lstat(path, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Each deletion overwrites the result. If a file fails and a later one succeeds, this ends
      // true, but rmdir then fails on the folder that still holds the file.
      lastSucceeded = ZUVFolderSpecification(item.GetStoredPath()).Delete();
      if (!lastSucceeded) break;
    } else {
      // Files, and links of any kind: a link is removed, never followed.
      lastSucceeded = unlink(path) == 0;
    }
  }
  ZUVString self = PathWithoutTrailingSeparators();
  bool removed = !GetStoredPath().IsEmpty() && rmdir(self.GetCString()) == 0;
  return removed && lastSucceeded;
}

void ZUVFolderSpecification::GetItems(std::vector<ZUVFileSystemItem>* items,
                                      const FolderEntryFilter& filter) const {
  if (GetStoredPath().IsEmpty()) return;
  DIR* folder = opendir(GetStoredPath().GetCString());
  if (folder == nullptr) return;
  ZUVString prefix = GetStoredPath();
  if (!prefix.EndsWith(kPathSeparator)) prefix.Append(kPathSeparator);
  while (struct dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // The stat calls are spent only when there is a filter to use them.
    if (filter) {
      FolderEntry record;
      record.name.Assign(name);
      struct stat st;
      // The first call follows links. For a link whose target is missing the second describes the
      // link itself, so isFolder and isFile are both false. If both fail, the record keeps its
      // defaults and still goes to the filter.
      if (fstatat(dirfd(folder), name, &st, 0) == 0 ||
          fstatat(dirfd(folder), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        record.isFolder = S_ISDIR(st.st_mode);
        record.isFile = S_ISREG(st.st_mode);
        record.size = uint64_t(st.st_size);
        record.modified = st.st_mtime;
      }
      if (!filter(record)) continue;
    }
    ZUVString path = prefix;
    path.Append(name);
    items->push_back(ZUVFileSystemItem(path));
  }
  closedir(folder);
}

ZUVFolderSpecification ZUVFolderSpecification::GetSubfolder(TextPiece name, bool create) const {
  if (name.size() > kMaxNameLength) throw ItemNotFound();
  // An existing regular file of this name throws IsNotAFolder here, not ItemNotFound.
  ZUVFolderSpecification subfolder(*this, name);
  // The result is ignored because mkdir also fails when the folder already exists; the IsFolder
  // test decides. This makes one level only, so the parent must exist.
  if (create) (void)mkdir(subfolder.GetStoredPath().GetCString(), 0777);
  if (!subfolder.IsFolder()) throw ItemNotFound();
  return subfolder;
}

}  // namespace zuv
