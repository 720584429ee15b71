/*
 * Builds a folder path level by level below the given data folder and creates each level before
 * the next is appended, since mkdir makes one directory at a time. The kind decides how deep the
 * path goes: domain, region, or one folder further.
 */
#include "server/data_folder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include "core/hashed_name.h"

namespace zuv {
namespace {

constexpr uint32_t kPartLength = 20;

// Creates the folder when missing; a failure shows later, when the caller
// uses a file inside it.
void EnsureFolder(const ZUVString& path) { ::mkdir(path.GetCString(), 0777); }

ZUVString WithSeparator(const ZUVString& path) {
  // An empty path stays empty, because adding a slash would turn it into the file system root.
  if (path.IsEmpty() || path.EndsWith("/")) return path;
  return path + "/";
}

// A single folder name for a custom name chosen by a module.
ZUVString CustomFolderName(const ZUVString& customName) {
  ZUVString name(customName);
  name.ReplaceAll("/", "_");
  name.ReplaceAll("\\", "_");
  name.ReplaceAll(":", "_");
  name.ReplaceAll(ZUVString('\0'), "_");
  // Tested after the replacements: "../x" is by now the plain name ".._x", while a bare ".." would
  // still mean the parent folder.
  if (name.IsEmpty() || name == "." || name == "..") return ZUVString("_");
  return name;
}

}  // namespace

ZUVString DataFolderPart(const ZUVString& name) {
  ZUVString part(name);
  part.ReplaceAll(" ", "");
  part.ReplaceAll("/", "_");
  part.ReplaceAll("\\", "_");
  part.ReplaceAll(":", "_");
  if (part.GetLength() > kPartLength) part.SetLength(kPartLength);
  // Hashes the untouched name, so "a/b" and "a:b", which both shorten to "a_b", still differ in
  // their digits.
  part.Append(ZUVString::FromUnsigned(HashedName::Hash(name, true)));
  return part;
}

ZUVString GetDataFolder(const ZUVString& dataFolderPath, const ZUVString& domainName,
                        const ZUVString& regionPath, FourCharCode kind, const ZUVString& customName) {
  ZUVString path = WithSeparator(dataFolderPath);
  EnsureFolder(path);
  path.Append(DataFolderPart(domainName));
  path.Append('/');
  EnsureFolder(path);
  if (kind == kDataFolderDomain) return path;
  path.Append(DataFolderPart(regionPath));
  path.Append('/');
  EnsureFolder(path);
  if (kind == kDataFolderRegion) return path;
  if (kind == kDataFolderDatabase) {
    path.Append("DB");
  } else if (kind == kDataFolderFileMail) {
    path.Append("FM");
  } else if (kind == kDataFolderCustom) {
    path.Append(CustomFolderName(customName));
  } else {
    // An unknown kind gets the region folder.
    return path;
  }
  path.Append('/');
  EnsureFolder(path);
  return path;
}

}  // namespace zuv
