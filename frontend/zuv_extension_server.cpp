#include "frontend/zuv_extension_server.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zuv {

ZUVExtensionServer::ZUVExtensionServer(const ServerLocation& location, const ServerSetup& setup,
                                       const HostConsole& console)
    : ZUVServer(location, setup), console_(console) {}

bool ZUVExtensionServer::WriteToClient(const ZUVString& text, zuv_extension_control_block* request) {
  if (IsShuttingDown()) return false;
  if (request == nullptr || request->write_client == nullptr) return false;
  const char* data = text.GetCString();
  uint32_t left = text.GetLength();
  while (left > 0) {
    uint32_t size = left;
    if (request->write_client(request->connection, data, &size, 0) != ZUV_OK) return false;
    if (size == 0 || size > left) return false;
    data += size;
    left -= size;
  }
  return true;
}

void ZUVExtensionServer::MapUrlToPath(ZUVString* path, const ZUVString& url,
                                      zuv_extension_control_block* request) {
  MapUrl(request, url, path);
}

bool ZUVExtensionServer::MapUrl(zuv_extension_control_block* request, const ZUVString& url,
                                ZUVString* path) {
  path->Clear();
  if (request == nullptr || request->server_support == nullptr) return false;
  std::vector<char> buffer(std::max<uint32_t>(kMapUrlBufferSize, url.GetLength() + 1));
  for (int attempt = 0; attempt < 2; ++attempt) {
    url.CopyTo(buffer.data(), uint32_t(buffer.size()));
    uint32_t size = uint32_t(buffer.size());
    uint32_t answer = request->server_support(request->connection, ZUV_SERVICE_MAP_URL_TO_PATH,
                                              buffer.data(), &size, nullptr);
    if (answer == ZUV_OK) {
      path->Assign(TextPiece(buffer.data(), uint32_t(strnlen(buffer.data(), buffer.size()))));
      return true;
    }
    if (answer != ZUV_ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return false;
    buffer.assign(size, '\0');
  }
  return false;
}

void ZUVExtensionServer::ShowMessage(const ZUVString& text, uint32_t flags) {
  if (console_.showMessage == nullptr) return;
  console_.showMessage(console_.hostContext, text.GetCString(), flags);
}

void ZUVExtensionServer::Yield() { sched_yield(); }

std::chrono::milliseconds ZUVExtensionServer::GetStopWaitTime() const { return kExtensionStopWaitTime; }

}  // namespace zuv
