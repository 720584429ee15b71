// Splitting of "name=value&name=value" texts (query strings and urlencoded
// form bodies) into a NameValueList. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "frontend/name_value_list.h"

namespace zuv {

// No bound on the number of pairs.
constexpr uint32_t kUnlimitedPairs = 0xFFFFFFFFu;

// Splits text at "&"; each piece is cut at its first "=". A piece without
// "=" or with an empty value is skipped. The value is URL-decoded; the name
// only when decodeNames is set. Pairs are appended to list until it holds
// maximumCount entries; the rest of the text is dropped.
// Answers the number of pairs appended.
uint32_t AppendUrlEncodedPairs(const ZUVString& text, bool decodeNames, uint32_t maximumCount,
                               NameValueList* list);

}  // namespace zuv
