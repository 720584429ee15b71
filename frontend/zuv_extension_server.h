// ZUVExtensionServer: the server object of the extension library, with the
// host operations (writing to the client, mapping a URL to a physical path,
// showing a message, waiting during shutdown) built on the host's control
// block and version record. Created by the first entry call; the host
// operations run on the request threads, each on its own control block.
#pragma once

#include <chrono>
#include <cstdint>

#include "sdk/include/zuv_extension.h"
#include "server/zuv_server.h"

namespace zuv {

// Size of the buffer handed to the host's map-URL service.
constexpr uint32_t kMapUrlBufferSize = 1024;

// How long Stop waits for running requests once its yields are over.
constexpr std::chrono::milliseconds kExtensionStopWaitTime{30000};

// Where the host's console is: the show-message callback of the version
// record and its context. A null function shows nothing.
struct HostConsole {
  zuv_show_message_function showMessage = nullptr;
  void* hostContext = nullptr;
};

class ZUVExtensionServer : public ZUVServer {
 public:
  ZUVExtensionServer(const ServerLocation& location, const ServerSetup& setup,
                     const HostConsole& console);

  // False while shutting down, without a control block, or when the host
  // does not take every byte.
  bool WriteToClient(const ZUVString& text, zuv_extension_control_block* request) override;
  // The host's map-URL service (1001); the empty text when it fails.
  void MapUrlToPath(ZUVString* path, const ZUVString& url,
                    zuv_extension_control_block* request) override;
  // Through the version record's show-message callback; the flags go with it.
  void ShowMessage(const ZUVString& text, uint32_t flags) override;
  // Gives up the rest of the time slice (sched_yield), at most once per
  // tick of the coarse monotonic clock on each thread; of a burst of calls
  // within one tick only the first yields.
  void Yield() override;
  // kExtensionStopWaitTime: after its yields, Stop waits this long for
  // running requests to end.
  std::chrono::milliseconds GetStopWaitTime() const override;

  // The host's map-URL service with a kMapUrlBufferSize buffer (enlarged
  // once when the host asks for more). False, with the empty text, when the
  // host refuses the URL.
  static bool MapUrl(zuv_extension_control_block* request, const ZUVString& url, ZUVString* path);

 private:
  const HostConsole console_;
};

}  // namespace zuv
