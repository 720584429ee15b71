// TagHandler: the registration of a tag that the tag processor found through
// its host: the processing options the module gave when it registered the
// tag, and the call that hands a tag to the module. The module layer
// implements it; the processor calls it on the request's thread.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

class ZUVTagCall;

// The processing options the processor reads; every other bit is ignored.
constexpr uint32_t kRawBodyOption = 0x02;               // body handed over unprocessed
constexpr uint32_t kRequiresClosingTagOption = 0x10;    // the tag must have a closing tag
constexpr uint32_t kProhibitsClosingTagOption = 0x20;   // the tag must not have one

class TagHandler {
 public:
  virtual ~TagHandler() = default;

  // The unsigned 32-bit option set given at registration, unchanged.
  virtual uint32_t GetProcessingOptions() const = 0;

  // Processes one tag: appends the tag's output to *output (empty on entry)
  // and answers 0 or a failure code. On a failure the module may have set an
  // explanation and a corrective action in the call. The call and the output
  // are valid only during the call. Must not throw.
  virtual ResultCode ProcessTag(ZUVTagCall& call, ZUVString* output) = 0;
};

}  // namespace zuv
