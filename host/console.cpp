#include "host/console.h"

#include <cstdio>
#include <mutex>

namespace zuv {

namespace {
std::mutex console_mutex;
}  // namespace

void Console::Show(const std::string& text) {
  std::lock_guard<std::mutex> lock(console_mutex);
  fwrite(text.data(), 1, text.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void Console::ShowForExtension(void* /*host_context*/, const char* text,
                               uint32_t /*flags*/) {
  if (text != nullptr) Show(text);
}

}  // namespace zuv
