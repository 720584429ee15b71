#include "host/web_root.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <utility>

namespace zuv {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// realpath that answers a std::string; empty on failure.
std::string Resolve(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::string();
  return buffer;
}

}  // namespace

bool NormaliseUrlPath(std::string_view raw, std::string* path) {
  if (raw.empty() || raw[0] != '/') return false;
  // Built in a text each thread keeps (the room of a long one is not kept):
  // each segment is written behind its '/' as it is read, and taken back
  // when it is empty or ".". *path changes only once the whole path is read.
  constexpr size_t kKeptRoom = 16 * 1024;
  thread_local std::string kept;
  std::string& out = kept;
  if (out.capacity() > kKeptRoom) out = std::string();
  out.assign("/");
  size_t open = 0;  // where the '/' in front of the open segment stands
  bool trailing_slash = false;
  auto segment = [&] { return std::string_view(out).substr(open + 1); };
  auto close_segment = [&]() -> bool {
    trailing_slash = true;
    std::string_view text = segment();
    if (text == "..") return false;
    if (text.empty() || text == ".") out.resize(open);
    open = out.size();
    out.push_back('/');
    return true;
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '/') {
      if (!close_segment()) return false;
      continue;
    }
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      int high = HexValue(raw[i + 1]);
      int low = HexValue(raw[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
      if (c == '/') return false;
    }
    if (c == '\0') return false;
    out.push_back(c);
    trailing_slash = false;
  }
  std::string_view last = segment();
  if (last == "..") return false;
  if (last == ".") trailing_slash = true;
  if (last.empty() || last == ".") out.resize(open);
  if (out.empty() || trailing_slash) out.push_back('/');
  *path = out;
  return true;
}

WebRoot::WebRoot(const std::string& folder) {
  std::string resolved = Resolve(folder);
  struct stat info;
  if (resolved.empty() || stat(resolved.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return;
  }
  root_ = resolved;
}

WebRoot::Outcome WebRoot::Map(std::string_view raw, std::string* path,
                              std::string* physical) const {
  return Map(raw, path, physical, nullptr);
}

WebRoot::Outcome WebRoot::Map(std::string_view raw, std::string* path,
                              std::string* physical, Found* found) const {
  if (!NormaliseUrlPath(raw, path)) return Outcome::kMalformed;
  JoinRoot(*path, physical);
  return ResolvesInside(*physical, found) ? Outcome::kMapped
                                          : Outcome::kOutsideRoot;
}

WebRoot::Outcome WebRoot::MapNormalised(const std::string& path,
                                        std::string* physical) const {
  JoinRoot(path, physical);
  return ResolvesInside(*physical, nullptr) ? Outcome::kMapped
                                            : Outcome::kOutsideRoot;
}

void WebRoot::JoinRoot(const std::string& path, std::string* physical) const {
  if (root_ == "/") {
    *physical = path;
    return;
  }
  physical->reserve(root_.size() + path.size());
  physical->assign(root_);
  physical->append(path);
}

bool WebRoot::IsInside(const std::string& resolved) const {
  if (root_ == "/") return true;
  return resolved == root_ ||
         (resolved.size() > root_.size() &&
          resolved.compare(0, root_.size(), root_) == 0 &&
          resolved[root_.size()] == '/');
}

// Every component below the root is looked at once with lstat: the root is
// resolved already and the path holds no ".." segment, so a path without
// links stays inside. Only a path with a link on the way is resolved whole.
// A missing component ends the walk: the extension answers a missing file.
bool WebRoot::ResolvesInside(const std::string& physical, Found* found) const {
  Found ignored;
  if (found == nullptr) found = &ignored;
  *found = Found();
  const size_t start = root_ == "/" ? 0 : root_.size();
  // The prefixes are made in a text each thread keeps.
  constexpr size_t kKeptProbeRoom = 16 * 1024;
  thread_local std::string kept;
  std::string& probe = kept;
  if (probe.capacity() > kKeptProbeRoom) probe = std::string();
  probe.reserve(physical.size());
  probe.assign(physical, 0, start);
  struct stat info;
  bool walked = false;  // info holds what the whole path names
  size_t at = start;
  while (at + 1 < physical.size()) {
    size_t next = physical.find('/', at + 1);
    if (next == std::string::npos) next = physical.size();
    probe.append(physical, at, next - at);
    if (lstat(probe.c_str(), &info) != 0) return true;
    if (S_ISLNK(info.st_mode)) {
      if (!LinkResolvesInside(physical)) return false;
      walked = false;  // the link's target decides what the path names
      break;
    }
    walked = true;
    at = next;
  }
  if (!walked) {
    if (found == &ignored || stat(physical.c_str(), &info) != 0) return true;
  }
  // A final "/" names a folder only; stat answers ENOTDIR for anything else.
  found->folder = S_ISDIR(info.st_mode);
  found->exists = found->folder || physical.back() != '/';
  found->plain = walked && found->exists;
  if (found->plain) found->info = info;
  return true;
}

// Resolves the longest existing prefix of physical. A missing file is fine
// (the extension answers it), but a dangling link is not followed.
bool WebRoot::LinkResolvesInside(const std::string& physical) const {
  std::string probe = physical;
  while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
  while (probe.size() > root_.size()) {
    std::string resolved = Resolve(probe);
    if (!resolved.empty()) return IsInside(resolved);
    struct stat info;
    if (lstat(probe.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return false;
    }
    size_t slash = probe.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    probe.resize(slash);
  }
  return true;
}

}  // namespace zuv
