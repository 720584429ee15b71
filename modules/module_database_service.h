// The database service function handed to modules in every parameter block.
// It checks the call record, the mode and the required pointers of every
// database selector; the database operations behind the selectors answer
// 'MUnF' until the database system is attached. Runs on the thread of the
// module call; reentrant; never throws.
#pragma once

#include <cstdint>

#include "sdk/include/zuv_module.h"

namespace zuv {

ZUVResultCode ModuleDatabaseService(ZUVCallRecord* call, uint32_t selector, uintptr_t a3,
                                    uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7,
                                    uintptr_t a8);

}  // namespace zuv
