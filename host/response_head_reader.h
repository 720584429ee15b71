// ResponseHeadReader: gathers the head of the response the extension writes
// for one request, however its writes split it. The usual case, a whole head
// in one write, is found in place rather than copied. One per response; used
// only by the request's worker thread.

#ifndef ZUV_HOST_RESPONSE_HEAD_READER_H_
#define ZUV_HOST_RESPONSE_HEAD_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zuv {

class ResponseHeadReader {
 public:
  // Heads longer than this are refused (the extension never writes them).
  static constexpr size_t kMaxHeadBytes = 64 * 1024;

  enum class Step {
    kMore,      // the head is not complete yet
    kComplete,  // head() and rest() hold it and the bytes after it
    kTooLong,   // the head is longer than kMaxHeadBytes
  };

  ResponseHeadReader() = default;
  ResponseHeadReader(const ResponseHeadReader&) = delete;
  ResponseHeadReader& operator=(const ResponseHeadReader&) = delete;

  // Takes the next bytes the extension wrote. After kComplete, head() is the
  // head with its empty line and rest() the body bytes that came in the same
  // write; both may point into data and stay valid while it does. Nothing
  // more is taken after kComplete or kTooLong.
  Step Take(const char* data, size_t size);

  std::string_view head() const { return head_; }
  std::string_view rest() const { return rest_; }

 private:
  std::string bytes_;  // the start of a head split over writes
  std::string_view head_;
  std::string_view rest_;
};

}  // namespace zuv

#endif  // ZUV_HOST_RESPONSE_HEAD_READER_H_
