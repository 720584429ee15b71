// WebRoot: the folder that zuvd serves, and the mapping of URL paths into it.
// Immutable after construction; safe to use from every worker thread at once.

#ifndef ZUV_HOST_WEB_ROOT_H_
#define ZUV_HOST_WEB_ROOT_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace zuv {

// Decodes the percent escapes of a raw request path and normalises it:
// repeated "/" collapse, "." segments vanish, a final "/" is kept.
// Answers false (the request is answered 400) for a path that does not start
// with "/", a malformed escape, a NUL byte, an encoded "/" and any ".."
// segment, so that no such path ever reaches the file system.
bool NormaliseUrlPath(std::string_view raw, std::string* path);

class WebRoot {
 public:
  enum class Outcome { kMapped, kMalformed, kOutsideRoot };

  // REQUIRES: folder names an existing folder (checked by Valid()).
  explicit WebRoot(const std::string& folder);

  WebRoot(const WebRoot&) = delete;
  WebRoot& operator=(const WebRoot&) = delete;

  // True when the folder exists and could be resolved.
  bool Valid() const { return !root_.empty(); }

  // The resolved root folder, without a final "/" (except for "/" itself).
  const std::string& Folder() const { return root_; }

  // Maps a raw (still escaped) URL path: normalises it into *path and sets
  // *physical to the root followed by it. kOutsideRoot when a symbolic link
  // on the way resolves outside the root (or dangles).
  Outcome Map(std::string_view raw, std::string* path,
              std::string* physical) const;

  // Maps an already normalised path; see Map.
  Outcome MapNormalised(const std::string& path, std::string* physical) const;

  // What the mapping learnt of the physical path (following links), so that
  // the caller needs no stat of its own.
  struct Found {
    bool exists = false;
    bool folder = false;
    // The whole path was looked at with lstat, no link on the way and none
    // at its end: info is what stat would answer.
    bool plain = false;
    struct stat info {};
  };
  // Map, and *found (when not null) describes the physical path when kMapped.
  Outcome Map(std::string_view raw, std::string* path, std::string* physical,
              Found* found) const;

 private:
  // *physical = the root, then path (a normalised URL path).
  void JoinRoot(const std::string& path, std::string* physical) const;
  bool IsInside(const std::string& resolved) const;
  bool ResolvesInside(const std::string& physical, Found* found) const;
  bool LinkResolvesInside(const std::string& physical) const;

  std::string root_;
};

}  // namespace zuv

#endif  // ZUV_HOST_WEB_ROOT_H_
