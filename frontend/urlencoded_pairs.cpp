/*
 * Cuts the text into pairs before decoding anything, so an encoded "%26" or "%3D" inside a value
 * stays part of that value.
 */
#include "frontend/urlencoded_pairs.h"

#include "core/split_text.h"
#include "support/text_codecs.h"

namespace zuv {

uint32_t AppendUrlEncodedPairs(const ZUVString& text, bool decodeNames, uint32_t maximumCount,
                               NameValueList* list) {
  const SplitText pieces(text, "&");
  uint32_t appended = 0;
  for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
    // Entries that were in list before the call count towards the limit too.
    if (list->GetCount() >= maximumCount) break;
    const ZUVString piece = pieces.GetPiece(i);
    uint32_t equals = 0;
    if (!piece.Find("=", &equals)) continue;
    // For "a=", equals is 1 and the length 2, so 2 >= 2 skips it; "=b" passes with an empty name.
    if (equals + 1 >= piece.GetLength()) continue;  // empty value
    ZUVString name = piece.Substring(0, equals);
    ZUVString value = piece.Substring(equals + 1);
    URLDecode(&value);
    if (decodeNames) URLDecode(&name);
    list->Append(name, value);
    ++appended;
  }
  return appended;
}

}  // namespace zuv
