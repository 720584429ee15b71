// A borrowed run of bytes: the one argument type for every needle or piece
// of content a text operation accepts (a single character, a byte block with
// a length, a zero-terminated text, or another ZUVString). It never owns what
// it points at; keep the source alive for the duration of the call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zuv {

class TextPiece {
 public:
  TextPiece() = default;
  TextPiece(const char* text) : data_(text), length_(text ? uint32_t(std::strlen(text)) : 0) {}
  TextPiece(const char* bytes, uint32_t length) : data_(bytes), length_(length) {}
  TextPiece(const char& c) : data_(&c), length_(1) {}
  TextPiece(std::string_view s) : data_(s.data()), length_(uint32_t(s.size())) {}
  TextPiece(const std::string& s) : data_(s.data()), length_(uint32_t(s.size())) {}

  const char* data() const { return data_; }
  uint32_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {data_ ? data_ : "", length_}; }

 private:
  const char* data_ = "";
  uint32_t length_ = 0;
};

}  // namespace zuv
