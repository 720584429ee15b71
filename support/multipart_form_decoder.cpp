/*
 * Prepares one parse of a form body: it checks the content type, pulls out the boundary, turns the
 * stored settings strings into lists and hands them to a MultipartParser that lives for this call
 * only. The parser works directly on the caller's body and fields, so both can change during the
 * call, and parsed bytes are removed from body.
 */
#include "support/multipart_form_decoder.h"

#include <vector>

#include "core/split_text.h"
#include "support/address_rules.h"

namespace zuv {

namespace {

std::vector<ZUVString> SplitList(const ZUVString& text) {
  SplitText split(text, kUploadListSeparator);
  std::vector<ZUVString> entries;
  entries.reserve(split.GetCount());
  for (uint32_t i = 0; i < split.GetCount(); ++i) entries.push_back(split.GetPiece(i));
  return entries;
}

}  // namespace

bool ExtractMultipartBoundary(const ZUVString& contentType, ZUVString* boundary) {
  SplitText pieces(contentType, ";");
  for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
    ZUVString piece = pieces.GetPiece(i);
    piece.Trim(kWhitespace);
    // For the piece boundary = "abc" the name goes, then the spaces, the "=", more spaces and last
    // the quotes, leaving abc. Whitespace must go before the quotes, since a quote behind a space
    // would not be trimmed.
    if (!piece.StartsWith("boundary", true)) continue;
    piece.RemoveFirst(8);
    piece.Trim(kWhitespace);
    if (!piece.StartsWith("=")) continue;
    piece.RemoveFirst(1);
    piece.Trim(kWhitespace);
    piece.Trim("\"");
    *boundary = piece;
    return true;
  }
  return false;
}

int64_t DecodeMultipartForm(const MultipartReadFunction& read, ZUVString* body,
                            const ZUVString& contentType, uint64_t contentLength,
                            const UploadRegionSettings& settings, const ZUVString& clientAddress,
                            FormFieldList* fields, const MultipartLimits& limits) {
  ZUVString type = contentType;
  type.Trim(kWhitespace);
  if (contentLength == 0 || !type.StartsWith("multipart/form-data", true)) return 0;
  ZUVString boundary;
  if (!ExtractMultipartBoundary(type, &boundary)) return 0;
  MultipartUploadSettings upload;
  upload.folder = settings.folder;
  upload.sizeLimitKilobytes = settings.maxSizeKilobytes;
  SplitText pages(settings.defaultPages, " ");
  for (uint32_t i = 0; i < pages.GetCount(); ++i) {
    ZUVString page = pages.GetPiece(i);
    // Doubled spaces in the setting can give an empty piece, which names no page.
    if (!page.IsEmpty()) upload.pageNames.push_back(page);
  }
  upload.refusedPageName = settings.refusedPageName;
  // A client the rules do not allow gets no pattern, so no file is stored.
  if (IsAddressAllowed(clientAddress, SplitList(settings.addressRules))) {
    upload.patterns = SplitList(settings.patterns);
  }
  MultipartParser parser(read, body, std::move(upload), fields, limits);
  return parser.ParseMultipart(contentLength, boundary);
}

}  // namespace zuv
