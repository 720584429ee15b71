// Console: zuvd's console, one whole line at a time: status lines on
// standard output, warnings and errors on standard error.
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

  // Writes text and a line end to standard error.
  static void Warn(const std::string& text);
  static void Error(const std::string& text) { Warn(text); }

  // The show-message callback handed to the extension (see
  // zuv_extension.h): lines flagged ZUV_MESSAGE_WARNING or
  // ZUV_MESSAGE_ERROR go to standard error, the others to standard output.
  // host_context is unused.
  static void ShowForExtension(void* host_context, const char* text,
                               uint32_t flags);
};

}  // namespace zuv

#endif  // ZUV_HOST_CONSOLE_H_
