/*
 * Writes whole lines to either standard stream under one shared mutex, so lines of different
 * threads do not mix even when both streams reach the same terminal.
 */
#include "host/console.h"

#include <cstdio>
#include <mutex>

#include "sdk/include/zuv_extension.h"

namespace zuv {

namespace {

std::mutex console_mutex;

void WriteLine(FILE* stream, const std::string& text) {
  std::lock_guard<std::mutex> lock(console_mutex);
  fwrite(text.data(), 1, text.size(), stream);
  fputc('\n', stream);
  fflush(stream);
}

}  // namespace

void Console::Show(const std::string& text) { WriteLine(stdout, text); }

void Console::Warn(const std::string& text) { WriteLine(stderr, text); }

void Console::ShowForExtension(void* /*host_context*/, const char* text,
                               uint32_t flags) {
  // Building a std::string from a null pointer would be undefined.
  if (text == nullptr) return;
  if (flags & (ZUV_MESSAGE_WARNING | ZUV_MESSAGE_ERROR)) {
    Warn(text);
  } else {
    Show(text);
  }
}

}  // namespace zuv
