/*
 * Prepares one multipart body for the parser and moves the resulting fields into the form
 * variables. The region's rules, the cleaned client address and a read function over the front
 * end's callback are built first, then the field limit is lowered to the room left in the list,
 * and only then does parsing begin. What differs per request lives in locals, which is what lets
 * one decoder serve several threads.
 */
#include "frontend/multipart_body_decoder.h"

#include <algorithm>

#include "frontend/server_variables.h"
#include "logging/log_file.h"

namespace zuv {

namespace {

constexpr const char* kMappedIPv4Prefix = "::ffff:";
// At most this much of a refused file name goes into the log.
constexpr uint32_t kLoggedNameLength = 255;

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
  settings.defaultPages = input.uploadDefaultPages;
  return settings;
}

ZUVString RegionMultipartDecoder::ClientAddressOf(const ServerVariableSet& variables) {
  ZUVString address = variables.Lookup(kRemoteAddressSelector);
  address.Trim();
  const uint32_t prefixLength = uint32_t(TextPiece(kMappedIPv4Prefix).size());
  uint32_t dot = 0;
  // The dot separates a mapped IPv4 address from an IPv6 one that has the same prefix but
  // continues in hexadecimal groups; the latter stays whole.
  if (address.StartsWith(kMappedIPv4Prefix, true) && address.Find(".", &dot, prefixLength)) {
    address.RemoveFirst(prefixLength);
  }
  return address;
}

MultipartReadFunction RegionMultipartDecoder::ReadFunctionOf(const FormInput& input) {
  // Both values are copied into the function, so it does not refer to input.
  const BodyReadFunction read = input.read;
  void* const context = input.readContext;
  return [read, context](char* buffer, uint32_t size) -> int32_t {
    if (read == nullptr) return 0;
    uint32_t delivered = size;
    if (!read(buffer, &delivered, context)) return -1;
    // Caps the count at the size asked for, so the parser is not told of more bytes than its
    // buffer holds.
    return int32_t(std::min(delivered, size));
  };
}

ZUVString RegionMultipartDecoder::RefusedUploadMessage(const ZUVString& fileName, const ZUVString& clientAddress) {
  ZUVString message("The uploaded file \"");
  const uint32_t length = std::min(fileName.GetLength(), kLoggedNameLength);
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = uint8_t(fileName.GetChar(i));
    // Control characters would break the log line and a quote would end the quoted name early, so
    // each becomes '?'. Bytes from 0x80 up pass unchanged.
    message.Append(c >= 0x20 && c != 0x7F && c != '"' ? char(c) : '?');
  }
  if (fileName.GetLength() > length) message.Append("...");
  message.Append("\" from ");
  message.Append(clientAddress);
  message.Append(" was not stored: the server would process a file of that name as a page or an action.");
  return message;
}

void RegionMultipartDecoder::DecodeMultipart(const FormInput& input, const ZUVString& contentType,
                                             uint64_t contentLength, NameValueList* formVariables) {
  const ZUVString clientAddress = ClientAddressOf(*input.serverVariables);
  UploadRegionSettings settings = UploadSettingsOf(input);
  if (LogFile* log = input.eventLog) {
    // The address is captured by reference; it is declared before settings and so outlives the
    // callback stored there.
    settings.refusedPageName = [log, &clientAddress](const ZUVString& fileName) {
      log->LogWarning(RefusedUploadMessage(fileName, clientAddress));
    };
  }
  // The parser keeps no more fields than the form may hold, so that it
  // stores no file the page could never see.
  MultipartLimits limits = limits_;
  const uint32_t held = formVariables->GetCount();
  // With a maximum of 100 and 30 entries held, 70 fields remain. The comparison comes first
  // because the unsigned subtraction would wrap once the list holds more than the maximum.
  limits.maxFields = std::min(limits.maxFields, held < input.maximumVariables ? input.maximumVariables - held : 0);
  FormFieldList fields;
  DecodeMultipartForm(ReadFunctionOf(input), input.body, contentType, contentLength, settings, clientAddress,
                      &fields, limits);
  for (const FormField& field : fields) {
    // Keeps the list within its maximum whatever number of fields the parser returns.
    if (formVariables->GetCount() >= input.maximumVariables) break;
    formVariables->Append(field.name, field.value);
  }
}

}  // namespace zuv
