// The response module (TagResponse.so): the status, headers, redirects and
// cookies of the page's response. Each tag writes nothing.
//   <zuvRedirect url="/thanks.zuv">                (302 with Location)
//   <zuvHeader name="Cache-Control" value="no-store">
//   <zuvStatus code="404" reason="Gone fishing">   (200, 302, 401 or 404)
//   <zuvCookie name="n" value="v" path="/" max-age="3600" httponly="yes"
//              secure="no" samesite="Lax">
// A CR, LF or other control byte in a name or value is refused: no tag can
// add a header line of its own making.
#include <algorithm>
#include <cctype>
#include <string>

#include "../common/encoding.h"
#include "../common/module_entry.h"
#include "../common/tag_call.h"

namespace zuvstd {
namespace {

// Tab and the zero byte count as control characters too. The loop variable is unsigned so that
// UTF-8 bytes above 0x7F do not turn negative and fall below 0x20.
bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// An HTTP token (header and cookie names).
bool IsToken(const std::string& text) {
  // An empty name is refused as well. Space, ":", "=" and ";" are not in the set, so a name that
  // passes cannot end early in a header line or in a cookie.
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Answers the result of Fail so that callers can return it directly. The example becomes a ready
// attribute in the advice, as in code="404".
ZUVResultCode Missing(const TagCall& call, const std::string& tag, const char* attribute, const char* example) {
  return call.Fail(ZUV_RESULT_INVALID_FORMAT,
                   "The " + tag + " tag has no " + attribute + " attribute.",
                   std::string("Add ") + attribute + "=\"" + example + "\".");
}

// why completes the sentence after the attribute's name, so it begins with a verb, as in "holds a
// control character".
ZUVResultCode Refused(const TagCall& call, const std::string& tag, const char* attribute, const std::string& why) {
  return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag's " + attribute + " attribute " + why + ".",
                   "Remove line breaks and other control characters from it.");
}

// A yes/no attribute with its default; anything else fails through *bad.
bool YesNo(const TagCall& call, const char* name, bool fallback, bool* bad) {
  // *bad is set but never cleared, so a caller can read several attributes and test it once, as
  // Cookie does. The caller must start it as false. An empty value counts as bad.
  std::optional<std::string> text = call.Attribute(name);
  if (!text) return fallback;
  if (EqualsNoCase(*text, "yes") || EqualsNoCase(*text, "true")) return true;
  if (EqualsNoCase(*text, "no") || EqualsNoCase(*text, "false")) return false;
  *bad = true;
  return fallback;
}

// The scheme of a URL in lower case ("https"), empty when it has none.
std::string SchemeOf(const std::string& url) {
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = (unsigned char)url[i];
    if (c == ':') return Lower(url.substr(0, i));
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  return "";
}

// The host (and port) an absolute or scheme-relative URL leads to; empty
// for a URL of this site ("/x", "x.zuv", "?a=1"). Browsers read "\" as "/",
// so "/\evil.example" leads to another host as "//evil.example" does.
// *scheme gets the URL's scheme.
std::string ForeignAuthority(const std::string& url, std::string* scheme, bool* absolute) {
  std::string text = url;
  for (char& c : text) {
    // Only this copy is changed; Redirect sends the URL with its backslashes as written.
    if (c == '\\') c = '/';
  }
  *scheme = SchemeOf(text);
  // Starts after the scheme and its colon. All slashes that follow are skipped, however many,
  // because browsers do the same for http URLs.
  size_t start = scheme->empty() ? 0 : scheme->size() + 1;
  *absolute = !scheme->empty() || text.compare(0, 2, "//") == 0;
  // A URL with neither a scheme nor two leading slashes stays on this site. *absolute tells this
  // apart from an absolute URL whose host is empty.
  if (!*absolute) return "";
  while (start < text.size() && text[start] == '/') ++start;
  size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return Lower(authority);
}

// A redirect leads to this site: a path or a relative URL, or an absolute
// http(s) URL whose host is the request's Host. Another host needs
// external="yes", which the page author writes for a URL of their own, so
// that a visitor's value cannot send others to a site of the visitor's
// choosing.
ZUVResultCode Redirect(const TagCall& call, const std::string& tag) {
  std::optional<std::string> url = call.Attribute("url");
  if (!url || url->empty()) return Missing(call, tag, "url", "/next.zuv");
  // Tested before anything is judged, because browsers drop tabs and line breaks inside a URL: a
  // slash, a tab and a slash would otherwise pass as a path and be followed as "//".
  if (HasControl(*url)) return Refused(call, tag, "url", "holds a control character");
  // Browsers ignore leading spaces, so " //other.example" must be judged without them. For a text
  // of spaces only, min turns npos into the size and target becomes empty.
  std::string target = url->substr(std::min(url->find_first_not_of(' '), url->size()));
  if (target.empty()) return Missing(call, tag, "url", "/next.zuv");
  bool bad = false;
  bool external = YesNo(call, "external", false, &bad);
  if (bad) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag's external attribute is neither yes nor no.",
                     "Write external=\"yes\" for a URL of another site that you wrote yourself.");
  }
  std::string scheme;
  bool absolute = false;
  std::string authority = ForeignAuthority(target, &scheme, &absolute);
  if (absolute) {
    // This holds even with external="yes": schemes such as "javascript" are refused in every case.
    // A URL beginning with "//" has no scheme and goes on to the host test.
    if (!scheme.empty() && scheme != "http" && scheme != "https") {
      return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                       "The " + tag + " tag's url \"" + HtmlEscape(target) + "\" has the scheme \"" +
                           HtmlEscape(scheme) + "\"; a redirect leads to an http or https URL or to a path.",
                       "Redirect to a path such as /next.zuv or to an http or https URL.");
    }
    std::string host = Lower(call.OutText(ZUV_SEL_VIRTUAL_HOST));
    // An empty authority is refused by its own test, since it would otherwise equal an empty host
    // name. Both sides are in lower case, as host names ignore case.
    if (!external && (authority.empty() || authority != host)) {
      return call.Fail(ZUV_RESULT_NOT_AUTHORIZED,
                       "The " + tag + " tag's url \"" + HtmlEscape(target) + "\" leads to another site (\"" +
                           HtmlEscape(authority) + "\"); a redirect stays on this site unless the tag says external=\"yes\".",
                       "Redirect to a path such as /next.zuv, or add external=\"yes\" for a URL you wrote yourself "
                       "(never for one a visitor sent).");
    }
  }
  // Reached only when every test has passed, so a refused redirect leaves the status and the
  // target of the response alone. The target sent is the text without its leading spaces.
  call.Service(ZUV_SEL_SET_RESPONSE_STATUS, "302", "", "Found", "");
  call.Service(ZUV_SEL_SET_REDIRECT, target.c_str(), "");
  return ZUV_OK;
}

ZUVResultCode Header(const TagCall& call, const std::string& tag) {
  std::optional<std::string> name = call.Attribute("name");
  std::optional<std::string> value = call.Attribute("value");
  if (!name) return Missing(call, tag, "name", "Cache-Control");
  if (!value) return Missing(call, tag, "value", "no-store");
  // Besides catching typing errors, this keeps a colon or a space out of the name, which would
  // move the border between name and value.
  if (!IsToken(*name)) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has the header name \"" + HtmlEscape(*name) + "\", which is not a header name.",
                     "Use letters, digits and - only.");
  }
  if (HasControl(*value)) return Refused(call, tag, "value", "holds a line break or another control character");
  // Otherwise this tag would be a way around the host test in Redirect. The comparison ignores
  // case because header names do.
  if (EqualsNoCase(*name, "Location")) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag cannot set the Location header.",
                     "Use &lt;zuvRedirect url=&quot;...&quot;&gt;, which checks where the redirect leads.");
  }
  // The service has the last word on which headers a page may set; its own result code is passed
  // on when it refuses one.
  ZUVResultCode result = call.Service(ZUV_SEL_ADD_RESPONSE_HEADER, name->c_str(), "", value->c_str(), "");
  if (result != ZUV_OK) {
    return call.Fail(result,
                     "The " + tag + " tag cannot set the header \"" + HtmlEscape(*name) +
                         "\": the server writes the headers that frame the response itself.",
                     "Remove the tag; Content-Length, Transfer-Encoding, Connection, Keep-Alive, Upgrade, TE and "
                     "Trailer are the server's.");
  }
  return ZUV_OK;
}

ZUVResultCode Status(const TagCall& call, const std::string& tag) {
  std::optional<std::string> code = call.Attribute("code");
  if (!code) return Missing(call, tag, "code", "404");
  // Compared as text and not as a number, so "0404" or " 404" is refused and the code can be
  // passed on exactly as written.
  if (*code != "200" && *code != "302" && *code != "401" && *code != "404") {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has code=\"" + HtmlEscape(*code) + "\"; a page can answer 200, 302, 401 or 404.",
                     "Use one of those codes.");
  }
  std::string reason = call.Attribute("reason").value_or("");
  // The reason goes into the status line, where a line break would begin a header of its own.
  if (HasControl(reason)) return Refused(call, tag, "reason", "holds a control character");
  call.Service(ZUV_SEL_SET_RESPONSE_STATUS, code->c_str(), "", reason.c_str(), "");
  return ZUV_OK;
}

// The bytes a cookie value may hold as they are; others become %XX.
std::string CookieValue(const std::string& value) {
  // Works byte by byte, so "a;b" becomes "a%3Bb" and a UTF-8 letter becomes one escape for each of
  // its bytes.
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    // The gaps between the ranges are the double quote, comma, semicolon and backslash. Control
    // characters, the space and bytes from 0x7F up lie outside them.
    bool octet = c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
                 (c >= 0x5D && c <= 0x7E);
    // The percent sign is allowed in a cookie but is escaped too, so that a reader can undo the
    // encoding without doubt: "50%" is sent as "50%25".
    if (octet && c != '%') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Builds the whole line piece by piece and sends it at the end, so a tag with one wrong attribute
// sets no cookie at all.
ZUVResultCode Cookie(const TagCall& call, const std::string& tag) {
  std::optional<std::string> name = call.Attribute("name");
  if (!name) return Missing(call, tag, "name", "theme");
  if (!IsToken(*name)) {
    return call.Fail(ZUV_RESULT_INVALID,
                     "The " + tag + " tag has the cookie name \"" + HtmlEscape(*name) + "\", which is not a cookie name.",
                     "Use letters, digits, - and _ only.");
  }
  // A missing value gives an empty one, "name=", and is no error. The value is encoded and so
  // cannot end the pair early.
  std::string line = *name + "=" + CookieValue(call.Attribute("value").value_or(""));
  std::string path = call.Attribute("path").value_or("/");
  // The path is not encoded, so a ";" in it would begin another cookie attribute. The empty test
  // comes first because path[0] is read next.
  if (path.empty() || path[0] != '/' || HasControl(path) || path.find(';') != std::string::npos) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has the path \"" + HtmlEscape(path) + "\".",
                     "Give a path that begins with / and holds no ; or control characters.");
  }
  line += "; Path=" + path;
  if (std::optional<std::string> domain = call.Attribute("domain")) {
    // The token set is wider than host names but leaves out ";", spaces and ":", so neither a
    // further attribute nor a port can slip in.
    if (!IsToken(*domain)) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has the domain \"" + HtmlEscape(*domain) + "\".",
                       "Give a host name such as example.com.");
    }
    line += "; Domain=" + *domain;
  }
  // Without max-age the cookie gets no lifetime and lasts for the browser session. With it, the
  // number is written anew from its parsed value, not copied from the tag.
  if (std::optional<std::string> maxAge = call.Attribute("max-age")) {
    long long seconds = 0;
    if (!ParseInteger(*maxAge, &seconds) || seconds < 0) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The " + tag + " tag has max-age=\"" + HtmlEscape(*maxAge) + "\", which is not a number of seconds.",
                       "Give 0 (removes the cookie) or more seconds.");
    }
    line += "; Max-Age=" + std::to_string(seconds);
  }
  bool bad = false;
  // Scripts cannot read the cookie unless the tag says httponly="no", while Secure must be asked
  // for. Both calls share one bad flag.
  bool httpOnly = YesNo(call, "httponly", true, &bad);
  bool secure = YesNo(call, "secure", false, &bad);
  if (bad) {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag's httponly or secure attribute is neither yes nor no.",
                     "Write httponly=\"yes\" or \"no\", secure=\"yes\" or \"no\".");
  }
  // Any letter case is accepted and rewritten to the standard spelling, so the tag's own text
  // never reaches the header.
  std::string sameSite = call.Attribute("samesite").value_or("Lax");
  if (EqualsNoCase(sameSite, "lax")) {
    sameSite = "Lax";
  } else if (EqualsNoCase(sameSite, "strict")) {
    sameSite = "Strict";
  } else if (EqualsNoCase(sameSite, "none")) {
    sameSite = "None";
    // Needs the value of secure, which is why that attribute is read before samesite.
    if (!secure) {
      return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has samesite=\"None\" without secure=\"yes\".",
                       "Browsers drop such cookies: add secure=\"yes\" or use Lax.");
    }
  } else {
    return call.Fail(ZUV_RESULT_INVALID, "The " + tag + " tag has samesite=\"" + HtmlEscape(sameSite) + "\".",
                     "Use Lax, Strict or None.");
  }
  if (secure) line += "; Secure";
  if (httpOnly) line += "; HttpOnly";
  line += "; SameSite=" + sameSite;
  call.Service(ZUV_SEL_ADD_RESPONSE_HEADER, "Set-Cookie", "", line.c_str(), "");
  return ZUV_OK;
}

// Tag names are matched without regard to case, while the name as CallTagName gives it is handed
// on for use in the messages.
ZUVResultCode Tag(const TagCall& call) {
  std::string tag = CallTagName(call);
  if (EqualsNoCase(tag, "zuvRedirect")) return Redirect(call, tag);
  if (EqualsNoCase(tag, "zuvHeader")) return Header(call, tag);
  if (EqualsNoCase(tag, "zuvStatus")) return Status(call, tag);
  if (EqualsNoCase(tag, "zuvCookie")) return Cookie(call, tag);
  return UnknownTag(call, "response", tag);
}

ZUVResultCode Initialize(const TagCall& call) {
  call.Identify("TagResponse", "Status, headers, redirects and cookies of the response.");
  // These names must agree with the ones Tag compares. None of the four tags encloses content, so
  // all are registered without a closing tag.
  for (const char* tag : {"zuvRedirect", "zuvHeader", "zuvStatus", "zuvCookie"}) {
    call.RegisterTag(tag, ZUV_TAG_PROHIBITS_CLOSING);
  }
  return ZUV_OK;
}

}  // namespace
}  // namespace zuvstd

// The single entry for the server: the shared runner receives the block together with the two
// handlers and the name "response".
ZUV_EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock* block) {
  return zuvstd::RunTagModule(block, "response", zuvstd::Initialize, zuvstd::Tag);
}
