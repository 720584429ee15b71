// PageTextSource: a CharacterSource over the whole text of a page kept in
// memory, NUL bytes included, as the file source would read it from disk.
// Used by one thread at a time; the text is shared, never changed.
#pragma once

#include "core/zuv_string.h"
#include "support/character_source.h"

namespace zuv {

class PageTextSource : public CharacterSource {
 public:
  explicit PageTextSource(const ZUVString& text) : text_(text), end_(text_.GetLength()) {}
  bool GetChar(char* c) override {
    if (cursor_ >= end_) return false;
    *c = text_.GetCString()[cursor_++];
    return true;
  }
  const char* PeekRun(uint32_t* length) override {
    *length = end_ - cursor_;
    return text_.GetCString() + cursor_;
  }
  // REQUIRES: count <= the length PeekRun answered.
  void Consume(uint32_t count) override { cursor_ += count; }

 private:
  const ZUVString text_;
  const uint32_t end_;
  uint32_t cursor_ = 0;
};

}  // namespace zuv
