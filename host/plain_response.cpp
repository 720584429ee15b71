/*
 * Builds a whole HTTP response, head and optional text body, as one string. PlainResponse takes
 * the reason text from ReasonPhrase and the Date from FormatHttpDate, and no state is kept between
 * calls.
 */
#include "host/plain_response.h"

#include <ctime>

#include "host/http_date.h"

namespace zuv {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

std::string PlainResponse(int status, int http_minor, const std::string& text,
                          bool keep_alive, bool head_only,
                          const std::string& extra_headers) {
  std::string body = text.empty() ? std::string() : text + "\n";
  std::string head = http_minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  head += "Server: " + std::string(kHostSoftware) + "\r\n";
  head += "Date: " + FormatHttpDate(time(nullptr)) + "\r\n";
  // The lines go in as they stand, so one without its CR LF would run into the header after it.
  head += extra_headers;
  if (status != 304) {
    head += "Content-Type: text/plain; charset=utf-8\r\n";
    // The length counts the added line end, and a head_only response still states it: "Not Found"
    // gives 10 although no body follows.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += keep_alive ? "Connection: keep-alive\r\n\r\n"
                     : "Connection: close\r\n\r\n";
  if (!head_only && status != 304) head += body;
  return head;
}

}  // namespace zuv
