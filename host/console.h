// Console: zuvd's status output on standard output, one whole line at a time.
// Thread-safe; the extension writes to it through the show-message callback.

#ifndef ZUV_HOST_CONSOLE_H_
#define ZUV_HOST_CONSOLE_H_

#include <cstdint>
#include <string>

namespace zuv {

class Console {
 public:
  // Writes text and a line end to standard output and flushes it.
  static void Show(const std::string& text);

  // The show-message callback handed to the extension (see
  // zuv_extension.h); host_context is unused.
  static void ShowForExtension(void* host_context, const char* text,
                               uint32_t flags);
};

}  // namespace zuv

#endif  // ZUV_HOST_CONSOLE_H_
