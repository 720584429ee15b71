// MimeTypes: the content type of a static file by its name's extension,
// from the system's mime.types (Debian's media-types package) with a small
// built-in table for when that file is missing. Loaded once at start;
// read-only and safe from every thread afterwards.

#ifndef ZUV_HOST_MIME_TYPES_H_
#define ZUV_HOST_MIME_TYPES_H_

#include <string>
#include <string_view>
#include <unordered_map>

namespace zuv {

inline constexpr const char* kSystemMimeTypes = "/etc/mime.types";

class MimeTypes {
 public:
  // Starts with the built-in table.
  MimeTypes();

  // Adds the entries of a mime.types file ("type ext ext..." lines, "#"
  // comments); they take precedence over the built-in ones. False when the
  // file cannot be read (the built-in table stays).
  bool Load(const std::string& path);

  // The type for path's extension (letter case ignored), or
  // "application/octet-stream".
  const std::string& TypeOf(std::string_view path) const;

 private:
  std::unordered_map<std::string, std::string> by_extension_;
  std::string fallback_ = "application/octet-stream";
};

}  // namespace zuv

#endif  // ZUV_HOST_MIME_TYPES_H_
