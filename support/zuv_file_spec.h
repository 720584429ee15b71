// ZUVFileSpecification: a file system item that names a file (existing or
// not). A value like its base; building one over an existing folder throws.
// No locking; each thread works on its own copies.
#pragma once

#include "support/file_system_item.h"

namespace zuv {

class ZUVFileSpecification : public ZUVFileSystemItem {
 public:
  ZUVFileSpecification() = default;  // the empty path
  // Each throws IsNotAFile if the path names an existing folder.
  explicit ZUVFileSpecification(const ZUVString& path);
  explicit ZUVFileSpecification(const ZUVFileSystemItem& item);
  ZUVFileSpecification(const ZUVFolderSpecification& folder, TextPiece name);
  ZUVFileSpecification(const ZUVFileSpecification& other) = default;
  ZUVFileSpecification& operator=(const ZUVFileSpecification& other) = default;
  ZUVFileSpecification(ZUVFileSpecification&& other) noexcept = default;
  ZUVFileSpecification& operator=(ZUVFileSpecification&& other) noexcept = default;
  ~ZUVFileSpecification() override;
  // A file item on path without the folder test, for a caller that opens it
  // at once: ZUVFile::Open refuses anything but a regular file, so the test
  // would only cost another stat.
  static ZUVFileSpecification ForOpening(const ZUVString& path);

  // Removes the file; true on success.
  bool Delete() const override;
  // The file's size in bytes; 0 if it cannot be read.
  virtual uint64_t GetSize() const;

  // Creates an empty file. False if it already exists (checked atomically),
  // if its missing containing folder cannot be created, or if the creation
  // fails. The new file is closed at once.
  static bool CreateFile(const ZUVFileSpecification& spec);

 private:
  struct Unchecked {};
  ZUVFileSpecification(const ZUVString& path, Unchecked) : ZUVFileSystemItem(path) {}
  void CheckKind() const;  // throws IsNotAFile
};

}  // namespace zuv
