/*
 * Finds the library's own path, derives from it, or from a configured home folder, the folder that
 * holds "ZUV Files", and checks or creates folders on the way. The short LocateServerFolders
 * gathers the library path and the environment for the long one. PrepareServerFolder reports
 * trouble by throwing ServerFolderFailure, which the long LocateServerFolders turns into false and
 * a text. FindStandardModulesFolder stands apart and reads its own variable. Nothing is kept
 * between calls.
 */
#include "server/server_folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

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
  // realpath allocates its result with malloc, hence free as the deleter. It also resolves
  // symbolic links, so a linked library counts as lying in its real folder.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(info.dli_fname, nullptr), &free);
  if (!resolved) return false;
  *path = ZUVString(resolved.get());
  return true;
}

namespace {

// `what "path": reason`, the reason being the system's text for error.
[[noreturn]] void ThrowFolderFailure(const char* what, const std::string& path, int error) {
  std::string text = std::string(what) + " \"" + path + "\": " + std::system_category().message(error);
  throw ServerFolderFailure(ZUVString(text.c_str()));
}

}  // namespace

void PrepareServerFolder(const ZUVString& folder, bool* created, bool writable) {
  // Trailing separators go first ("/srv/zuv//" becomes "/srv/zuv", "/" stays): stat on "file/"
  // would fail, and the S_ISDIR test below could not name the real trouble.
  std::string path = folder.ToStdString();
  while (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
  if (created != nullptr) *created = false;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    // Only a missing folder is created; on other errors, such as a parent that may not be
    // searched, the folder might exist.
    if (errno != ENOENT) ThrowFolderFailure("cannot look at the folder", path, errno);
    // EEXIST is no failure: another thread or process may have made the folder since the stat. The
    // second stat fills info for the type test, which still refuses a file. The umask narrows
    // 0777.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowFolderFailure("cannot create the folder", path, errno);
    }
    if (::stat(path.c_str(), &info) != 0) ThrowFolderFailure("cannot look at the folder", path, errno);
    if (created != nullptr) *created = true;
  }
  if (!S_ISDIR(info.st_mode)) ThrowFolderFailure("cannot use the folder", path, ENOTDIR);
  if (::access(path.c_str(), R_OK | X_OK) != 0) ThrowFolderFailure("cannot open the folder", path, errno);
  if (writable && ::access(path.c_str(), W_OK) != 0) {
    ThrowFolderFailure("cannot write into the folder", path, errno);
  }
}

namespace {

// home made absolute against the working folder; trailing separators kept.
ZUVString AbsoluteFolderPath(const ZUVString& home) {
  if (home.GetChar(0) == kPathSeparator) return home;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return home;
  ZUVString absolute(cwd);
  // A working folder of "/" already ends in the separator: "/" and "zuv" give "/zuv", "/srv" and
  // "zuv" give "/srv/zuv".
  if (!absolute.EndsWith(TextPiece(kPathSeparator))) absolute.Append(TextPiece(kPathSeparator));
  absolute.Append(home);
  return absolute;
}

}  // namespace

bool LocateServerFolders(const ZUVString& libraryPath, const ZUVString& home,
                         ServerLocation* location, ZUVString* failure) {
  if (libraryPath.IsEmpty()) {
    if (failure != nullptr) *failure = "the path of the extension library is unknown";
    return false;
  }
  // Computed outside the try block because the handler below names this folder too.
  const ZUVString folderPath = home.IsEmpty() ? ZUVString() : AbsoluteFolderPath(home);
  try {
    ZUVFileSpecification library(libraryPath);
    if (!home.IsEmpty()) {
      // Made here (with its parents) unless it exists; then checked.
      ZUVFolderSpecification wanted(folderPath);
      if (!wanted.IsFolder()) wanted.CreateFolder();
      // CreateFolder supplies missing parents, which PrepareServerFolder does not; this call then
      // checks the result and gives the system's reason. Write access is not asked for.
      PrepareServerFolder(folderPath, nullptr, false);
    }
    ZUVFolderSpecification extension =
        home.IsEmpty() ? library.GetParent(1) : ZUVFolderSpecification(folderPath);
    if (!extension.IsFolder()) extension.CreateFolder();
    if (!extension.IsFolder()) {
      if (failure != nullptr) *failure = ZUVString("cannot create the folder \"") + extension.GetPath() + "\"";
      return false;
    }
    // GetPath has to end in a separator for this: "/srv/zuv/" grows to "/srv/zuv/ZUV Files/" and
    // then to "/srv/zuv/ZUV Files/Logs/".
    ZUVString files = extension.GetPath();
    files.Append(kZUVFilesFolderName);
    files.Append(TextPiece(kPathSeparator));
    ZUVString logs = files;
    logs.Append(kLogsFolderName);
    logs.Append(TextPiece(kPathSeparator));
    // Either may be missing (the server makes them), but not something else.
    for (const ZUVString& path : {files, logs}) {
      std::string name = path.ToStdString();
      name.pop_back();  // "file/" would not name the file
      struct stat info;
      // A failed stat passes here whatever its cause; ZUVServer::CreateFolderLayout runs both
      // folders through PrepareServerFolder later.
      if (::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        ThrowFolderFailure("cannot use the folder", name, ENOTDIR);
      }
    }
    // Filled in after the checks, so a failed check leaves *location as it was.
    location->libraryFile = library;
    location->extensionFolder = extension;
    location->logsFolder = ZUVFolderSpecification(logs);
    return true;
  } catch (const ZUVException& failed) {
    // The library names a folder, or the home folder is a file or unusable.
    if (failure != nullptr) {
      *failure = failed.GetDescription();
      if (failure->IsEmpty()) {
        *failure = ZUVString("cannot use the folder \"") + (home.IsEmpty() ? libraryPath : folderPath) +
                   "\": " + TextPiece(std::system_category().message(ENOTDIR).c_str());
      }
    }
    return false;
  }
}

ZUVString FindStandardModulesFolder(const ZUVString& libraryPath) {
  std::string folder;
  // A configured folder is taken without a test that it exists; an empty value turns the search
  // off.
  if (const char* configured = getenv(kStandardModulesVariable)) {
    folder = configured;
    if (folder.empty()) return ZUVString();
  } else {
    std::string library = libraryPath.ToStdString();
    const size_t slash = library.rfind(kPathSeparator);
    const std::string beside = slash == std::string::npos ? std::string("./") : library.substr(0, slash + 1);
    for (const char* name : {kInstalledModulesFolderName, kBuiltModulesFolderName}) {
      struct stat info;
      if (::stat((beside + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        folder = beside + name;
        break;
      }
    }
    if (folder.empty()) return ZUVString();
  }
  // Works on the text alone: "build/host/../stdmodules" becomes "build/stdmodules". The result is
  // not empty, so back() below is valid.
  folder = std::filesystem::path(folder).lexically_normal().string();
  if (folder.back() != kPathSeparator) folder += kPathSeparator;
  return ZUVString(folder.c_str());
}

bool LocateServerFolders(ServerLocation* location, ZUVString* failure) {
  ZUVString library;
  if (!FindOwnLibraryPath(&library)) {
    if (failure != nullptr) *failure = "the extension cannot find the path of its own library";
    return false;
  }
  const char* home = getenv(kHomeVariable);
  return LocateServerFolders(library, ZUVString(home ? home : ""), location, failure);
}

}  // namespace zuv
