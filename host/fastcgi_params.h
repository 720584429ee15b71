// FastCgiParams: the CGI parameters a FastCGI peer sends with one request,
// and what zuvd makes of them: the request facts the extension reads as
// server variables. A plain value; built and read by the request's worker.

#ifndef ZUV_HOST_FASTCGI_PARAMS_H_
#define ZUV_HOST_FASTCGI_PARAMS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/request_facts.h"

namespace zuv {

class FastCgiParams {
 public:
  // From "NAME=value" texts, as libfcgi hands them over (a null-terminated
  // array); an entry without "=" is skipped.
  static FastCgiParams FromEnvironment(char** environment);

  void Add(std::string name, std::string value);

  // The value of the parameter called name (exact letter case), or null.
  const std::string* Find(std::string_view name) const;

  // The request path as the client sent it (still escaped, without the
  // query): REQUEST_URI up to its "?" (without the scheme and host of a
  // request line that names the whole URL), else DOCUMENT_URI, else
  // SCRIPT_NAME followed by PATH_INFO.
  std::string RawPath() const;

  // QUERY_STRING, else what follows the "?" of REQUEST_URI.
  std::string Query() const;

  // Fills the facts that come from the peer: method, raw path, query,
  // protocol, addresses and ports, and the request headers (each HTTP_<NAME>
  // parameter becomes a header with its name rebuilt, "HTTP_USER_AGENT"
  // giving "User-Agent", after CONTENT_TYPE and CONTENT_LENGTH, which
  // become "Content-Type" and "Content-Length").
  void FillFacts(RequestFacts* facts) const;

  // The server variables whose value the peer knows better than the facts
  // do: SERVER_PROTOCOL, REMOTE_HOST, REMOTE_USER,
  // AUTH_USER, AUTH_TYPE and HTTPS ("on" when the peer says the client came
  // over TLS, else "off"). Answers false for any other name, and for these
  // when the peer did not send them (the facts then answer). SERVER_NAME
  // comes from the Host header, as over HTTP: nginx's own SERVER_NAME is
  // the configured name ("_" for a catch-all server).
  bool LookupOverride(std::string_view name, std::string* value) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// "USER_AGENT" gives "User-Agent".
std::string HeaderNameFromCgi(std::string_view cgi_name);

}  // namespace zuv

#endif  // ZUV_HOST_FASTCGI_PARAMS_H_
