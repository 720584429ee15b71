/*
 * Cuts the text once, in the constructor, and keeps the pieces for lookup by index.
 */
#include "core/split_text.h"

namespace zuv {

SplitText::SplitText(const ZUVString& text, TextPiece separator, bool ignoreCase) {
  const uint32_t length = text.GetLength();
  const uint32_t n = separator.size();
  // An empty separator could never move start forward.
  if (length == 0 || n == 0) return;
  const uint32_t options = ignoreCase ? kIgnoreCase : 0;
  uint32_t start = 0;
  uint32_t found = 0;
  while (text.Find(separator, start, kToEnd, options, &found)) {
    pieces_.push_back(text.Substring(start, found - start));
    start = found + n;
  }
  // The rest after the last hit: "a,b," cut at "," ends with an empty third piece.
  pieces_.push_back(text.Substring(start));
}

ZUVString SplitText::GetPiece(uint32_t index) const {
  return index < pieces_.size() ? pieces_[index] : ZUVString();
}

}  // namespace zuv
