// module_entry.h: the entry point every standard tag module shares. The
// module's ProcessZUVRequest hands its name and two functions to
// RunTagModule: initialize at ZUV_MODE_INITIALIZE (identity and tag
// registration), tag for each of its tags; other modes are answered ZUV_OK.
// An exception (the C++ runtime out of memory) never leaves the module: the
// tag fails with "The <name> module ran out of memory.". UnknownTag and
// OutsideTag are the failures the modules' tag dispatch shares.
// Header-only; reentrant.
#ifndef ZUV_STDMODULES_MODULE_ENTRY_H
#define ZUV_STDMODULES_MODULE_ENTRY_H

#include <string>

#include "encoding.h"
#include "tag_call.h"

namespace zuvstd {

using TagFunction = ZUVResultCode (*)(const TagCall& call);

inline ZUVResultCode RunTagModule(ZUVParameterBlock* block, const char* name, TagFunction initialize,
                                  TagFunction tag) {
  TagCall call(block);
  try {
    switch (block->mode) {
      case ZUV_MODE_INITIALIZE: return initialize(call);
      case ZUV_MODE_TAG: return tag(call);
      default: return ZUV_OK;
    }
  } catch (...) {
    return call.Fail(ZUV_RESULT_GENERAL, std::string("The ") + name + " module ran out of memory.",
                     "Try again later.");
  }
}

// A tag the module registered none of.
inline ZUVResultCode UnknownTag(const TagCall& call, const char* name, const std::string& tag) {
  return call.Fail(ZUV_RESULT_UNKNOWN,
                   std::string("The ") + name + " module does not know the tag " + HtmlEscape(tag) + ".",
                   "Check the tag's name.");
}

// A tag that belongs in the body of a parent tag, found on its own.
inline ZUVResultCode OutsideTag(const TagCall& call, const std::string& tag, const char* parent) {
  return call.Fail(ZUV_RESULT_INVALID_FORMAT, "The " + tag + " tag stands outside a " + parent + " tag.",
                   std::string("Put it inside the body of a ") + parent + " tag.");
}

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_MODULE_ENTRY_H
