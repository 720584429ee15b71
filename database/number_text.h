// The plain decimal text of a Number value from its packed form, appended
// to a line without building a Decimal: the export's hot path. Gives exactly
// the text Decimal::ToText gives for the same packed form. Pure; any thread.
#pragma once

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

// Appends the text Decimal::ToText gives for a decimal holding packed ("" for
// the empty form, "0" for zero, no exponent, no trailing zeros).
void AppendNumberText(const ZUVString& packed, ZUVString* line);
// The same for the stored (sortable) form: the text of a decimal holding
// PackedFromSortable(sortable).
void AppendSortableNumberText(TextPiece sortable, ZUVString* line);

}  // namespace zuv
