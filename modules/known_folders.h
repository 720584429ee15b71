// KnownFolders: what the page-relative path service ('MRCP') learnt of the
// folders during one request: the region folder's physical path and the
// resolved form of the folders it looked at, so that a page with many
// includes maps and resolves its folders once. A path that names the root
// followed by plain pieces (no link among them) stays inside without any
// resolution: one lstat of each piece tells, of each folder once per
// request. Kept for the request that ran last on a thread; links may change
// between requests, so nothing is kept past the request (told apart by its
// number, which is new for every request of a server; number 0 keeps
// nothing). Used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

class ModuleRequest;

// The path with symbolic links of its existing part resolved; the part that
// does not exist yet is appended as it stands. Empty if nothing resolves
// (a path that is not absolute, or a ".." below a missing folder).
std::string ResolveExistingPath(const std::string& path);
// True when the resolved path lies in the resolved root or is it (final "/"
// ignored); false when either is empty.
bool ResolvedPathInside(std::string path, std::string root);

class KnownFolders {
 public:
  // The known folders of the calling thread, begun for request.
  static KnownFolders& Of(const ModuleRequest& request);

  // Forgets what it knew unless request and requestNumber are the last ones.
  void BeginRequest(const ModuleRequest* request, uint32_t requestNumber);
  // request->MapPath(regionPath), mapped once per request.
  const ZUVString& RegionFolder(const ZUVString& regionPath, ModuleRequest* request);
  // The answer of StaysInsideFolder(physicalPath, rootPath), with the
  // folders resolved once per request.
  bool StaysInside(const ZUVString& physicalPath, const ZUVString& rootPath);

 private:
  static constexpr size_t kKeptFolders = 8;
  enum class Answer { kInside, kUnknown };
  Answer PlainBelow(const std::string& path, const std::string& root);
  bool PlainFolder(const std::string& folder);
  const std::string& ResolveFolder(const std::string& folder);
  std::string ResolveFile(const std::string& path);

  const ModuleRequest* request_ = nullptr;
  uint32_t requestNumber_ = 0;
  ZUVString regionPath_;
  ZUVString regionFolder_;
  std::vector<std::pair<std::string, std::string>> resolved_;  // folder, resolved
  std::vector<std::string> plainFolders_;  // folders seen to be no links
};

}  // namespace zuv
