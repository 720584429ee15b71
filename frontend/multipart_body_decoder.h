// RegionMultipartDecoder: the MultipartBodyDecoder of page requests. It
// streams a multipart/form-data body from the client through the multipart
// parser under the region's upload rules (file-name patterns, client address
// rules, size limit) into the upload folder the front end mapped, and adds
// the fields to the form variables. A file part whose name the server would
// run as a page or an action is never stored (a Warning is logged), nor is
// one that comes after the form variables are full. Stateless: one object
// may serve any number of requests on any threads at once.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "frontend/form_decoder.h"
#include "frontend/name_value_list.h"
#include "support/multipart_form_decoder.h"
#include "support/multipart_parser.h"

namespace zuv {

class RegionMultipartDecoder : public MultipartBodyDecoder {
 public:
  RegionMultipartDecoder() = default;
  explicit RegionMultipartDecoder(const MultipartLimits& limits) : limits_(limits) {}

  // Decodes the body and appends its text fields and the names of the stored
  // files (with the "_Original" entries of renamed ones) to *formVariables,
  // never more than input.maximumVariables entries in all. What was decoded
  // before a failure stays. REQUIRES: input.body, input.serverVariables and
  // formVariables are not null.
  void DecodeMultipart(const FormInput& input, const ZUVString& contentType, uint64_t contentLength,
                       NameValueList* formVariables) override;

  // The region's upload settings with the given upload folder; no region
  // gives settings that accept no file.
  static UploadRegionSettings UploadSettingsOf(const FormInput& input);

  // The client address for the address rules: REMOTE_ADDR without the
  // "::ffff:" prefix of an IPv4 address written as an IPv6 one.
  static ZUVString ClientAddressOf(const ServerVariableSet& variables);

  // The parser's read function over input.read: the bytes read, 0 when
  // nothing came (or there is no read function), -1 when the read failed.
  static MultipartReadFunction ReadFunctionOf(const FormInput& input);

  // The Warning logged for a file part whose name the server would process
  // as a page or an action (it is never stored).
  static ZUVString RefusedUploadMessage(const ZUVString& fileName, const ZUVString& clientAddress);

 private:
  MultipartLimits limits_;
};

}  // namespace zuv
