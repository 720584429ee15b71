#include "host/extension_connection.h"

#include <cstring>
#include <string_view>

namespace zuv {

void ExtensionConnection::FillControlBlock(
    const RequestFacts& facts, const std::string* content_type,
    uint64_t total_bytes, const char* data, size_t available,
    zuv_extension_control_block* block) {
  memset(block, 0, sizeof *block);
  block->size = sizeof *block;
  block->version = ZUV_EXTENSION_INTERFACE_VERSION;
  block->connection = this;
  block->method = facts.method.c_str();
  block->query_string = facts.query.c_str();
  block->path_info = facts.path.c_str();
  block->path_translated = facts.physical_path.c_str();
  block->content_type = content_type != nullptr ? content_type->c_str() : "";
  block->total_bytes = total_bytes;
  block->available_bytes = static_cast<uint32_t>(available);
  block->data = reinterpret_cast<const unsigned char*>(data);
  block->get_server_variable = &GetServerVariable;
  block->write_client = &WriteClient;
  block->read_client = &ReadClient;
  block->server_support = &ServerSupport;
  block->path_facts = facts.path_facts.size != 0 ? &facts.path_facts : nullptr;
}

uint32_t ExtensionConnection::GetServerVariable(zuv_connection connection,
                                                const char* name,
                                                void* buffer, uint32_t* size) {
  auto* request = static_cast<ExtensionConnection*>(connection);
  if (request == nullptr || name == nullptr || size == nullptr ||
      (buffer == nullptr && *size > 0)) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  // A value that has to be made is made in a text each thread keeps (the
  // room of a long one is not kept).
  constexpr size_t kKeptValueRoom = 16 * 1024;
  thread_local std::string kept;
  if (kept.capacity() > kKeptValueRoom) kept = std::string();
  std::string_view value;
  if (!request->LookupVariable(name, &kept, &value)) return ZUV_ERROR_INVALID_INDEX;
  uint64_t needed = value.size() + 1;
  if (needed > UINT32_MAX) return ZUV_ERROR_INVALID_PARAMETER;
  if (*size < needed) {
    *size = static_cast<uint32_t>(needed);
    return ZUV_ERROR_INSUFFICIENT_BUFFER;
  }
  char* out = static_cast<char*>(buffer);
  if (!value.empty()) memcpy(out, value.data(), value.size());
  out[value.size()] = '\0';
  *size = static_cast<uint32_t>(needed);
  return ZUV_OK;
}

uint32_t ExtensionConnection::WriteClient(zuv_connection connection,
                                          const void* data, uint32_t* size,
                                          uint32_t /*flags*/) {
  auto* request = static_cast<ExtensionConnection*>(connection);
  if (request == nullptr || size == nullptr ||
      (data == nullptr && *size > 0)) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  // The size is only read here: a write is reported as a whole, with no partial count on failure.
  if (!request->WriteResponse(static_cast<const char*>(data), *size)) {
    return ZUV_ERROR_CONNECTION_FAILED;
  }
  return ZUV_OK;
}

uint32_t ExtensionConnection::ReadClient(zuv_connection connection,
                                         void* buffer, uint32_t* size) {
  auto* request = static_cast<ExtensionConnection*>(connection);
  if (request == nullptr || size == nullptr ||
      (buffer == nullptr && *size > 0)) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  size_t got = 0;
  // *size becomes the bytes read, which may be fewer than asked for; on failure it keeps its old
  // value.
  if (!request->ReadBody(static_cast<char*>(buffer), *size, &got)) {
    return ZUV_ERROR_CONNECTION_FAILED;
  }
  *size = static_cast<uint32_t>(got);
  return ZUV_OK;
}

uint32_t ExtensionConnection::ServerSupport(zuv_connection connection,
                                            uint32_t service, void* buffer,
                                            uint32_t* size,
                                            uint32_t* /*data_type*/) {
  auto* request = static_cast<ExtensionConnection*>(connection);
  if (request == nullptr || service != ZUV_SERVICE_MAP_URL_TO_PATH ||
      buffer == nullptr || size == nullptr) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  const char* text = static_cast<const char*>(buffer);
  // The buffer carries the URL path in and the file path out. The search for the closing null
  // stays within *size; finding none, or a size of 0, makes length equal *size and the call is
  // refused.
  size_t length = strnlen(text, *size);
  if (length == *size) return ZUV_ERROR_INVALID_PARAMETER;
  // Made in texts each thread keeps (the room of long ones is not kept).
  constexpr size_t kKeptPathRoom = 16 * 1024;
  thread_local std::string kept_path;
  thread_local std::string kept_physical;
  if (kept_path.capacity() > kKeptPathRoom) kept_path = std::string();
  if (kept_physical.capacity() > kKeptPathRoom) kept_physical = std::string();
  std::string& path = kept_path;
  std::string& physical = kept_physical;
  // Map writes to separate strings because its input still lies in the caller's buffer.
  switch (request->root_->Map(std::string_view(text, length), &path,
                              &physical)) {
    case WebRoot::Outcome::kMalformed:
      return ZUV_ERROR_INVALID_PARAMETER;
    case WebRoot::Outcome::kOutsideRoot:
      return ZUV_ERROR_ACCESS_DENIED;
    case WebRoot::Outcome::kMapped:
      break;
  }
  // When the result does not fit, the buffer is left alone and still holds the URL path. A
  // 20-character path needs 21 bytes.
  if (physical.size() + 1 > *size) {
    *size = static_cast<uint32_t>(physical.size() + 1);
    return ZUV_ERROR_INSUFFICIENT_BUFFER;
  }
  memcpy(buffer, physical.c_str(), physical.size() + 1);
  *size = static_cast<uint32_t>(physical.size() + 1);
  return ZUV_OK;
}

}  // namespace zuv
