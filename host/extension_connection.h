// ExtensionConnection: one request as the extension reaches it through the
// control block of zuv_extension.h. Both fronts (HTTP and FastCGI) derive
// their request from it: it fills the control block and answers the four
// callbacks, checking their arguments, copying values into the caller's
// buffer and mapping URLs through the web root; the front supplies the
// server variables, the body and the response stream. The handle in the
// block is this object; it must outlive the extension's call.

#ifndef ZUV_HOST_EXTENSION_CONNECTION_H_
#define ZUV_HOST_EXTENSION_CONNECTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/request_facts.h"
#include "host/web_root.h"
#include "sdk/include/zuv_extension.h"

namespace zuv {

class ExtensionConnection {
 public:
  ExtensionConnection(const ExtensionConnection&) = delete;
  ExtensionConnection& operator=(const ExtensionConnection&) = delete;

 protected:
  // root maps URLs for the map-url-to-path service.
  explicit ExtensionConnection(const WebRoot* root) : root_(root) {}
  virtual ~ExtensionConnection() = default;

  // Fills block for the request in facts: content_type may be null (none
  // given), total_bytes is the body's length, the first available body
  // bytes are at data.
  void FillControlBlock(const RequestFacts& facts,
                        const std::string* content_type, uint64_t total_bytes,
                        const char* data, size_t available,
                        zuv_extension_control_block* block);

  // The server variable name: *value lies in the request or in *scratch;
  // false when there is none.
  virtual bool LookupVariable(const char* name, std::string* scratch,
                              std::string_view* value) const = 0;
  // Passes response bytes on; false when they cannot go out.
  virtual bool WriteResponse(const char* data, size_t size) = 0;
  // Reads up to size body bytes into buffer; false when the body failed.
  virtual bool ReadBody(char* buffer, size_t size, size_t* got) = 0;

 private:
  static uint32_t GetServerVariable(zuv_connection connection,
                                    const char* name, void* buffer,
                                    uint32_t* size);
  static uint32_t WriteClient(zuv_connection connection, const void* data,
                              uint32_t* size, uint32_t flags);
  static uint32_t ReadClient(zuv_connection connection, void* buffer,
                             uint32_t* size);
  static uint32_t ServerSupport(zuv_connection connection, uint32_t service,
                                void* buffer, uint32_t* size,
                                uint32_t* data_type);

  const WebRoot* root_;
};

}  // namespace zuv

#endif  // ZUV_HOST_EXTENSION_CONNECTION_H_
