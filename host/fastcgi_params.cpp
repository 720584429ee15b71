/*
 * Keeps the parameters of one FastCGI request as a list of names and values and derives the host's
 * view of the request from it. FromEnvironment fills the list through Add, and the lookups go
 * through Find. FillFacts combines RawPath, Query and the HTTP_ parameters into a RequestFacts,
 * while LookupOverride answers a few server variables directly from what the web server sent.
 */
#include "host/fastcgi_params.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace zuv {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first, so strncasecmp stays inside both views, which need not end in
  // NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int PortNumber(const std::string* text) {
  if (text == nullptr) return 0;
  int port = atoi(text->c_str());
  // Text that is no number gives 0, and so does one out of range, such as 70000.
  return port > 0 && port <= 65535 ? port : 0;
}

}  // namespace

std::string HeaderNameFromCgi(std::string_view cgi_name) {
  std::string name(cgi_name);
  // True at the start and after each underscore, so both ACCEPT_LANGUAGE and accept_language
  // become Accept-Language.
  bool word_start = true;
  for (char& c : name) {
    if (c == '_') {
      c = '-';
      word_start = true;
      continue;
    }
    if (word_start && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!word_start && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    word_start = false;
  }
  return name;
}

FastCgiParams FastCgiParams::FromEnvironment(char** environment) {
  FastCgiParams params;
  for (char** entry = environment; entry != nullptr && *entry != nullptr;
       ++entry) {
    const char* equals = strchr(*entry, '=');
    if (equals == nullptr) continue;
    // Splitting at the first equals sign keeps later ones in the value: QUERY_STRING=a=b gives
    // a=b. The strings are copies, so FastCgiHost can still look up REMOTE_ADDR after
    // FCGX_Finish_r.
    params.Add(std::string(*entry, static_cast<size_t>(equals - *entry)),
               std::string(equals + 1));
  }
  return params;
}

void FastCgiParams::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

// Case must match exactly, and of duplicate names the first one added wins. The pointer leads into
// entries_, so it must not be used after this object is gone.
const std::string* FastCgiParams::Find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string FastCgiParams::RawPath() const {
  if (const std::string* uri = Find("REQUEST_URI"); uri && !uri->empty()) {
    std::string_view path(*uri);
    // The query is cut off first, so that a slash inside it is not taken for the start of the path
    // when a whole URL has only a host before the question mark.
    path = path.substr(0, path.find('?'));
    // A request line may name the whole URL ("GET http://host/a.zuv").
    for (std::string_view scheme : {"http://", "https://"}) {
      if (path.size() > scheme.size() &&
          strncasecmp(path.data(), scheme.data(), scheme.size()) == 0) {
        size_t slash = path.find('/', scheme.size());
        path = slash == std::string_view::npos ? std::string_view("/")
                                               : path.substr(slash);
        break;
      }
    }
    return std::string(path);
  }
  if (const std::string* uri = Find("DOCUMENT_URI"); uri && !uri->empty()) {
    return *uri;
  }
  // Either part may be missing; /a.zuv with the path info /x gives /a.zuv/x.
  const std::string* script = Find("SCRIPT_NAME");
  const std::string* info = Find("PATH_INFO");
  return (script ? *script : std::string()) + (info ? *info : std::string());
}

std::string FastCgiParams::Query() const {
  // An empty QUERY_STRING still counts as the answer; REQUEST_URI is used only when the parameter
  // is absent, and there /a?b?c gives b?c.
  if (const std::string* query = Find("QUERY_STRING")) return *query;
  const std::string* uri = Find("REQUEST_URI");
  if (uri == nullptr) return std::string();
  size_t mark = uri->find('?');
  return mark == std::string::npos ? std::string() : uri->substr(mark + 1);
}

void FastCgiParams::FillFacts(RequestFacts* facts) const {
  auto text = [this](std::string_view name) {
    const std::string* value = Find(name);
    return value != nullptr ? *value : std::string();
  };
  facts->method = text("REQUEST_METHOD");
  facts->raw_uri = RawPath();
  facts->query = Query();
  facts->protocol = text("SERVER_PROTOCOL");
  if (facts->protocol.empty()) facts->protocol = "HTTP/1.1";
  facts->remote_address = text("REMOTE_ADDR");
  facts->remote_port = PortNumber(Find("REMOTE_PORT"));
  facts->server_port = PortNumber(Find("SERVER_PORT"));
  facts->server_address = text("SERVER_ADDR");
  facts->headers.clear();
  // Enough for the worst case, since each parameter adds at most one header.
  facts->headers.reserve(entries_.size());
  if (const std::string* type = Find("CONTENT_TYPE"); type && !type->empty()) {
    facts->headers.emplace_back("Content-Type", *type);
  }
  if (const std::string* length = Find("CONTENT_LENGTH");
      length && !length->empty()) {
    facts->headers.emplace_back("Content-Length", *length);
  }
  for (const auto& [name, value] : entries_) {
    // The bare prefix is skipped too, as it would leave an empty header name.
    if (name.size() <= 5 || name.compare(0, 5, "HTTP_") != 0) continue;
    std::string_view cgi = std::string_view(name).substr(5);
    // The body's type and length come from the two parameters above.
    if (cgi == "CONTENT_TYPE" || cgi == "CONTENT_LENGTH") continue;
    facts->headers.emplace_back(HeaderNameFromCgi(cgi), value);
  }
}

// False leaves *value untouched and means that the name is not handled here or that the web server
// did not send the parameter.
bool FastCgiParams::LookupOverride(std::string_view name,
                                   std::string* value) const {
  auto pass = [&](std::string_view parameter) {
    const std::string* found = Find(parameter);
    if (found == nullptr) return false;
    *value = *found;
    return true;
  };
  if (SameName(name, "HTTPS")) {
    const std::string* https = Find("HTTPS");
    // HTTPS gets an answer even without the parameter: 1 gives on, while OFF, an empty value or
    // none gives off.
    bool on = https != nullptr && !https->empty() &&
              strcasecmp(https->c_str(), "off") != 0;
    *value = on ? "on" : "off";
    return true;
  }
  if (SameName(name, "SERVER_PROTOCOL")) return pass("SERVER_PROTOCOL");
  if (SameName(name, "REMOTE_HOST")) return pass("REMOTE_HOST");
  if (SameName(name, "AUTH_TYPE")) return pass("AUTH_TYPE");
  if (SameName(name, "REMOTE_USER") || SameName(name, "AUTH_USER")) {
    return pass("REMOTE_USER");
  }
  return false;
}

}  // namespace zuv
