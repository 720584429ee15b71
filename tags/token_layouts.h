// TokenLayouts: the token lists of the last few texts a thread scanned whole
// and in place, kept as kinds, positions and matches, so that scanning one of
// them again builds the same list without reading its bytes. An entry holds
// a share of its text: the bytes it describes stay alive and unchanged (a
// text is copied before it is changed), so a text is known again by where its
// bytes lie, its length and the scanner's settings. Bounded: a few entries,
// texts up to kTextLimit bytes, lists up to kTokenLimit tokens. One set per
// thread, used by that thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/zuv_string.h"
#include "tags/token.h"

namespace zuv {

class TokenLayouts {
 public:
  static constexpr uint32_t kTextLimit = 64 * 1024;
  static constexpr uint32_t kTokenLimit = 2048;

  // One token: its kind after the scan, its text as a slice of the scanned
  // bytes, and the index of its match (kNoMatch when it has none).
  struct Shape {
    uint32_t offset;
    uint32_t length;
    uint32_t match;
    uint8_t kind;
  };
  static constexpr uint32_t kNoMatch = 0xFFFFFFFFu;

  struct Layout {
    ZUVString text;  // a share of the text scanned: keeps its bytes where they are
    uint32_t length = 0;
    uint8_t settings = 0;
    bool containsZuvTags = false;
    std::vector<Shape> shapes;
  };

  // The set of the calling thread.
  static TokenLayouts& OfThread();

  // The layout of the first length bytes of text scanned with settings, or
  // null. Valid until the next Keep on this thread.
  const Layout* Find(const ZUVString& text, uint32_t length, uint8_t settings) const;

  // Keeps the list first... that a fresh scan of the first length bytes of
  // text (in place: every token a slice of them) made with settings. Nothing
  // is kept for a text or list over the limits, for a list that is not such
  // a scan's, or when text's bytes are not shared with a copy of it.
  // REQUIRES: Find answered null for text, length and settings.
  void Keep(const ZUVString& text, uint32_t length, uint8_t settings, const Token* first,
            bool containsZuvTags);

 private:
  static constexpr size_t kEntries = 4;
  static bool Describe(const char* bytes, uint32_t length, const Token* first, std::vector<Shape>* shapes);

  Layout entries_[kEntries];
  size_t next_ = 0;  // the entry kept longest ago
};

}  // namespace zuv
