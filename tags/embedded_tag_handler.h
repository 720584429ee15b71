// EmbeddedTagHandler: what the tag parser calls for a tag embedded in braces
// inside an attribute value. The tag processor implements it; the parser
// only finds the embedded tag and puts the answer in place. Called on the
// thread that parses.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"

namespace zuv {

class EmbeddedTagHandler {
 public:
  virtual ~EmbeddedTagHandler() = default;

  // tagText is the embedded tag with its braces replaced by "<" and ">"
  // (whitespace may stand before the name); its zuv name is the nameLength
  // bytes at namePosition. Answers true with the tag's output in *output, or
  // false when the tag cannot be processed.
  virtual bool ProcessEmbeddedTag(const ZUVString& tagText, uint32_t namePosition,
                                  uint32_t nameLength, ZUVString* output) = 0;
};

}  // namespace zuv
