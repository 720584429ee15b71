// Decoding of a POST request's body into its form variables. Urlencoded
// bodies are decoded here; multipart bodies are handed to a
// MultipartBodyDecoder that the caller supplies. Runs on the request's
// thread; the read function is called only during DecodeRequestBody.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "frontend/name_value_list.h"
#include "frontend/server_variable_set.h"
#include "sdk/include/zuv_extension.h"
#include "server/region.h"

namespace zuv {

class LogFile;

// Reads more body bytes from the client into buffer. On entry *size is the
// room in buffer, on return the bytes delivered (0: the body has ended).
// Answers false when the read failed.
using BodyReadFunction = bool (*)(char* buffer, uint32_t* size, void* context);

// A BodyReadFunction over the web server's read-client callback; the
// context is the request's zuv_extension_control_block.
bool ReadClientBody(char* buffer, uint32_t* size, void* context);

// Reads ask for at most this many bytes at a time.
constexpr uint32_t kBodyReadChunk = 8192;
// Urlencoded bodies with a longer content length are not decoded (8 MiB).
constexpr uint32_t kDefaultMaximumFormBodyBytes = 8u * 1024u * 1024u;
// Form variables beyond this many are dropped.
constexpr uint32_t kDefaultMaximumFormVariables = 1000;

struct FormInput;

// Decodes a multipart/form-data body: finds the boundary in the content
// type, applies the region's upload rules and parses the stream, appending
// text fields and stored files to the form variables. Implementations keep
// what they appended before a failure.
class MultipartBodyDecoder {
 public:
  virtual ~MultipartBodyDecoder() = default;
  // contentType is trimmed; contentLength is positive.
  virtual void DecodeMultipart(const FormInput& input, const ZUVString& contentType,
                               uint64_t contentLength, NameValueList* formVariables) = 0;
};

// Everything DecodeRequestBody works from.
struct FormInput {
  BodyReadFunction read = nullptr;  // null: only the delivered bytes are used
  void* readContext = nullptr;      // passed to read (the control block)
  // The bytes the web server delivered with the request; the pending
  // buffer, which grows as more is read.
  ZUVString* body = nullptr;
  const ServerVariableSet* serverVariables = nullptr;  // ConT, ConL, RmtA
  RegionPtr region;                                    // upload settings
  ZUVString uploadFolder;  // physical path for uploaded files; empty: none
  // The default page list of the upload folder's region: names that a
  // request for the folder would process as pages.
  ZUVString uploadDefaultPages;
  MultipartBodyDecoder* multipart = nullptr;  // null: multipart bodies are skipped
  uint32_t maximumBodyBytes = kDefaultMaximumFormBodyBytes;
  uint32_t maximumVariables = kDefaultMaximumFormVariables;
  LogFile* eventLog = nullptr;  // where refused uploads are reported; null: nowhere
};

// Appends the form variables of the request body to *formVariables:
// application/x-www-form-urlencoded bodies are completed from the client up
// to the content length and split into name/value pairs (both URL-decoded;
// pairs with an empty value skipped); multipart/form-data bodies go to
// input.multipart; other content types, a content length of 0 or less, and
// urlencoded bodies longer than input.maximumBodyBytes decode nothing. A
// failed read, or a body that ends before its content length, decodes
// nothing. REQUIRES: input.body, input.serverVariables and formVariables
// are not null.
void DecodeRequestBody(const FormInput& input, NameValueList* formVariables);

}  // namespace zuv
