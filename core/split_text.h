// SplitText: a text cut at every (non-overlapping) occurrence of a separator.
// k occurrences give k + 1 pieces, empty pieces kept; an empty text or an
// empty separator gives no pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

class SplitText {
 public:
  SplitText(const ZUVString& text, TextPiece separator, bool ignoreCase = false);

  uint32_t GetCount() const { return uint32_t(pieces_.size()); }
  // The empty text for an index at or beyond the count.
  ZUVString GetPiece(uint32_t index) const;

 private:
  std::vector<ZUVString> pieces_;
};

}  // namespace zuv
