// service_text.h: a text that a service hands back through the buffer
// protocol of the module interface, read into a buffer inside the object
// and, only when it does not fit there, into one on the heap. The hot tags
// keep their attribute values and request values in these on the stack, so
// that the short texts of a tag cost no allocation and no copy beyond the
// server's.
//
// Not copyable (the view points into the object); one per thread.
#ifndef ZUV_STDMODULES_SERVICE_TEXT_H
#define ZUV_STDMODULES_SERVICE_TEXT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zuv_module.h"

namespace zuvstd {

class ServiceText {
 public:
  ServiceText() = default;
  ServiceText(const ServiceText&) = delete;
  ServiceText& operator=(const ServiceText&) = delete;

  // Calls fetch(buffer, size pointer) with the inner buffer and, when it
  // answers ZUV_RESULT_BUFFER_TOO_SMALL, once more with a heap buffer of the
  // size it asked for. Answers fetch's last code; the text is empty unless
  // that is ZUV_OK.
  template <typename Fetch>
  ZUVResultCode Read(Fetch fetch) {
    uint32_t size = kInner;
    ZUVResultCode result = fetch(inner_, &size);
    if (result == ZUV_OK) return Keep(inner_, size, result);
    if (result == ZUV_RESULT_BUFFER_TOO_SMALL) {
      outer_.reset(new char[size]);
      uint32_t capacity = size;
      result = fetch(outer_.get(), &capacity);
      if (result == ZUV_OK) return Keep(outer_.get(), capacity, result);
    }
    return Keep("", 0, result);
  }

  // The text; a NUL follows it (the buffer protocol copies one).
  std::string_view view() const { return std::string_view(data_, size_); }
  std::string str() const { return std::string(data_, size_); }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr uint32_t kInner = 512;

  ZUVResultCode Keep(const char* data, uint32_t size, ZUVResultCode result) {
    data_ = data;
    size_ = size;
    return result;
  }

  char inner_[kInner];
  std::unique_ptr<char[]> outer_;
  const char* data_ = "";
  uint32_t size_ = 0;
};

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_SERVICE_TEXT_H
