// The database service function handed to modules in every parameter block:
// the database system of the call's DatabaseManager (the call record's
// databaseManager slot), reached by four-character selectors. Every selector
// checks the call record, the mode and its required pointers first; texts go
// back through the buffer protocol of the service function. Runs on the
// thread of the module call; reentrant; never throws.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "sdk/include/zuv_module.h"

namespace zuv {

// Answers 'MIPt' for a null call record, 'MUnF' for an unknown selector, the
// call's mode code when the selector is not allowed in that mode, 'MIPt' for
// a missing required pointer, 'MDID' for a database ID the call's manager
// does not know; otherwise the operation's result. A call without a
// database manager answers 'MDNI' ('MIni': 'MUnk'; 'MTrm': 0).
// REQUIRES: a non-null call is the record of a server call that is running.
ZUVResultCode ModuleDatabaseService(ZUVCallRecord* call, uint32_t selector, uintptr_t a3,
                                    uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                                    uintptr_t a8);

// The file an export or import of a module may use: path taken relative to
// baseFolder unless it begins with "/", "." and ".." pieces resolved, and the
// result, with the symbolic links of its existing part resolved, inside
// rootFolder. False (and *resolved empty) for an empty path, a ".." above
// the file system's root, or a file outside rootFolder.
bool ConfineDataPath(const ZUVString& path, const ZUVString& baseFolder, const ZUVString& rootFolder,
                     ZUVString* resolved);

}  // namespace zuv
