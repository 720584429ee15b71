#include "frontend/multipart_body_decoder.h"

#include <algorithm>

#include "frontend/server_variables.h"

namespace zuv {

namespace {

constexpr const char* kMappedIPv4Prefix = "::ffff:";

}  // namespace

UploadRegionSettings RegionMultipartDecoder::UploadSettingsOf(const FormInput& input) {
  UploadRegionSettings settings;
  if (!input.region) return settings;
  settings.folder = input.uploadFolder;
  settings.patterns = input.region->GetFileUploadPatterns();
  settings.addressRules = input.region->GetFileUploadIPs();
  // A negative limit is no limit, as 0 is.
  const int32_t maxSize = input.region->GetFileUploadMaxSize();
  settings.maxSizeKilobytes = maxSize > 0 ? uint32_t(maxSize) : 0;
  return settings;
}

ZUVString RegionMultipartDecoder::ClientAddressOf(const ServerVariableSet& variables) {
  ZUVString address = variables.Lookup(kRemoteAddressSelector);
  address.Trim();
  const uint32_t prefixLength = uint32_t(TextPiece(kMappedIPv4Prefix).size());
  uint32_t dot = 0;
  if (address.StartsWith(kMappedIPv4Prefix, true) && address.Find(".", &dot, prefixLength)) {
    address.RemoveFirst(prefixLength);
  }
  return address;
}

MultipartReadFunction RegionMultipartDecoder::ReadFunctionOf(const FormInput& input) {
  const BodyReadFunction read = input.read;
  void* const context = input.readContext;
  return [read, context](char* buffer, uint32_t size) -> int32_t {
    if (read == nullptr) return 0;
    uint32_t delivered = size;
    if (!read(buffer, &delivered, context)) return -1;
    return int32_t(std::min(delivered, size));
  };
}

void RegionMultipartDecoder::DecodeMultipart(const FormInput& input, const ZUVString& contentType,
                                             uint64_t contentLength, NameValueList* formVariables) {
  FormFieldList fields;
  DecodeMultipartForm(ReadFunctionOf(input), input.body, contentType, contentLength, UploadSettingsOf(input),
                      ClientAddressOf(*input.serverVariables), &fields, limits_);
  for (const FormField& field : fields) {
    if (formVariables->GetCount() >= input.maximumVariables) break;
    formVariables->Append(field.name, field.value);
  }
}

}  // namespace zuv
