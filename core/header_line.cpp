#include "core/header_line.h"

#include "core/zuv_string.h"

namespace zuv {

bool HeaderLine::Read(std::string_view line) {
  name_ = std::string_view();
  text_ = std::string_view();
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Copied in runs: each ": " ends a run with its ":".
  buffer_.clear();
  size_t start = 0;
  for (; colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    if (colon + 1 < line.size() && line[colon + 1] == ' ') {
      buffer_.append(line.substr(start, colon + 1 - start));
      start = colon + 2;
      ++colon;  // the space is not looked at again
    }
  }
  buffer_.append(line.substr(start));
  std::string_view trimmed(buffer_);
  const size_t first = trimmed.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return false;
  trimmed = trimmed.substr(first, trimmed.find_last_not_of(kWhitespace) + 1 - first);
  const size_t separator = trimmed.find(':');
  if (separator == std::string_view::npos) return false;
  name_ = trimmed.substr(0, separator);
  text_ = trimmed.substr(separator + 1);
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
