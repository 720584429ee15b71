/*
 * Looks for the end of the head in the incoming bytes themselves and copies them only when the
 * head spans several writes; in that case head and rest point into the reader's own buffer.
 */
#include "host/response_head_reader.h"

#include "host/response_head.h"

namespace zuv {

ResponseHeadReader::Step ResponseHeadReader::Take(const char* data,
                                                  size_t size) {
  std::string_view bytes(data, size);
  size_t end;
  if (bytes_.empty()) {
    end = FindHeadEnd(bytes.substr(0, kMaxHeadBytes + 3));
    if (end == std::string_view::npos) {
      if (size > kMaxHeadBytes) return Step::kTooLong;
      bytes_.assign(data, size);
      return Step::kMore;
    }
  } else {
    // The empty line may have begun in the bytes kept so far.
    size_t searched = bytes_.size() >= 3 ? bytes_.size() - 3 : 0;
    bytes_.append(data, size);
    end = FindHeadEnd(std::string_view(bytes_).substr(searched));
    if (end == std::string_view::npos) {
      return bytes_.size() > kMaxHeadBytes ? Step::kTooLong : Step::kMore;
    }
    // With 100 bytes kept, ending CR LF CR, the search starts at 97; a new LF gives 4 there, which
    // becomes 101.
    end += searched;
    bytes = bytes_;
  }
  if (end > kMaxHeadBytes) return Step::kTooLong;
  head_ = bytes.substr(0, end);
  rest_ = bytes.substr(end);
  return Step::kComplete;
}

}  // namespace zuv
