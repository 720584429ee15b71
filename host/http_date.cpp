/*
 * Converts between time_t and HTTP date text in GMT, through the C library's strftime and
 * strptime.
 */
#include "host/http_date.h"

#include <cstring>

namespace zuv {

std::string FormatHttpDate(time_t time) {
  struct tm parts;
  gmtime_r(&time, &parts);
  char buffer[64];
  size_t length =
      strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(buffer, length);
}

bool ParseHttpDate(std::string_view text, time_t* time) {
  std::string copy(text);
  static const char* const kForms[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  for (const char* form : kForms) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    const char* end = strptime(copy.c_str(), form, &parts);
    // Text left over after the form fails it, so a valid date followed by anything else is refused
    // rather than half read.
    if (end == nullptr || *end != '\0') continue;
    *time = timegm(&parts);
    return true;
  }
  return false;
}

}  // namespace zuv
