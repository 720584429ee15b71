/*
 * Escapes outside text; HTMLEscape runs first so its ampersand pass cannot touch the references
 * added afterwards.
 */
#include "admin/html_text.h"

#include "support/text_codecs.h"

namespace zuv {

ZUVString Html(TextPiece text) {
  ZUVString escaped = HTMLEscape(text);
  escaped.ReplaceAll("'", "&#39;");
  escaped.ReplaceAll("{", "&#123;");
  escaped.ReplaceAll("}", "&#125;");
  return escaped;
}

}  // namespace zuv
