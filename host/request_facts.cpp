#include "host/request_facts.h"

#include <strings.h>

#include <iterator>
#include <utility>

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
std::string_view ServerName(const RequestFacts& facts) {
  const std::string* host = facts.FindHeader("Host");
  if (host == nullptr || host->empty()) return facts.server_address;
  std::string_view name = *host;
  if (name.front() == '[') {
    size_t close = name.find(']');
    return close == std::string_view::npos ? name : name.substr(0, close + 1);
  }
  size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) name = name.substr(0, colon);
  return name;
}

// HTTP_<NAME>: every header whose CGI name matches, joined as HTTP allows.
// SameName(CgiHeaderName(name), cgi_name) without making the CGI name.
bool HasCgiName(std::string_view name, std::string_view cgi_name) {
  if (name.size() != cgi_name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char wanted = cgi_name[i] >= 'a' && cgi_name[i] <= 'z' ? char(cgi_name[i] - 'a' + 'A') : cgi_name[i];
    if (CgiNameChar(name[i]) != wanted) return false;
  }
  return true;
}

// One header is answered where it lies; several are joined in *scratch.
bool HeaderVariable(const RequestFacts& facts, std::string_view cgi_name,
                    std::string* scratch, std::string_view* value) {
  const std::string* first = nullptr;
  bool joined = false;
  for (const auto& [name, text] : facts.headers) {
    if (!HasCgiName(name, cgi_name)) continue;
    if (first == nullptr) {
      first = &text;
      continue;
    }
    if (!joined) {
      *scratch = *first;
      joined = true;
    }
    scratch->append(SameName(name, "Cookie") ? "; " : ", ");
    scratch->append(text);
  }
  if (first == nullptr) return false;
  *value = joined ? std::string_view(*scratch) : std::string_view(*first);
  return true;
}

}  // namespace

// The pointer leads into headers, so it must not be used after that vector changes or the facts
// are gone.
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

namespace {

// The variables zuvd delivers besides HTTP_<NAME>.
enum class Variable {
  kAllHttp, kAllRaw, kPath, kPathTranslated, kQueryString, kRequestMethod, kRequestUri,
  kServerSoftware, kServerName, kServerPort, kServerProtocol, kGatewayInterface, kRemoteAddress,
  kRemotePort, kNobody, kContentType, kContentLength, kHttps, kApplPhysicalPath,
};

struct NamedVariable {
  std::string_view name;  // upper case
  Variable variable;
};

constexpr NamedVariable kVariables[] = {
    {"ALL_HTTP", Variable::kAllHttp},
    {"ALL_RAW", Variable::kAllRaw},
    {"SCRIPT_NAME", Variable::kPath},
    {"PATH_INFO", Variable::kPath},
    {"URL", Variable::kPath},
    {"PATH_TRANSLATED", Variable::kPathTranslated},
    {"QUERY_STRING", Variable::kQueryString},
    {"REQUEST_METHOD", Variable::kRequestMethod},
    {"REQUEST_URI", Variable::kRequestUri},
    {"SERVER_SOFTWARE", Variable::kServerSoftware},
    {"SERVER_NAME", Variable::kServerName},
    {"SERVER_PORT", Variable::kServerPort},
    {"SERVER_PROTOCOL", Variable::kServerProtocol},
    {"GATEWAY_INTERFACE", Variable::kGatewayInterface},
    {"REMOTE_ADDR", Variable::kRemoteAddress},
    {"REMOTE_HOST", Variable::kRemoteAddress},
    {"REMOTE_PORT", Variable::kRemotePort},
    {"REMOTE_USER", Variable::kNobody},
    {"AUTH_USER", Variable::kNobody},
    {"AUTH_TYPE", Variable::kNobody},
    {"CONTENT_TYPE", Variable::kContentType},
    {"CONTENT_LENGTH", Variable::kContentLength},
    {"HTTPS", Variable::kHttps},
    {"APPL_PHYSICAL_PATH", Variable::kApplPhysicalPath},
};

// The variables by the length of their names: those of length n are
// kVariables[first[n]] up to kVariables[first[n + 1]].
class VariablesByLength {
 public:
  static constexpr size_t kLongest = 24;
  constexpr VariablesByLength() {
    size_t at = 0;
    for (size_t length = 0; length <= kLongest; ++length) {
      first_[length] = at;
      for (size_t i = 0; i < std::size(kVariables); ++i) {
        if (kVariables[i].name.size() == length) order_[at++] = &kVariables[i];
      }
    }
    first_[kLongest + 1] = at;
  }
  // The candidates for a name of this length.
  std::pair<const NamedVariable* const*, const NamedVariable* const*> OfLength(size_t length) const {
    if (length > kLongest) return {nullptr, nullptr};
    return {order_ + first_[length], order_ + first_[length + 1]};
  }

 private:
  const NamedVariable* order_[std::size(kVariables)] = {};
  size_t first_[kLongest + 2] = {};
};

// name equals upper (ASCII letter case ignored in name).
bool IsName(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

bool FindServerVariable(const RequestFacts& facts, std::string_view name,
                        std::string* scratch, std::string_view* value) {
  if (name.size() > 5 && IsName(name.substr(0, 5), "HTTP_")) {
    return HeaderVariable(facts, name.substr(5), scratch, value);
  }
  static constexpr VariablesByLength byLength;
  if (name.size() > VariablesByLength::kLongest) return false;
  auto [first, end] = byLength.OfLength(name.size());
  auto among = [first = first, end = end](std::string_view key) -> const NamedVariable* {
    for (auto candidate = first; candidate != end; ++candidate) {
      const std::string_view known = (*candidate)->name;
      if (known[0] == key[0] && known == key) return *candidate;
    }
    return nullptr;
  };
  // Names come in upper case as a rule; any other spelling is looked for
  // again in upper case.
  const NamedVariable* found = among(name);
  if (found == nullptr) {
    char upper[VariablesByLength::kLongest];
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    found = among(std::string_view(upper, name.size()));
  }
  if (found == nullptr) return false;
  auto made = [&](std::string text) {
    *scratch = std::move(text);
    *value = *scratch;
  };
  switch (found->variable) {
    case Variable::kAllHttp:
      AllHttp(facts, scratch);
      *value = *scratch;
      break;
    case Variable::kAllRaw:
      made(AllRaw(facts));
      break;
    case Variable::kPath:
      *value = facts.path;
      break;
    case Variable::kPathTranslated:
      *value = facts.physical_path;
      break;
    case Variable::kQueryString:
      *value = facts.query;
      break;
    case Variable::kRequestMethod:
      *value = facts.method;
      break;
    case Variable::kRequestUri:
      if (facts.query.empty()) {
        *value = facts.raw_uri;
      } else {
        made(facts.raw_uri + "?" + facts.query);
      }
      break;
    case Variable::kServerSoftware:
      *value = facts.server_software;
      break;
    case Variable::kServerName:
      *value = ServerName(facts);
      break;
    case Variable::kServerPort:
      made(std::to_string(facts.server_port));
      break;
    case Variable::kServerProtocol:
      *value = facts.protocol;
      break;
    case Variable::kGatewayInterface:
      *value = "CGI/1.1";
      break;
    case Variable::kRemoteAddress:
      *value = facts.remote_address;
      break;
    case Variable::kRemotePort:
      made(std::to_string(facts.remote_port));
      break;
    case Variable::kNobody:
      *value = {};  // zuvd authenticates nobody; the extension reads the
                    // Authorization header itself
      break;
    case Variable::kContentType: {
      const std::string* header = facts.FindHeader("Content-Type");
      *value = header != nullptr ? std::string_view(*header) : std::string_view();
      break;
    }
    case Variable::kContentLength: {
      if (facts.content_length) {
        made(std::to_string(*facts.content_length));
        return true;
      }
      const std::string* header = facts.FindHeader("Content-Length");
      if (header == nullptr) return false;
      *value = *header;
      break;
    }
    case Variable::kHttps:
      *value = "off";
      break;
    case Variable::kApplPhysicalPath:
      if (facts.root == "/") {
        *value = facts.root;
      } else {
        made(facts.root + "/");
      }
      break;
  }
  return true;
}

bool LookupServerVariable(const RequestFacts& facts, std::string_view name,
                          std::string* value) {
  std::string scratch;
  std::string_view found;
  if (!FindServerVariable(facts, name, &scratch, &found)) return false;
  if (found.data() == scratch.data()) {
    *value = std::move(scratch);
  } else {
    value->assign(found);
  }
  return true;
}

}  // namespace zuv
