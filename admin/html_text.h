// Escaping of outside values for the administration pages. The page text is
// processed by the tag engine after it is built, so besides the HTML
// specials the braces of embedded tags are escaped too: no value can add
// markup or run a tag. Pure functions; any thread.
#pragma once

#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

// text with '"', '&', '<', '>', '\'', '{' and '}' (and the bytes the HTML
// codec names) replaced by character references: fit for element content
// and double-quoted attribute values.
ZUVString Html(TextPiece text);

}  // namespace zuv
