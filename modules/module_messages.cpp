/*
 * Fills message templates in place, one kind of placeholder per call.
 */
#include "modules/module_messages.h"

namespace zuv {

void ReplacePlaceholder(ZUVString* text, TextPiece placeholder, const ZUVString& value) {
  text->ReplaceAll(placeholder, value, kIgnoreCase);
}

}  // namespace zuv
