#include "frontend/urlencoded_pairs.h"

#include <string_view>

#include "support/text_codecs.h"

namespace zuv {

uint32_t AppendUrlEncodedPairs(const ZUVString& text, bool decodeNames, uint32_t maximumCount,
                               NameValueList* list) {
  const std::string_view all = text.View();
  uint32_t appended = 0;
  for (size_t start = 0; start <= all.size();) {
    if (list->GetCount() >= maximumCount) break;
    size_t ampersand = all.find('&', start);
    if (ampersand == std::string_view::npos) ampersand = all.size();
    const std::string_view piece = all.substr(start, ampersand - start);
    start = ampersand + 1;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    if (equals + 1 >= piece.size()) continue;  // empty value
    ZUVString name(TextPiece(piece.substr(0, equals)));
    ZUVString value(TextPiece(piece.substr(equals + 1)));
    URLDecode(&value);
    if (decodeNames) URLDecode(&name);
    list->Append(name, value);
    ++appended;
  }
  return appended;
}

}  // namespace zuv
