// CharacterSource: a forward-only stream of bytes that the tag scanner reads.
// StringCharacterSource walks a text up to its first NUL byte (or all of
// it); the file source (file_character_source.h) reads a file through a
// buffer. A source is used by one thread at a time.
#pragma once

#include <cstring>

#include "core/zuv_string.h"

namespace zuv {

class CharacterSource {
 public:
  virtual ~CharacterSource() = default;
  // True and one byte, or false at the end.
  virtual bool GetChar(char* c) = 0;
  // Bulk access for readers that take whole runs: answers the bytes that are
  // ready (a buffered source refills first when its buffer is empty; never
  // past the end) and leaves them unread. Consume(n), n <= the length
  // answered, reads them. Length 0: no run is offered now; read on with
  // GetChar, which answers false at the end.
  virtual const char* PeekRun(uint32_t* length) { *length = 0; return nullptr; }
  virtual void Consume(uint32_t count) { (void)count; }
  // A source that walks a text it holds, nothing of it read yet: the text,
  // and in *length the bytes the source would deliver (from the first). Null
  // for any other source, or once reading has begun.
  virtual const ZUVString* GetUnreadText(uint32_t* length) const { (void)length; return nullptr; }
};

class StringCharacterSource : public CharacterSource {
 public:
  explicit StringCharacterSource(const ZUVString& text)
      : text_(text), end_(uint32_t(strnlen(text_.GetCString(), text_.GetLength()))) {}
  // Every byte of text, NUL bytes included, as the file source reads a file.
  struct WholeText {};
  StringCharacterSource(const ZUVString& text, WholeText) : text_(text), end_(text_.GetLength()) {}
  bool GetChar(char* c) override {
    if (cursor_ >= end_) return false;
    *c = text_.GetCString()[cursor_++];
    return true;
  }
  const char* PeekRun(uint32_t* length) override {
    *length = end_ - cursor_;
    return text_.GetCString() + cursor_;
  }
  void Consume(uint32_t count) override { cursor_ += count; }
  const ZUVString* GetUnreadText(uint32_t* length) const override {
    if (cursor_ != 0) return nullptr;
    *length = end_;
    return &text_;
  }

 private:
  ZUVString text_;
  uint32_t end_;  // the first NUL byte, or the length
  uint32_t cursor_ = 0;
};

}  // namespace zuv
