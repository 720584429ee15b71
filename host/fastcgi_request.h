// FastCgiRequest: one FastCGI request while it runs. It routes the request
// as zuvd's HTTP front does and, for pages, actions and folders, hands it to
// the extension through the control block of zuv_extension.h: the server
// variables come from the CGI parameters, read-client reads the FastCGI
// stdin stream, write-client turns the extension's HTTP/1.0 response into
// the CGI form. Built and used by one worker thread only.

#ifndef ZUV_HOST_FASTCGI_REQUEST_H_
#define ZUV_HOST_FASTCGI_REQUEST_H_

#include <cstdint>
#include <string>

#include "host/extension_connection.h"
#include "host/extension_library.h"
#include "host/fastcgi_params.h"
#include "host/request_facts.h"
#include "host/web_root.h"
#include "sdk/include/zuv_extension.h"

struct FCGX_Stream;

namespace zuv {

class FastCgiResponse;

class FastCgiRequest : public ExtensionConnection {
 public:
  // Body bytes read before the extension runs; the rest is read on demand.
  static constexpr size_t kReadAheadBytes = 48 * 1024;

  struct Setting {
    const WebRoot* root = nullptr;
    ExtensionLibrary* extension = nullptr;
    uint64_t max_body = 0;
    bool draining = false;  // answer 503 without running the extension
  };

  // What went out, for the access log and the connection.
  struct Answer {
    int status = 0;
    uint64_t body_bytes = 0;
    bool close_connection = false;  // the peer must not reuse the connection
  };

  // in and out are the request's stdin and stdout streams.
  FastCgiRequest(FastCgiParams params, FCGX_Stream* in, FCGX_Stream* out,
                 const Setting& setting);

  FastCgiRequest(const FastCgiRequest&) = delete;
  FastCgiRequest& operator=(const FastCgiRequest&) = delete;

  Answer Serve();

  // "GET /a.zuv?x=1 HTTP/1.1", for the access log.
  std::string RequestLine() const;

  const FastCgiParams& params() const { return params_; }

 private:
  void Route();
  bool CheckBody();
  void ServeExtension();
  void Reply(int status, const std::string& text,
             const std::string& extra_headers = std::string());

  bool LookupVariable(const char* name, std::string* scratch,
                      std::string_view* value) const override;
  bool WriteResponse(const char* data, size_t size) override;
  bool ReadBody(char* buffer, size_t size, size_t* got) override;

  FastCgiParams params_;
  FCGX_Stream* in_;
  FCGX_Stream* out_;
  Setting setting_;
  RequestFacts facts_;
  uint64_t content_length_ = 0;
  bool body_known_ = false;  // the length was read and accepted
  uint64_t body_left_ = 0;  // body bytes not yet read from stdin
  FastCgiResponse* response_ = nullptr;
  Answer answer_;
};

}  // namespace zuv

#endif  // ZUV_HOST_FASTCGI_REQUEST_H_
