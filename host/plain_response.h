// The short text responses that zuvd writes itself (errors, redirects,
// 304), in one place so that the loop and the workers write them alike.
// Pure functions; any thread.

#ifndef ZUV_HOST_PLAIN_RESPONSE_H_
#define ZUV_HOST_PLAIN_RESPONSE_H_

#include <string>

namespace zuv {

inline constexpr const char* kHostSoftware = "zuvd/0.1.0";

// The reason phrase of the statuses zuvd writes itself ("" for others).
const char* ReasonPhrase(int status);

// A response with a text/plain body of text and a line end (no body when
// text is empty, for 304, or when head_only). extra_headers: whole lines,
// each ending in CR LF.
std::string PlainResponse(int status, int http_minor, const std::string& text,
                          bool keep_alive, bool head_only,
                          const std::string& extra_headers = std::string());

}  // namespace zuv

#endif  // ZUV_HOST_PLAIN_RESPONSE_H_
