/*
 * Answers questions about a stored path and renames it, asking the file system afresh for each
 * test. IsFile and IsFolder follow symbolic links through stat on a trimmed path, while Exists
 * uses lstat on the path as stored, so a dangling link exists yet is neither file nor folder.
 * MoveTo and Rename find the containing folder with GetParentPath, a purely textual step, and both
 * finish in RenameNoReplace, which refuses a destination it finds in place.
 */
#include "support/file_system_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "support/zuv_file_spec.h"
#include "support/zuv_folder_spec.h"

namespace zuv {

namespace {

// Renames without replacing an existing destination.
bool RenameNoReplace(const ZUVString& from, const ZUVString& to) {
  if (renameat2(AT_FDCWD, from.GetCString(), AT_FDCWD, to.GetCString(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only these two errors can mean that the flag or the call is unsupported; anything else, such
  // as EEXIST, is the final answer and must not reach the plain rename, which would replace the
  // target.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename exclusively: check, then rename.
  struct stat st;
  if (lstat(to.GetCString(), &st) == 0) return false;
  return rename(from.GetCString(), to.GetCString()) == 0;
}

bool StatKind(const ZUVString& path, mode_t kind) {
  struct stat st;
  if (stat(path.GetCString(), &st) != 0) return false;
  return (st.st_mode & S_IFMT) == kind;
}

}  // namespace

ZUVFileSystemItem::ZUVFileSystemItem(const ZUVFolderSpecification& folder, TextPiece name)
    : path_(folder.GetPath()) {
  // An empty folder path gets no separator, since adding one would turn a relative name into one
  // under the root.
  if (!path_.IsEmpty() && !path_.EndsWith(kPathSeparator)) path_.Append(kPathSeparator);
  if (!name.empty() && name.data()[0] == kPathSeparator) {
    name = TextPiece(name.data() + 1, name.size() - 1);
  }
  path_.Append(name);
}

ZUVFileSystemItem::~ZUVFileSystemItem() = default;

ZUVString ZUVFileSystemItem::PathWithoutTrailingSeparators() const {
  ZUVString copy = path_;
  copy.TrimTrailingChar(kPathSeparator);
  // A path made only of separators trims to nothing; it is the root, so one separator goes back.
  if (copy.IsEmpty() && !path_.IsEmpty()) copy.Assign(kPathSeparator);
  return copy;
}

bool ZUVFileSystemItem::IsFile() const {
  if (path_.IsEmpty()) return false;
  return StatKind(PathWithoutTrailingSeparators(), S_IFREG);
}

bool ZUVFileSystemItem::IsFile(bool /*flag*/) const { return IsFile(); }

bool ZUVFileSystemItem::IsReservedKind() const { return false; }

bool ZUVFileSystemItem::IsFolder() const {
  if (path_.IsEmpty()) return false;
  return StatKind(PathWithoutTrailingSeparators(), S_IFDIR);
}

ZUVFileSpecification ZUVFileSystemItem::AsFileSpecification() const {
  return ZUVFileSpecification(path_);
}

ZUVFolderSpecification ZUVFileSystemItem::AsFolderSpecification() const {
  return ZUVFolderSpecification(path_);
}

bool ZUVFileSystemItem::MoveTo(const ZUVFileSystemItem& destination) const {
  if (destination.Exists() || !Exists()) return false;
  ZUVString destinationFolder;
  if (!destination.GetParentPath(1, &destinationFolder)) return false;
  if (!ZUVFileSystemItem(destinationFolder).IsFolder()) return false;
  return RenameNoReplace(path_, destination.path_);
}

bool ZUVFileSystemItem::Rename(TextPiece newName) const {
  if (!Exists()) return false;
  ZUVString newPath;
  if (!GetParentPath(1, &newPath)) return false;
  // The parent is bare text such as "/a", but at the top level it is "/" and needs no second
  // separator.
  if (!newPath.EndsWith(kPathSeparator)) newPath.Append(kPathSeparator);
  newPath.Append(newName);
  return RenameNoReplace(path_, newPath);
}

bool ZUVFileSystemItem::Delete() const { return false; }

bool ZUVFileSystemItem::GetParentPath(uint32_t levels, ZUVString* parent) const {
  std::string_view path = path_.View();
  size_t end = path.size();
  while (end > 1 && path[end - 1] == kPathSeparator) --end;  // a trailing run is not a level
  if (levels == 0) return false;
  // For "/a/b/" end is 4: the first search, from index 3, hits 2 and gives "/a"; a second hits 0
  // and gives "/"; a third level finds hit at 0 and fails, which also keeps hit - 1 from wrapping.
  size_t hit = end;
  for (uint32_t level = 0; level < levels; ++level) {
    if (hit == 0) return false;
    hit = path.rfind(kPathSeparator, hit - 1);
    if (hit == std::string_view::npos) return false;
  }
  if (hit == 0) {
    parent->Assign(kPathSeparator);
  } else {
    parent->Assign(path.substr(0, hit));
  }
  return true;
}

ZUVFolderSpecification ZUVFileSystemItem::GetParent(uint32_t levels) const {
  ZUVString parent;
  if (!GetParentPath(levels, &parent)) parent = path_;
  return ZUVFolderSpecification(parent);
}

bool ZUVFileSystemItem::Exists() const {
  if (path_.IsEmpty()) return false;
  struct stat st;
  return lstat(path_.GetCString(), &st) == 0;
}

ZUVString ZUVFileSystemItem::GetPath() const {
  if (path_.EndsWith(kPathSeparator) || !IsFolder()) return path_;
  ZUVString path = path_;
  path.Append(kPathSeparator);
  return path;
}

ZUVString ZUVFileSystemItem::GetName() const {
  std::string_view path = path_.View();
  size_t last = path.rfind(kPathSeparator);
  if (last == std::string_view::npos) return ZUVString();
  return ZUVString(TextPiece(path.substr(last + 1)));
}

}  // namespace zuv
