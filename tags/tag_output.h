// TagOutput: where a module's writes for one tag go when the tag processor
// takes them directly (into the bytes its scanner keeps) instead of through
// the call's result text. Set on the tag call for the call's duration; used
// on the request's thread only.
#pragma once

#include "core/text_piece.h"

namespace zuv {

class TagOutput {
 public:
  virtual ~TagOutput() = default;
  // Appends the bytes to the tag's output. Throws
  // ZUVObject::MemoryAllocationFailure when memory is exhausted.
  virtual void Append(TextPiece bytes) = 0;
};

}  // namespace zuv
