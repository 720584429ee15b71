// The sortable form of a Number value as the internal back end stores and
// keys it: the decimal's packed form rewritten so that comparing the bytes
// as unsigned values gives the numeric order. Pure; any thread.
#pragma once

#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "support/decimal.h"

namespace zuv {

// Packed form (sign marker, signed exponent byte, digit bytes) -> stored form.
ZUVString SortableFromPacked(const ZUVString& packed);
// Stored form -> packed form.
ZUVString PackedFromSortable(TextPiece sortable);

}  // namespace zuv
