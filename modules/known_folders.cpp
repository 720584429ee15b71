#include "modules/known_folders.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "modules/module_request.h"

namespace zuv {

std::string ResolveExistingPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string();
  std::string head = path;
  std::string tail;
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(head.c_str(), resolved) != nullptr) {
      std::string result(resolved);
      if (!tail.empty()) result += (result == "/" ? "" : "/") + tail;
      return result;
    }
    size_t slash = head.find_last_of('/');
    std::string name = head.substr(slash + 1);
    if (name == "..") return std::string();  // cannot tell where it leads
    if (!name.empty()) tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
  }
}

bool ResolvedPathInside(std::string path, std::string root) {
  if (path.empty() || root.empty()) return false;
  while (root.size() > 1 && root.ends_with("/")) root.pop_back();
  while (path.size() > 1 && path.ends_with("/")) path.pop_back();
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

KnownFolders& KnownFolders::Of(const ModuleRequest& request) {
  // On the heap: the thread's own block of a loaded library is small.
  thread_local std::unique_ptr<KnownFolders> known;
  if (known == nullptr) known = std::make_unique<KnownFolders>();
  known->BeginRequest(&request, request.GetRequestNumber());
  return *known;
}

void KnownFolders::BeginRequest(const ModuleRequest* request, uint32_t requestNumber) {
  // Request number 0 is no request of a server's: nothing is kept for it.
  if (request == request_ && requestNumber == requestNumber_ && requestNumber != 0) return;
  request_ = request;
  requestNumber_ = requestNumber;
  regionPath_.Clear();
  regionFolder_.Clear();
  resolved_.clear();
  plainFolders_.clear();
}

const ZUVString& KnownFolders::RegionFolder(const ZUVString& regionPath, ModuleRequest* request) {
  if (regionFolder_.IsEmpty() || regionPath_ != regionPath) {
    regionFolder_ = request->MapPath(regionPath);
    regionPath_ = regionPath;
  }
  return regionFolder_;
}

bool KnownFolders::StaysInside(const ZUVString& physicalPath, const ZUVString& rootPath) {
  std::string root = rootPath.ToStdString();
  // A final "/" changes nothing that the resolution answers.
  while (root.size() > 1 && root.ends_with("/")) root.pop_back();
  const std::string path = physicalPath.ToStdString();
  if (PlainBelow(path, root) == Answer::kInside) return true;
  return ResolvedPathInside(ResolveFile(path), ResolveFolder(root));
}

// kInside when path is root, "/" and pieces of which none is empty, ".", ".."
// or a link: path resolves to the resolved root followed by those pieces,
// whatever the root resolves to. The last piece may be missing when a folder
// of root's is on the way (the root itself may be missing: then resolving
// it may fail). kUnknown for anything else: the whole resolution answers.
KnownFolders::Answer KnownFolders::PlainBelow(const std::string& path, const std::string& root) {
  if (root.empty() || root == "/" || path.size() <= root.size() + 1 ||
      path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') {
    return Answer::kUnknown;
  }
  size_t at = root.size() + 1;
  for (;;) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string_view piece(path.data() + at, end - at);
    if (piece.empty() || piece == "." || piece == "..") return Answer::kUnknown;
    if (slash == std::string::npos) break;
    if (!PlainFolder(path.substr(0, slash))) return Answer::kUnknown;
    at = slash + 1;
  }
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    return S_ISLNK(info.st_mode) ? Answer::kUnknown : Answer::kInside;
  }
  const bool inFolder = at > root.size() + 1;
  return errno == ENOENT && inFolder ? Answer::kInside : Answer::kUnknown;
}

// True when folder is a folder and no link (looked at once per request).
bool KnownFolders::PlainFolder(const std::string& folder) {
  for (const std::string& known : plainFolders_) {
    if (known == folder) return true;
  }
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (plainFolders_.size() == kKeptFolders) plainFolders_.erase(plainFolders_.begin());
  plainFolders_.push_back(folder);
  return true;
}

const std::string& KnownFolders::ResolveFolder(const std::string& folder) {
  for (const auto& [path, resolved] : resolved_) {
    if (path == folder) return resolved;
  }
  if (resolved_.size() == kKeptFolders) resolved_.erase(resolved_.begin());
  resolved_.emplace_back(folder, ResolveExistingPath(folder));
  return resolved_.back().second;
}

// The answer of ResolveExistingPath(path), with the folder of path resolved once
// per request: when the last piece is no link (one lstat tells), the path
// resolves to its resolved folder followed by that piece, whether the piece
// exists or not. Anything else is resolved whole.
std::string KnownFolders::ResolveFile(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return ResolveExistingPath(path);
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return ResolveExistingPath(path);
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return ResolveExistingPath(path);
  } else if (errno != ENOENT) {
    return ResolveExistingPath(path);
  }
  const std::string& folder = ResolveFolder(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (folder.empty()) return ResolveExistingPath(path);
  return folder + (folder == "/" ? "" : "/") + name;
}

}  // namespace zuv
