// RequestFacts: what zuvd knows about one request, in the form the extension
// reads it as server variables. Built by the worker thread that serves the
// request and read only by that thread.

#ifndef ZUV_HOST_REQUEST_FACTS_H_
#define ZUV_HOST_REQUEST_FACTS_H_

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/include/zuv_extension.h"

namespace zuv {

struct RequestFacts {
  std::string server_software;  // "zuvd/<version>"
  std::string method;
  std::string raw_uri;          // as received, without the query
  std::string path;             // decoded, normalised
  std::string physical_path;    // the path inside the web root
  std::string query;            // raw, without "?"
  std::string protocol;         // "HTTP/1.1"
  std::string remote_address;
  int remote_port = 0;
  int server_port = 0;
  std::string server_address;   // the listening address
  std::string root;             // the web root folder
  // What the web root's map found at physical_path; size 0 when nothing
  // (see zuv_path_facts).
  zuv_path_facts path_facts{};
  // The body's length: the Content-Length, or what a chunked body came to.
  std::optional<uint64_t> content_length;
  // Request headers as received, in order.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header called name (letter case ignored), or null.
  const std::string* FindHeader(std::string_view name) const;
};

// The facts of a path as lstat (or stat) answered them.
zuv_path_facts PathFacts(const struct stat& info);

// Looks up the server variable called name (letter case ignored): *value is
// the value as it lies in facts or, when it had to be made, in *scratch.
// Answers false when zuvd does not deliver it; the list is in
// zuv_extension.h.
bool FindServerVariable(const RequestFacts& facts, std::string_view name,
                        std::string* scratch, std::string_view* value);

// FindServerVariable with the value copied into *value.
bool LookupServerVariable(const RequestFacts& facts, std::string_view name,
                          std::string* value);

// The CGI form of a header name: "HTTP_" is not included; upper case, "-"
// written "_" (User-Agent gives USER_AGENT).
std::string CgiHeaderName(std::string_view name);

}  // namespace zuv

#endif  // ZUV_HOST_REQUEST_FACTS_H_
