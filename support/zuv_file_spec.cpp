/*
 * Names files by path and creates, deletes and measures them. The public constructors run
 * CheckKind, which looks at the disk at that moment; ForOpening skips it. Nothing keeps the result
 * true later, so the operations report failure through their own system calls.
 */
#include "support/zuv_file_spec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/zuv_folder_spec.h"

namespace zuv {

ZUVFileSpecification::ZUVFileSpecification(const ZUVString& path) : ZUVFileSystemItem(path) {
  CheckKind();
}

ZUVFileSpecification::ZUVFileSpecification(const ZUVFileSystemItem& item)
    : ZUVFileSystemItem(item.GetStoredPath()) {
  CheckKind();
}

ZUVFileSpecification::ZUVFileSpecification(const ZUVFolderSpecification& folder, TextPiece name)
    : ZUVFileSystemItem(folder, name) {
  CheckKind();
}

ZUVFileSpecification::~ZUVFileSpecification() = default;

ZUVFileSpecification ZUVFileSpecification::ForOpening(const ZUVString& path) {
  return ZUVFileSpecification(path, Unchecked{});
}

void ZUVFileSpecification::CheckKind() const {
  // A path that does not exist passes, since a specification may name a file still to be created.
  if (IsFolder()) throw IsNotAFile();
}

bool ZUVFileSpecification::Delete() const {
  if (GetStoredPath().IsEmpty()) return false;
  // unlink removes a symbolic link itself, whereas GetSize below follows it and gives the target's
  // size.
  return unlink(GetStoredPath().GetCString()) == 0;
}

uint64_t ZUVFileSpecification::GetSize() const {
  struct stat st;
  if (GetStoredPath().IsEmpty() || stat(GetStoredPath().GetCString(), &st) != 0) return 0;
  return st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

bool ZUVFileSpecification::CreateFile(const ZUVFileSpecification& spec) {
  if (spec.GetStoredPath().IsEmpty() || spec.Exists()) return false;
  ZUVString folderPath;
  if (spec.GetParentPath(1, &folderPath)) {
    ZUVFileSystemItem folderItem(folderPath);
    if (!folderItem.IsFolder()) {
      if (folderItem.Exists()) return false;  // a file stands where the folder should be
      if (!ZUVFolderSpecification(folderPath).CreateFolder()) return false;
    }
  }
  // O_EXCL decides, not the Exists test above: if another process creates the file in between,
  // open fails and that file is left untouched. The process's umask reduces mode 0666.
  int handle = open(spec.GetStoredPath().GetCString(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (handle < 0) return false;
  close(handle);
  return true;
}

}  // namespace zuv
