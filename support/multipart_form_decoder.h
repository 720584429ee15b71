// The multipart branch of form input decoding: takes the boundary from the
// request's content type, applies the region's upload rules (file-name
// patterns, client address rules, size limit, folder) and runs the
// multipart parser over the body. Called by the request front end on the
// request's own thread.
#pragma once

#include <cstdint>
#include <functional>

#include "core/zuv_string.h"
#include "support/multipart_parser.h"

namespace zuv {

// The separator of the list-valued upload settings.
constexpr const char* kUploadListSeparator = " ||| ";

// The region's upload settings as stored.
struct UploadRegionSettings {
  ZUVString folder;                 // physical upload folder path; empty: no uploads
  ZUVString patterns;               // fileUploadPatterns, kUploadListSeparator between entries
  ZUVString addressRules;           // fileUploadIPs, kUploadListSeparator between entries
  uint32_t maxSizeKilobytes = 0;    // fileUploadMaxSize; 0: no limit
  ZUVString defaultPages;           // defaultWebPageList: names separated by spaces
  // Told each client file name refused as a page or action name; may be empty.
  std::function<void(const ZUVString& fileName)> refusedPageName;
};

// The boundary parameter of a content type (trimmed, quotes removed); false
// when there is none. A "boundary" without "=" is passed over.
bool ExtractMultipartBoundary(const ZUVString& contentType, ZUVString* boundary);

// Decodes a "multipart/form-data" body of contentLength bytes, of which body
// already holds the first ones (it is used as the parser's buffer), and
// appends its fields to fields. A client address that the address rules do
// not allow still submits text fields, but no file is stored. Answers the
// parser's result (bytes consumed, or -1 when the parse stopped early; the
// fields decoded until then stay), or 0 when the content type is not
// multipart/form-data, has no boundary, or contentLength is 0.
// REQUIRES: body and fields are not null.
int64_t DecodeMultipartForm(const MultipartReadFunction& read, ZUVString* body,
                            const ZUVString& contentType, uint64_t contentLength,
                            const UploadRegionSettings& settings, const ZUVString& clientAddress,
                            FormFieldList* fields, const MultipartLimits& limits = MultipartLimits());

}  // namespace zuv
