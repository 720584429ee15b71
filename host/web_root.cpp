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
  std::string normalised;
  normalised.reserve(raw.size() + 1);
  std::string segment;
  bool trailing_slash = false;
  auto close_segment = [&]() -> bool {
    trailing_slash = true;
    if (segment.empty() || segment == ".") {
      segment.clear();
      return true;
    }
    if (segment == "..") return false;
    normalised.push_back('/');
    normalised.append(segment);
    segment.clear();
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
    segment.push_back(c);
    trailing_slash = false;
  }
  if (!segment.empty()) {
    if (segment == "..") return false;
    if (segment == ".") {
      trailing_slash = true;
    } else {
      normalised.push_back('/');
      normalised.append(segment);
    }
  }
  if (normalised.empty() || trailing_slash) normalised.push_back('/');
  *path = std::move(normalised);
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
  *physical = root_ == "/" ? *path : root_ + *path;
  return ResolvesInside(*physical, found) ? Outcome::kMapped
                                          : Outcome::kOutsideRoot;
}

WebRoot::Outcome WebRoot::MapNormalised(const std::string& path,
                                        std::string* physical) const {
  *physical = root_ == "/" ? path : root_ + path;
  return ResolvesInside(*physical, nullptr) ? Outcome::kMapped
                                            : Outcome::kOutsideRoot;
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
  std::string probe;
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
