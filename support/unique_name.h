// Unique file names for stored uploads: a name that is taken gets a number
// put in front of its extension (report.txt, report1.txt, report2.txt ...).
// Pure functions over the file system; safe from any thread (two threads
// may pick the same free name: creating the file exclusively settles it).
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "support/zuv_file_spec.h"

namespace zuv {

// The n-th candidate for name: the base (name up to its last ".") followed by
// n in decimal and the extension (from the last "." on, with the dot).
// REQUIRES: n >= 1.
ZUVString UniqueNameCandidate(const ZUVString& name, uint32_t n);

// While item exists, re-points it at the next candidate for its name inside
// the same folder; the number never replaces an earlier one. False only when
// the item's name is empty.
bool MakeUniqueName(ZUVFileSpecification* item);

}  // namespace zuv
