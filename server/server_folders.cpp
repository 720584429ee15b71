#include "server/server_folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace zuv {

const char* GetSubfolderName(FourCharCode code) {
  switch (code) {
    case kModulesFolder: return kModulesFolderName;
    case kDataFolder: return kDataFolderName;
    case kLogsFolder: return kLogsFolderName;
    case kLocalizationFolder: return kLocalizationFolderName;
    default: return nullptr;
  }
}

bool FindOwnLibraryPath(ZUVString* path) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FindOwnLibraryPath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return false;
  }
  std::unique_ptr<char, decltype(&free)> resolved(realpath(info.dli_fname, nullptr), &free);
  if (!resolved) return false;
  *path = ZUVString(resolved.get());
  return true;
}

namespace {

// home made absolute against the working folder; trailing separators kept.
ZUVString AbsoluteFolderPath(const ZUVString& home) {
  if (home.GetChar(0) == kPathSeparator) return home;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return home;
  ZUVString absolute(cwd);
  if (!absolute.EndsWith(TextPiece(kPathSeparator))) absolute.Append(TextPiece(kPathSeparator));
  absolute.Append(home);
  return absolute;
}

}  // namespace

bool LocateServerFolders(const ZUVString& libraryPath, const ZUVString& home,
                         ServerLocation* location) {
  if (libraryPath.IsEmpty()) return false;
  try {
    ZUVFileSpecification library(libraryPath);
    ZUVFolderSpecification extension =
        home.IsEmpty() ? library.GetParent(1) : ZUVFolderSpecification(AbsoluteFolderPath(home));
    if (!extension.IsFolder()) extension.CreateFolder();
    if (!extension.IsFolder()) return false;
    ZUVString logs = extension.GetPath();
    logs.Append(kZUVFilesFolderName);
    logs.Append(TextPiece(kPathSeparator));
    logs.Append(kLogsFolderName);
    logs.Append(TextPiece(kPathSeparator));
    location->libraryFile = library;
    location->extensionFolder = extension;
    location->logsFolder = ZUVFolderSpecification(logs);
    return true;
  } catch (const ZUVException&) {
    return false;  // the library names a folder, or the home folder is a file
  }
}

bool LocateServerFolders(ServerLocation* location) {
  ZUVString library;
  if (!FindOwnLibraryPath(&library)) return false;
  const char* home = getenv(kHomeVariable);
  return LocateServerFolders(library, ZUVString(home ? home : ""), location);
}

}  // namespace zuv
