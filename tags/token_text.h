// TokenText: the bytes of one token. As scanned, a token's text is a slice
// of bytes its scanner keeps alive (no copy, no allocation); a text that is
// changed, or read as a ZUVString, becomes an owned ZUVString first. Used by
// one thread at a time, with the token it belongs to.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class TokenText {
 public:
  TokenText() {}  // an empty slice
  ~TokenText() {
    if (!sliced_) owned_.~ZUVString();
  }
  // Copies would share a slice without its scanner's say: not copyable.
  TokenText(const TokenText&) = delete;
  TokenText& operator=(const TokenText&) = delete;

  // The bytes, valid until the text changes or its scanner lets them go.
  TextPiece View() const { return TextPiece(GetData(), GetLength()); }
  const char* GetData() const { return sliced_ ? slice_ : owned_.GetCString(); }
  uint32_t GetLength() const { return sliced_ ? sliceLength_ : owned_.GetLength(); }
  bool IsEmpty() const { return GetLength() == 0; }
  std::string ToStdString() const { return std::string(View().view()); }

  // True while the text is a slice of scanned bytes (the empty text of a
  // new token counts as one).
  bool IsSlice() const { return sliced_; }

  // The text as a ZUVString; a slice is copied into an owned text once.
  const ZUVString& Get() { return *Mutable(); }
  operator const ZUVString&() { return *Mutable(); }

  // The owned text, for changes.
  ZUVString* Mutable() {
    if (sliced_) {
      new (&owned_) ZUVString(View());
      sliced_ = false;
    }
    return &owned_;
  }
  TokenText& operator=(ZUVString text) {
    if (sliced_) {
      new (&owned_) ZUVString(std::move(text));
      sliced_ = false;
    } else {
      owned_ = std::move(text);
    }
    return *this;
  }
  void Clear() { *this = ZUVString(); }

  // For the scanner: the text becomes the bytes at data.
  // REQUIRES: the bytes stay alive as long as the token keeps them.
  void SetSlice(const char* data, uint32_t length) {
    if (!sliced_) {
      owned_.~ZUVString();
      sliced_ = true;
    }
    slice_ = data;
    sliceLength_ = length;
  }
  // REQUIRES: IsSlice(); the length bytes right after the slice stay alive too.
  void ExtendSlice(uint32_t length) { sliceLength_ += length; }

 private:
  union {
    const char* slice_ = "";
    ZUVString owned_;
  };
  uint32_t sliceLength_ = 0;
  bool sliced_ = true;
};

}  // namespace zuv
