// value_source.h: where the standard tags read a named value from, given by
// the "scope" attribute:
//   query   a query-string argument        form    a form argument
//   cookie  a cookie of the request        server  a server variable (CGI name)
//   header  a request header: Host, Accept, User-Agent, Referer,
//           Content-Type, Content-Length (the ones the module interface
//           offers)
//   page    a page variable (zuvSet, zuvLoop)
// Every scope but "page" holds what the client sent: such a value is a
// client value and is never written unencoded. Page variables whose names
// begin with "zuv:" belong to the standard modules themselves and cannot be
// read or set by name.
#ifndef ZUV_STDMODULES_VALUE_SOURCE_H
#define ZUV_STDMODULES_VALUE_SOURCE_H

#include <optional>
#include <string>
#include <string_view>

#include "encoding.h"
#include "service_text.h"
#include "tag_call.h"

namespace zuvstd {

enum class Scope { kQuery, kForm, kCookie, kServer, kHeader, kPage };

inline std::optional<Scope> ParseScope(std::string_view name) {
  if (EqualsNoCase(name, "query")) return Scope::kQuery;
  if (EqualsNoCase(name, "form")) return Scope::kForm;
  if (EqualsNoCase(name, "cookie")) return Scope::kCookie;
  if (EqualsNoCase(name, "server")) return Scope::kServer;
  if (EqualsNoCase(name, "header")) return Scope::kHeader;
  if (EqualsNoCase(name, "page")) return Scope::kPage;
  return std::nullopt;
}

inline bool IsClientScope(Scope scope) { return scope != Scope::kPage; }

inline bool IsReservedName(std::string_view name) {
  return name.size() >= 4 && EqualsNoCase(name.substr(0, 4), "zuv:");
}

// The request headers the interface can read, with the CGI name of each.
inline const char* HeaderCgiName(std::string_view header) {
  static const char* const kHeaders[][2] = {
      {"accept", "HTTP_ACCEPT"},          {"user-agent", "HTTP_USER_AGENT"}, {"referer", "HTTP_REFERER"},
      {"content-type", "CONTENT_TYPE"},   {"content-length", "CONTENT_LENGTH"},
  };
  for (const auto& entry : kHeaders) {
    if (EqualsNoCase(header, entry[0])) return entry[1];
  }
  return nullptr;
}

// Reads the value of name in scope into *value; false when it is not
// there. A header the interface cannot read fails the tag through *result.
// REQUIRES: name is followed by a NUL (a std::string or a ServiceText).
inline bool LookUp(const TagCall& call, const std::string& tag, Scope scope, std::string_view name,
                   ServiceText* value, ZUVResultCode* result) {
  *result = ZUV_OK;
  const char* cName = name.data();
  switch (scope) {
    case Scope::kQuery: return call.ReadNamed(ZUV_SEL_QUERY_BY_NAME, cName, value);
    case Scope::kForm: return call.ReadNamed(ZUV_SEL_FORM_BY_NAME, cName, value);
    case Scope::kCookie:
      // A cookie that is not sent reads as absent.
      return value->Read([&](char* b, uint32_t* s) { return call.Service(ZUV_SEL_COOKIE, cName, "", b, s); }) ==
                 ZUV_OK &&
             !value->empty();
    case Scope::kServer:
      call.ReadCgi(cName, value);
      return !value->empty();
    case Scope::kHeader: {
      if (EqualsNoCase(name, "host")) {
        call.ReadOut(ZUV_SEL_VIRTUAL_HOST, value);
        return !value->empty();
      }
      const char* cgi = HeaderCgiName(name);
      if (cgi == nullptr) {
        *result = call.Fail(ZUV_RESULT_INVALID,
                            "The " + tag + " tag asks for the request header \"" + HtmlEscape(name) +
                                "\", which modules cannot read.",
                            "Use one of the headers Host, Accept, User-Agent, Referer, Content-Type or "
                            "Content-Length, or a cookie with scope=\"cookie\".");
        return false;
      }
      call.ReadCgi(cgi, value);
      return !value->empty();
    }
    case Scope::kPage:
      if (IsReservedName(name)) {
        *result = call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                            "The " + tag + " tag names the page variable \"" + HtmlEscape(name) +
                                "\"; names beginning with zuv: are reserved.",
                            "Choose a page variable name that does not begin with zuv:.");
        return false;
      }
      return call.ReadNamed(ZUV_SEL_GET_PAGE_VARIABLE, cName, value);
  }
  return false;
}

// The same as a copy; nullopt when it is not there.
inline std::optional<std::string> LookUp(const TagCall& call, const std::string& tag, Scope scope,
                                         const std::string& name, ZUVResultCode* result) {
  ServiceText value;
  if (!LookUp(call, tag, scope, name, &value, result)) return std::nullopt;
  return value.str();
}

// Reads the "scope" and "name" attributes (or, for the query and form
// scopes, "index" with a 1-based number instead of "name"; then
// part="name" reads the argument's name instead of its value); fails the
// tag when either is missing or the scope is unknown. *name is empty when
// the tag has none.
inline ZUVResultCode ReadScopeAndName(const TagCall& call, const std::string& tag, Scope* scope,
                                      ServiceText* name) {
  ServiceText scopeText;
  bool hasScope = call.ReadAttribute("scope", &scopeText);
  call.ReadAttribute("name", name);
  if (!hasScope) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has no scope attribute.",
                     "Add scope=\"query\", \"form\", \"cookie\", \"server\", \"header\" or \"page\".");
  }
  std::optional<Scope> parsed = ParseScope(scopeText.view());
  if (!parsed) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has the attribute scope=\"" + HtmlEscape(scopeText.view()) +
                         "\", which is not a scope.",
                     "Use scope=\"query\", \"form\", \"cookie\", \"server\", \"header\" or \"page\".");
  }
  ServiceText index;
  if (name->empty() && !call.ReadAttribute("index", &index)) {
    return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has no name attribute.",
                     "Add name=\"...\" with the name of the value to read.");
  }
  *scope = *parsed;
  return ZUV_OK;
}

// The same with the name as a copy.
inline ZUVResultCode ReadScopeAndName(const TagCall& call, const std::string& tag, Scope* scope,
                                      std::string* name) {
  ServiceText text;
  ZUVResultCode result = ReadScopeAndName(call, tag, scope, &text);
  if (result == ZUV_OK) *name = text.str();
  return result;
}

// The argument the attributes index="N" (1-based) and part="name"/"value"
// name; nullopt (not a failure) when there is no such argument.
inline std::optional<std::string> LookUpIndexed(const TagCall& call, const std::string& tag, Scope scope,
                                                ZUVResultCode* result) {
  *result = ZUV_OK;
  std::string indexText = call.Attribute("index").value_or("");
  std::string part = call.Attribute("part").value_or("value");
  long long index = 0;
  if (scope != Scope::kQuery && scope != Scope::kForm) {
    *result = call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag has index with a scope other than query or form.",
                        "Use index only with scope=\"query\" or scope=\"form\"; name the value otherwise.");
    return std::nullopt;
  }
  if (!ParseInteger(indexText, &index) || index < 1 || index > 0xFFFFFFFFLL ||
      !(EqualsNoCase(part, "name") || EqualsNoCase(part, "value"))) {
    *result = call.Fail(ZUV_RESULT_INVALID,
                        "The " + tag + " tag has index=\"" + HtmlEscape(indexText) + "\" part=\"" + HtmlEscape(part) +
                            "\"; the index counts from 1 and the part is name or value.",
                        "Write index=\"1\" part=\"name\", for example.");
    return std::nullopt;
  }
  std::string name, value;
  if (!call.AtIndex(scope == Scope::kQuery ? ZUV_SEL_QUERY_AT_INDEX : ZUV_SEL_FORM_AT_INDEX, uint32_t(index - 1), &name,
                    &value)) {
    return std::nullopt;
  }
  return EqualsNoCase(part, "name") ? name : value;
}

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_VALUE_SOURCE_H
