// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") for Last-Modified and
// If-Modified-Since. Pure functions; safe from any thread.

#ifndef ZUV_HOST_HTTP_DATE_H_
#define ZUV_HOST_HTTP_DATE_H_

#include <ctime>
#include <string>
#include <string_view>

namespace zuv {

// Formats a time as an HTTP date in GMT.
std::string FormatHttpDate(time_t time);

// Parses the three date forms HTTP allows (IMF-fixdate, RFC 850, asctime).
// Answers false for anything else.
bool ParseHttpDate(std::string_view text, time_t* time);

}  // namespace zuv

#endif  // ZUV_HOST_HTTP_DATE_H_
