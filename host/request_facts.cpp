#include "host/request_facts.h"

#include <strings.h>

namespace zuv {

namespace {

// A header name's byte as it stands in the CGI name.
char CgiNameChar(char c) {
  if (c == '-') return '_';
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// ALL_HTTP into *text, in the room it has.
void AllHttp(const RequestFacts& facts, std::string* text) {
  text->clear();
  for (const auto& [name, value] : facts.headers) {
    text->append("HTTP_");
    for (char c : name) text->push_back(CgiNameChar(c));
    text->push_back(':');
    text->append(value);
    text->append("\r\n");
  }
}

std::string AllRaw(const RequestFacts& facts) {
  std::string text;
  for (const auto& [name, value] : facts.headers) {
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
  }
  return text;
}

// SERVER_NAME: the Host header without its port, else the listening address.
std::string ServerName(const RequestFacts& facts) {
  const std::string* host = facts.FindHeader("Host");
  if (host == nullptr || host->empty()) return facts.server_address;
  std::string name = *host;
  if (name.front() == '[') {
    size_t close = name.find(']');
    return close == std::string::npos ? name : name.substr(0, close + 1);
  }
  size_t colon = name.rfind(':');
  if (colon != std::string::npos) name.resize(colon);
  return name;
}

// HTTP_<NAME>: every header whose CGI name matches, joined as HTTP allows.
// SameName(CgiHeaderName(name), cgi_name) without making the CGI name.
bool HasCgiName(std::string_view name, std::string_view cgi_name) {
  if (name.size() != cgi_name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] == '-' ? '_' : name[i];
    if (tolower(static_cast<unsigned char>(c)) != tolower(static_cast<unsigned char>(cgi_name[i]))) {
      return false;
    }
  }
  return true;
}

bool HeaderVariable(const RequestFacts& facts, std::string_view cgi_name,
                    std::string* value) {
  bool found = false;
  value->clear();
  for (const auto& [name, text] : facts.headers) {
    if (!HasCgiName(name, cgi_name)) continue;
    if (found) value->append(SameName(name, "Cookie") ? "; " : ", ");
    value->append(text);
    found = true;
  }
  return found;
}

}  // namespace

const std::string* RequestFacts::FindHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return &header.second;
  }
  return nullptr;
}

std::string CgiHeaderName(std::string_view name) {
  std::string cgi(name);
  for (char& c : cgi) c = CgiNameChar(c);
  return cgi;
}

zuv_path_facts PathFacts(const struct stat& info) {
  zuv_path_facts facts{};
  facts.size = sizeof facts;
  facts.mode = uint32_t(info.st_mode);
  facts.device = uint64_t(info.st_dev);
  facts.inode = uint64_t(info.st_ino);
  facts.length = info.st_size > 0 ? uint64_t(info.st_size) : 0;
  facts.modified_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  facts.changed_ns = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return facts;
}

bool LookupServerVariable(const RequestFacts& facts, std::string_view name,
                          std::string* value) {
  auto is = [&](const char* expected) { return SameName(name, expected); };
  if (name.size() > 5 && SameName(name.substr(0, 5), "HTTP_")) {
    return HeaderVariable(facts, name.substr(5), value);
  }
  if (is("ALL_HTTP")) {
    AllHttp(facts, value);
  } else if (is("ALL_RAW")) {
    *value = AllRaw(facts);
  } else if (is("SCRIPT_NAME") || is("PATH_INFO") || is("URL")) {
    *value = facts.path;
  } else if (is("PATH_TRANSLATED")) {
    *value = facts.physical_path;
  } else if (is("QUERY_STRING")) {
    *value = facts.query;
  } else if (is("REQUEST_METHOD")) {
    *value = facts.method;
  } else if (is("REQUEST_URI")) {
    *value = facts.raw_uri;
    if (!facts.query.empty()) *value += "?" + facts.query;
  } else if (is("SERVER_SOFTWARE")) {
    *value = facts.server_software;
  } else if (is("SERVER_NAME")) {
    *value = ServerName(facts);
  } else if (is("SERVER_PORT")) {
    *value = std::to_string(facts.server_port);
  } else if (is("SERVER_PROTOCOL")) {
    *value = facts.protocol;
  } else if (is("GATEWAY_INTERFACE")) {
    *value = "CGI/1.1";
  } else if (is("REMOTE_ADDR") || is("REMOTE_HOST")) {
    *value = facts.remote_address;
  } else if (is("REMOTE_PORT")) {
    *value = std::to_string(facts.remote_port);
  } else if (is("REMOTE_USER") || is("AUTH_USER") || is("AUTH_TYPE")) {
    value->clear();  // zuvd authenticates nobody; the extension reads
                     // the Authorization header itself
  } else if (is("CONTENT_TYPE")) {
    const std::string* header = facts.FindHeader("Content-Type");
    *value = header != nullptr ? *header : std::string();
  } else if (is("CONTENT_LENGTH")) {
    if (facts.content_length) {
      *value = std::to_string(*facts.content_length);
      return true;
    }
    const std::string* header = facts.FindHeader("Content-Length");
    if (header == nullptr) return false;
    *value = *header;
  } else if (is("HTTPS")) {
    *value = "off";
  } else if (is("APPL_PHYSICAL_PATH")) {
    *value = facts.root == "/" ? facts.root : facts.root + "/";
  } else {
    return false;
  }
  return true;
}

}  // namespace zuv
