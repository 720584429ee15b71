// The service function handed to modules in every parameter block: request
// data, tag parameters, output, logging, identity, registrations, private
// preferences, path mapping and login checks, each named by a four-character
// selector. Runs on the thread of the module call that received the call
// record; reentrant; never throws.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "sdk/include/zuv_module.h"

namespace zuv {

class ZUVModule;

// Answers 'MIPt' for a null call record, the call's mode code when the
// selector is not allowed in that mode, 'MIPt' for a missing required
// pointer, 'MUnF' for an unknown selector; otherwise the selector's result.
// REQUIRES: a non-null call is the record of a server call that is running.
ZUVResultCode ModuleService(ZUVCallRecord* call, uint32_t selector, uintptr_t a3, uintptr_t a4,
                            uintptr_t a5, uintptr_t a6, uintptr_t a7);

// Copies text with its NUL into buffer when it fits the capacity *size
// (then *size = length, 0); else *size = length + 1 and 'MBtS'.
ResultCode ReturnText(const ZUVString& text, char* buffer, uint32_t* size);
ResultCode ReturnBytes(TextPiece bytes, char* buffer, uint32_t* size);
// Two texts: when either does not fit, both sizes become length + 1 and
// nothing is copied ('MBtS').
ResultCode ReturnTexts(const ZUVString& first, char* firstBuffer, uint32_t* firstSize,
                       const ZUVString& second, char* secondBuffer, uint32_t* secondSize);

// 'MNmS': tabs, CRs, LFs and spaces removed, commas and full stops made
// "_", upper case, URL-encoded with the separators kept.
ZUVString SafeName(const ZUVString& text);
// The action name of an empty 'MRfA' or 'MUfA' name: the module's name and
// the first word of its version, upper case, without spaces, URL-encoded.
ZUVString DefaultActionName(const ZUVModule& module);

// The page-relative path resolution of 'MRCP' up to the mapping: the URL
// path of relativePath seen from the page at scriptName, with "." and ".."
// resolved. False when a ".." climbs above the root.
bool ResolvePageRelativePath(const ZUVString& relativePath, const ZUVString& scriptName,
                             ZUVString* urlPath);
// True when physicalPath, with every symbolic link of its existing part
// resolved, lies in the folder rootPath (resolved the same way) or is it.
bool StaysInsideFolder(const ZUVString& physicalPath, const ZUVString& rootPath);

}  // namespace zuv
