/*
 * Maps a file name's extension to a content type through one hash table, keyed by the extension in
 * lower case without its dot. The constructor fills the table, Load adds or replaces entries from
 * a file, and TypeOf only reads it. Load therefore has to finish before other threads look types
 * up.
 */
#include "host/mime_types.h"

#include <fstream>
#include <sstream>

namespace zuv {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, whatever the locale, so stored keys and lookups agree.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

MimeTypes::MimeTypes() {
  static const char* const kBuiltIn[][2] = {
      {"html", "text/html"},       {"htm", "text/html"},
      {"css", "text/css"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"txt", "text/plain"},
      {"xml", "application/xml"},  {"json", "application/json"},
      {"pdf", "application/pdf"},  {"zip", "application/zip"},
      {"gz", "application/gzip"},  {"wasm", "application/wasm"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},    {"ico", "image/vnd.microsoft.icon"},
      {"webp", "image/webp"},      {"avif", "image/avif"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},       {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},        {"mp4", "video/mp4"},
      {"webm", "video/webm"},      {"csv", "text/csv"},
  };
  for (const auto& entry : kBuiltIn) by_extension_[entry[0]] = entry[1];
}

bool MimeTypes::Load(const std::string& path) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type;
    // Skips blank lines and lines whose first word has no slash. A type without extensions adds
    // nothing.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    std::string extension;
    while (words >> extension) by_extension_[Lower(extension)] = type;
  }
  return true;
}

const std::string& MimeTypes::TypeOf(std::string_view path) const {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" gets the fallback, while
  // "/a.tar.GZ" looks up "gz".
  if (dot == std::string_view::npos ||
      (slash != std::string_view::npos && dot < slash)) {
    return fallback_;
  }
  auto it = by_extension_.find(Lower(path.substr(dot + 1)));
  return it == by_extension_.end() ? fallback_ : it->second;
}

}  // namespace zuv
