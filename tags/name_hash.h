// NameHash: the letter-case-ignoring hash of a short name (a tag or
// attribute name, a name a module asks for), as HashedName::Hash(name, true)
// answers it, remembered per thread for the names met last: a page names the
// same few tags and attributes again and again. Any thread.
#pragma once

#include <cstdint>

#include "core/text_piece.h"

namespace zuv {

uint32_t NameHash(TextPiece name);

}  // namespace zuv
