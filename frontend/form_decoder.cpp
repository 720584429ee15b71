#include "frontend/form_decoder.h"

#include <algorithm>

#include "frontend/server_variables.h"
#include "frontend/urlencoded_pairs.h"

namespace zuv {

namespace {

constexpr const char* kUrlEncodedType = "application/x-www-form-urlencoded";
constexpr const char* kMultipartType = "multipart/form-data";
// The read buffer has a little room beyond the chunk.
constexpr uint32_t kBodyReadBufferSize = kBodyReadChunk + 16;

// Reads until the body holds length bytes. False when a read fails or the
// client ends the body early.
bool CompleteBody(const FormInput& input, uint32_t length) {
  ZUVString* body = input.body;
  if (body->GetLength() >= length) return true;
  if (input.read == nullptr) return false;
  body->Reserve(length);
  char buffer[kBodyReadBufferSize];
  while (body->GetLength() < length) {
    uint32_t size = std::min(kBodyReadChunk, length - body->GetLength());
    const uint32_t asked = size;
    if (!input.read(buffer, &size, input.readContext)) return false;
    if (size == 0) return false;
    body->Append(TextPiece(buffer, std::min(size, asked)));
  }
  return true;
}

void DecodeUrlEncoded(const FormInput& input, uint64_t length, NameValueList* formVariables) {
  if (length > input.maximumBodyBytes) return;
  if (!CompleteBody(input, uint32_t(length))) return;
  ZUVString body = *input.body;
  body.TrimTrailing();
  AppendUrlEncodedPairs(body, true, input.maximumVariables, formVariables);
}

// CONTENT_LENGTH as a 64-bit count: bodies past 2 GiB (uploads) stay
// decodable. 0 for anything that is not a plain decimal number.
uint64_t ContentLengthOf(const ZUVString& text) {
  ZUVString digits = text;
  digits.Trim();
  if (digits.IsEmpty() || digits.GetLength() > 19) return 0;
  uint64_t value = 0;
  for (uint32_t i = 0; i < digits.GetLength(); ++i) {
    const char c = digits.GetChar(i);
    if (c < '0' || c > '9') return 0;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

}  // namespace

bool ReadClientBody(char* buffer, uint32_t* size, void* context) {
  auto* controlBlock = static_cast<zuv_extension_control_block*>(context);
  if (controlBlock == nullptr || controlBlock->read_client == nullptr) return false;
  return controlBlock->read_client(controlBlock->connection, buffer, size) == ZUV_OK;
}

void DecodeRequestBody(const FormInput& input, NameValueList* formVariables) {
  ZUVString contentType = input.serverVariables->Lookup(kContentTypeSelector);
  contentType.Trim();
  const uint64_t contentLength = ContentLengthOf(input.serverVariables->Lookup(kContentLengthSelector));
  if (contentLength == 0) return;
  if (contentType.StartsWith(kUrlEncodedType, true)) {
    DecodeUrlEncoded(input, contentLength, formVariables);
  } else if (contentType.StartsWith(kMultipartType, true)) {
    if (input.multipart != nullptr) {
      input.multipart->DecodeMultipart(input, contentType, contentLength, formVariables);
    }
  }
}

}  // namespace zuv
