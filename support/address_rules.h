// The allow/deny check of client addresses for uploads: dotted IPv4 rules of
// the form KIND:A.B.C.D where each part is a literal or "*"; the most
// specific applying rule decides, and at equal specificity a "d" rule
// overrides an "a" rule. Pure function; safe from any thread.
#pragma once

#include <vector>

#include "core/zuv_string.h"

namespace zuv {

// True when the most specific rule that applies to address allows it. An
// address that is not four dot-separated parts, or has a "*" part, is never
// allowed; malformed rules are passed over; no applying rule (or an empty
// list) answers false.
bool IsAddressAllowed(const ZUVString& address, const std::vector<ZUVString>& rules);

}  // namespace zuv
