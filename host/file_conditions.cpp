/*
 * Works out whether a client's cached copy is current and which bytes of a file a request wants.
 * NoneMatchHits looks for the tag that FileEntityTag builds, and ParseByteRange turns a header
 * into offsets inside the file. The parsing works on views into the caller's text, without copying
 * it.
 */
#include "host/file_conditions.h"

#include <charconv>
#include <cstdio>

namespace zuv {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// Digits only, and a number past 64 bits fails instead of wrapping.
bool ParseDigits(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                   *value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

// Size 4096, second 256 and nanosecond 10 give "1000-100-a", quotes included.
std::string FileEntityTag(uint64_t size, time_t mtime, long mtime_nsec) {
  char text[80];
  snprintf(text, sizeof text, "\"%llx-%llx-%lx\"",
           static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(mtime),
           static_cast<unsigned long>(mtime_nsec));
  return text;
}

// The tag must be passed with its quotes and without "W/", which is stripped from the list items
// only. Splitting at commas cannot cut a tag from FileEntityTag, as it contains none.
bool NoneMatchHits(std::string_view list, const std::string& tag) {
  std::string_view opaque = std::string_view(tag);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    if (item == "*") return true;
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == opaque) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

RangeOutcome ParseByteRange(std::string_view header, uint64_t size,
                            ByteRange* range) {
  header = Trim(header);
  if (header.substr(0, 6) != "bytes=") return RangeOutcome::kWhole;
  std::string_view spec = Trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeOutcome::kWhole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeOutcome::kWhole;
  std::string_view first_text = Trim(spec.substr(0, dash));
  std::string_view last_text = Trim(spec.substr(dash + 1));
  uint64_t first = 0;
  uint64_t last = 0;
  if (first_text.empty()) {  // the last n bytes
    uint64_t suffix = 0;
    if (!ParseDigits(last_text, &suffix)) return RangeOutcome::kWhole;
    if (suffix == 0 || size == 0) return RangeOutcome::kUnsatisfiable;
    // "-500" of 2000 bytes gives 1500 to 1999; a suffix longer than the file starts at 0.
    range->first = suffix >= size ? 0 : size - suffix;
    range->last = size - 1;
    return RangeOutcome::kPartial;
  }
  if (!ParseDigits(first_text, &first)) return RangeOutcome::kWhole;
  if (last_text.empty()) {
    // Keeps size - 1 from wrapping on an empty file, which the check of first below then reports
    // as unsatisfiable.
    last = size == 0 ? 0 : size - 1;
  } else if (!ParseDigits(last_text, &last) || last < first) {
    return RangeOutcome::kWhole;
  }
  if (first >= size) return RangeOutcome::kUnsatisfiable;
  range->first = first;
  // "500-9999" of 2000 bytes gives 500 to 1999. The size is at least 1 here, because first is
  // below it.
  range->last = last >= size ? size - 1 : last;
  return RangeOutcome::kPartial;
}

}  // namespace zuv
