#include "frontend/zuv_extension_server.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zuv {

namespace {

// Yield reads the clock on the first of every so many calls of a thread.
constexpr uint32_t kYieldClockInterval = 16;

}  // namespace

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
  // A buffer on the stack for the common case; a larger one on the heap.
  char local[kMapUrlBufferSize];
  std::vector<char> large;
  char* buffer = local;
  uint32_t capacity = kMapUrlBufferSize;
  if (url.GetLength() + 1 > capacity) {
    large.assign(url.GetLength() + 1, '\0');
    buffer = large.data();
    capacity = uint32_t(large.size());
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    url.CopyTo(buffer, capacity);
    uint32_t size = capacity;
    uint32_t answer = request->server_support(request->connection, ZUV_SERVICE_MAP_URL_TO_PATH,
                                              buffer, &size, nullptr);
    if (answer == ZUV_OK) {
      path->Assign(TextPiece(buffer, uint32_t(strnlen(buffer, capacity))));
      return true;
    }
    if (answer != ZUV_ERROR_INSUFFICIENT_BUFFER || size <= capacity) return false;
    large.assign(size, '\0');
    buffer = large.data();
    capacity = size;
  }
  return false;
}

void ZUVExtensionServer::ShowMessage(const ZUVString& text, uint32_t flags) {
  if (console_.showMessage == nullptr) return;
  console_.showMessage(console_.hostContext, text.GetCString(), flags);
}

// A thread gives up its time slice at most once per tick of the coarse
// clock (a few milliseconds, about a time slice), and looks at the clock on
// every kYieldClockInterval-th call only: a second yield within the same
// slice has nothing left to give, and callers that yield in bursts (an
// import yields 100 times per record) would otherwise spend more time in
// the system than in their work.
void ZUVExtensionServer::Yield() {
  // Initial-exec: the library is loaded once, early; no TLS lookup call.
  static thread_local uint32_t calls __attribute__((tls_model("initial-exec"))) = 0;
  static thread_local int64_t lastTick __attribute__((tls_model("initial-exec"))) = -1;
  if (calls++ % kYieldClockInterval != 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t tick = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  if (tick == lastTick) return;
  lastTick = tick;
  sched_yield();
}

std::chrono::milliseconds ZUVExtensionServer::GetStopWaitTime() const { return kExtensionStopWaitTime; }

}  // namespace zuv
