#include "tags/token_layouts.h"

#include <algorithm>
#include <memory>

namespace zuv {

TokenLayouts& TokenLayouts::OfThread() {
  // On the heap: the thread's own block of a loaded library is small.
  thread_local std::unique_ptr<TokenLayouts> layouts;
  if (layouts == nullptr) layouts = std::make_unique<TokenLayouts>();
  return *layouts;
}

const TokenLayouts::Layout* TokenLayouts::Find(const ZUVString& text, uint32_t length, uint8_t settings) const {
  if (length == 0) return nullptr;
  const char* bytes = text.GetCString();
  for (const Layout& layout : entries_) {
    if (layout.length == length && layout.settings == settings && layout.text.GetCString() == bytes) {
      return &layout;
    }
  }
  return nullptr;
}

void TokenLayouts::Keep(const ZUVString& text, uint32_t length, uint8_t settings, const Token* first,
                        bool containsZuvTags) {
  if (length == 0 || length > kTextLimit || length > text.GetLength()) return;
  ZUVString share = text;
  // Only a shared representation marks the bytes for as long as it is kept.
  if (share.GetCString() != text.GetCString()) return;
  std::vector<Shape> shapes;
  if (!Describe(text.GetCString(), length, first, &shapes)) return;
  // Called after Find missed: the entry kept longest ago makes room.
  Layout* entry = &entries_[next_];
  next_ = (next_ + 1) % kEntries;
  entry->text = std::move(share);
  entry->length = length;
  entry->settings = settings;
  entry->containsZuvTags = containsZuvTags;
  entry->shapes = std::move(shapes);
}

// Each token must be a non-empty slice of the bytes, after the one before
// it: then its position names it, and a match is found by its position.
bool TokenLayouts::Describe(const char* bytes, uint32_t length, const Token* first, std::vector<Shape>* shapes) {
  uint64_t end = 0;
  for (const Token* t = first; t != nullptr; t = t->next) {
    if (shapes->size() == kTokenLimit || !t->text.IsSlice() || t->text.GetLength() == 0) return false;
    const char* data = t->text.GetData();
    if (data < bytes + end || data > bytes + length || t->text.GetLength() > uint64_t(bytes + length - data)) {
      return false;
    }
    const uint32_t offset = uint32_t(data - bytes);
    shapes->push_back(Shape{offset, t->text.GetLength(), kNoMatch, t->kind});
    end = uint64_t(offset) + t->text.GetLength();
  }
  size_t index = 0;
  for (const Token* t = first; t != nullptr; t = t->next, ++index) {
    if (t->match == nullptr) continue;
    if (!t->match->text.IsSlice()) return false;
    const char* data = t->match->text.GetData();
    if (data < bytes || data >= bytes + length) return false;
    const uint32_t offset = uint32_t(data - bytes);
    auto found = std::lower_bound(shapes->begin(), shapes->end(), offset,
                                  [](const Shape& shape, uint32_t at) { return shape.offset < at; });
    if (found == shapes->end() || found->offset != offset) return false;
    (*shapes)[index].match = uint32_t(found - shapes->begin());
  }
  return true;
}

}  // namespace zuv
