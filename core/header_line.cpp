/*
 * Rebuilds a header line in buffer_ with the spaces after colons dropped, then sets name and text
 * as views into that buffer.
 */
#include "core/header_line.h"

#include "core/zuv_string.h"

namespace zuv {

bool HeaderLine::Read(std::string_view line) {
  name_ = std::string_view();
  text_ = std::string_view();
  if (line.find(':') == std::string_view::npos) return false;
  buffer_.clear();
  for (size_t i = 0; i < line.size(); ++i) {
    buffer_.push_back(line[i]);
    // Skips one space only: "A :  b" is stored as "A : b", giving the name "A " and the text " b",
    // since trimming touches just the ends of the line.
    if (line[i] == ':' && i + 1 < line.size() && line[i + 1] == ' ') ++i;
  }
  std::string_view trimmed(buffer_);
  const size_t first = trimmed.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return false;
  trimmed = trimmed.substr(first, trimmed.find_last_not_of(kWhitespace) + 1 - first);
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return false;
  name_ = trimmed.substr(0, colon);
  text_ = trimmed.substr(colon + 1);
  return true;
}

std::string_view HeaderLine::GetNameWithoutPrefix() const {
  constexpr std::string_view kPrefix = "HTTP_";
  if (name_.size() < kPrefix.size()) return name_;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    // The prefix is in capitals already, so only the name is mapped.
    if (kUpperCaseMap[uint8_t(name_[i])] != uint8_t(kPrefix[i])) return name_;
  }
  return name_.substr(kPrefix.size());
}

}  // namespace zuv
