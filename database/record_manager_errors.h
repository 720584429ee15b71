// The descriptions of record manager statuses used in database error texts,
// and which of them are logged at level Failure. Pure; any thread.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"

namespace zuv {

// The description of a failed call's status; systemError is the second value
// of the error block (for the texts that quote it).
ZUVString DescribeRecordManagerError(int32_t code, int32_t systemError);
// True for the statuses that are logged at level Failure (disk full, index
// out of nodes).
bool IsRecordManagerFailureLevel(int32_t code);

}  // namespace zuv
