/*
 * Builds an HTTP/1.0 request from the fields, sends it on a fresh connection and splits what comes
 * back. SetURL turns text into host_, port_ and path_, which BuildRequestText, PerformOnce and
 * FindLocation rely on. Perform loops over PerformOnce and feeds each redirect address back into
 * SetURL, so after a redirect these fields, and the getters on them, name the last address and not
 * the one first set. Method and form body carry over unchanged from hop to hop.
 */
#include "support/http_request.h"

#include <memory>

#include "support/text_codecs.h"

namespace zuv {

namespace {

constexpr const char* kScheme = "http://";
constexpr const char* kLocation = "Location:";
constexpr uint32_t kLocationLength = 9;
constexpr const char* kEmptyLine = "\r\n\r\n";

const char* MethodWord(HttpRequest::Method method) {
  switch (method) {
    case HttpRequest::kPost: return "POST ";
    case HttpRequest::kPut: return "PUT ";
    case HttpRequest::kHead: return "HEAD ";
    case HttpRequest::kTrace: return "TRACE ";
    case HttpRequest::kGet: break;
  }
  return "GET ";
}

void AppendLine(ZUVString* text, const char* name, const ZUVString& value) {
  // An unset field drops its whole line, name included, so no empty header is sent.
  if (value.IsEmpty()) return;
  text->Append(name);
  text->Append(value);
  text->Append("\r\n");
}

}  // namespace

void HttpRequest::SetURL(const ZUVString& url) {
  ZUVString rest = url;
  rest.Trim();
  if (rest.StartsWith(kScheme, true)) rest.RemoveFirst(7);
  uint32_t slash = 0;
  ZUVString authority;
  if (rest.Find("/", &slash)) {
    authority = rest.Substring(0, slash);
    path_ = rest.Substring(slash);
  } else {
    authority = rest;
    path_ = "/";
  }
  uint32_t colon = 0;
  port_ = kDefaultPort;
  portValid_ = true;
  if (authority.Find(":", &colon)) {
    const ZUVString port = authority.Substring(colon + 1);
    authority = authority.Substring(0, colon);
    uint32_t value = 0;
    // At most five digits keep value at 99999 or below, far from overflow: "65536" passes the
    // digit test and fails the range test, while an empty or lettered port fails here or in the
    // loop. port_ then stays 80 and PerformOnce gives up before resolving the host.
    portValid_ = !port.IsEmpty() && port.GetLength() <= 5;
    for (uint32_t i = 0; portValid_ && i < port.GetLength(); ++i) {
      const char c = port.GetChar(i);
      portValid_ = c >= '0' && c <= '9';
      value = value * 10 + uint32_t(c - '0');
    }
    portValid_ = portValid_ && value > 0 && value <= 65535;
    if (portValid_) port_ = uint16_t(value);
  }
  host_ = authority;
}

void HttpRequest::AddParameter(const ZUVString& name, const ZUVString& value) {
  if (!formBody_.IsEmpty()) formBody_.Append("&");
  formBody_.Append(URLEncoded(name, true));
  formBody_.Append("=");
  formBody_.Append(URLEncoded(value, true));
}

ZUVString HttpRequest::BuildRequestText() const {
  ZUVString text(MethodWord(method_));
  text.Append(path_);
  text.Append(" HTTP/1.0\r\n");
  ZUVString hostLine = host_;
  if (port_ != kDefaultPort) hostLine.Append(":" + ZUVString::FromUnsigned(port_));
  AppendLine(&text, "Host: ", hostLine);
  AppendLine(&text, "Referer: ", referer_);
  AppendLine(&text, "User-Agent: ", userAgent_);
  AppendLine(&text, "Authorization: ", authorization_);
  if (method_ == kPost) {
    text.Append("Content-Type: application/x-www-form-urlencoded\r\n");
    text.Append("Content-Length: ");
    // Counted after encoding, so it matches the text appended below the empty line.
    text.Append(ZUVString::FromUnsigned(formBody_.GetLength()));
    text.Append("\r\n");
  }
  text.Append("\r\n");
  if (method_ == kPost) text.Append(formBody_);
  return text;
}

ZUVString HttpRequest::FindLocation(const ZUVString& answer) const {
  uint32_t start = 0;
  while (start < answer.GetLength()) {
    uint32_t end = 0;
    if (!answer.Find("\r\n", &end, start)) end = answer.GetLength();
    ZUVString line = answer.Substring(start, end - start);
    if (line.StartsWith(kLocation, true)) {
      line.RemoveFirst(kLocationLength);
      line.Trim();
      // A path alone is completed with the host and port of the request just answered, since
      // SetURL would otherwise read an empty host from it.
      if (line.StartsWith("/")) {
        ZUVString absolute(kScheme);
        absolute.Append(host_);
        if (port_ != kDefaultPort) absolute.Append(":" + ZUVString::FromUnsigned(port_));
        absolute.Append(line);
        return absolute;
      }
      return line;
    }
    // Steps over the CR LF; after a last line without one, start passes the length and the loop
    // ends.
    start = end + 2;
  }
  return ZUVString();
}

bool HttpRequest::PerformOnce(bool followRedirects, ZUVString* answer, ZUVString* redirect) {
  answer->Clear();
  redirect->Clear();
  if (!portValid_) return false;
  uint32_t address = 0;
  if (!SocketConnection::Resolve(host_, &address)) return false;
  std::unique_ptr<SocketConnection> connection = SocketConnection::Connect(address, port_, false, limits_);
  if (connection == nullptr) return false;
  connection->Send(BuildRequestText());
  // One reply is expected per send: the answer is what arrives before the
  // peer falls silent or closes.
  bool redirecting = false;
  if (connection->ReceiveReply()) {
    statusCode_ = connection->GetReplyCode();
    answer->Append(connection->GetReplyText());
    if (statusCode_ == 100 || statusCode_ == 101) {
      // An interim answer: its head goes, the rest stays.
      uint32_t end = 0;
      if (answer->Find(kEmptyLine, &end)) answer->Remove(0, end + 4);
    }
    redirecting = followRedirects && (statusCode_ == 301 || statusCode_ == 302);
  }
  if (redirecting) *redirect = FindLocation(*answer);
  return true;
}

bool HttpRequest::Perform(bool followRedirects) {
  head_.Clear();
  body_.Clear();
  statusCode_ = 0;
  ZUVString answer;
  // Hops 0 to 4 may follow a redirect; hop 5, the sixth request, is told not to, so redirect stays
  // empty and its answer is final even when it is another 301. A redirect status without a
  // Location line ends the loop in the same way.
  for (uint32_t hop = 0;; ++hop) {
    ZUVString redirect;
    if (!PerformOnce(followRedirects && hop < kMaximumRedirects, &answer, &redirect)) return false;
    if (redirect.IsEmpty()) break;
    SetURL(redirect);
  }
  uint32_t end = 0;
  if (answer.Find(kEmptyLine, &end)) {
    head_ = answer.Substring(0, end);
    body_ = answer.Substring(end + 4);
  } else {
    body_ = answer;
  }
  return true;
}

}  // namespace zuv
