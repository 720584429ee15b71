// The conditions and ranges of a static file request: entity tags,
// If-None-Match, If-Range and single byte ranges (RFC 9110, 13 and 14).
// Pure functions; any thread.

#ifndef ZUV_HOST_FILE_CONDITIONS_H_
#define ZUV_HOST_FILE_CONDITIONS_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zuv {

// A strong entity tag for a file version: its size and modification time,
// quoted ("\"<size hex>-<mtime seconds hex>-<nanoseconds hex>\"").
std::string FileEntityTag(uint64_t size, time_t mtime, long mtime_nsec);

// If-None-Match: true when the list ("*", or tags, weak or strong) names
// the tag (weak comparison).
bool NoneMatchHits(std::string_view if_none_match, const std::string& tag);

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

enum class RangeOutcome {
  kWhole,          // no usable Range: send the whole file (200)
  kPartial,        // *range holds the one range to send (206)
  kUnsatisfiable,  // no byte of the file is in the range (416)
};

// Reads a Range header for a file of size bytes. One range in "bytes=" is
// served ("a-b", "a-", "-n"); a list of several ranges, another unit or a
// malformed value is ignored (the whole file goes out).
RangeOutcome ParseByteRange(std::string_view header, uint64_t size,
                            ByteRange* range);

}  // namespace zuv

#endif  // ZUV_HOST_FILE_CONDITIONS_H_
