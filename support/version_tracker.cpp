/*
 * Asks a module's tracker over HTTP POST for its latest version and turns the answer into a
 * VersionLookup. LookupVersion sends the module's data with the platform texts built from uname,
 * then hands the body to ParseTrackerAnswer. On failure downloadText carries one of the fixed
 * messages and answered stays false, so callers must test answered before taking the text as the
 * tracker's.
 */
#include "support/version_tracker.h"

#include <sys/utsname.h>

#include "support/http_request.h"

namespace zuv {

namespace {

constexpr const char* kVersionPrefix = "Version: ";
constexpr const char* kHTMLPrefix = "HTML: ";

// The leading decimal number of text from *at on; 0 without digits.
uint32_t NextNumber(const char* text, size_t* at) {
  while (text[*at] != '\0' && !(text[*at] >= '0' && text[*at] <= '9')) ++*at;
  // The bound stops after nine significant digits, at most 999999999, so value cannot overflow;
  // digits beyond that are left for the next call.
  uint32_t value = 0;
  while (text[*at] >= '0' && text[*at] <= '9' && value < 100000000) value = value * 10 + uint32_t(text[(*at)++] - '0');
  return value;
}

}  // namespace

ZUVString TrackerPlatformName() { return ZUVString("Linux"); }

ZUVString TrackerPlatformVersion() {
  utsname names{};
  uint32_t numbers[3] = {0, 0, 0};
  if (uname(&names) == 0) {
    size_t at = 0;
    // The shared offset makes each call resume where the last one stopped: "6.8.0-45-generic"
    // gives 6, 8 and 0, and a release of "6.8" gives 0 for the third.
    for (uint32_t& number : numbers) number = NextNumber(names.release, &at);
  }
  ZUVString text = ZUVString::FromUnsigned(numbers[0]);
  text.Append(".");
  text.Append(ZUVString::FromUnsigned(numbers[1]));
  text.Append(".");
  text.Append(ZUVString::FromUnsigned(numbers[2]));
  return text;
}

VersionLookup ParseTrackerAnswer(const ZUVString& body) {
  VersionLookup lookup;
  ZUVString text = body;
  text.Trim();
  // Pairs go first; in the other order each CR LF would become two CRs.
  text.ReplaceAll("\r\n", "\r");
  text.ReplaceAll("\n", "\r");
  uint32_t lineEnd = 0;
  if (!text.Find("\r", &lineEnd)) {
    lookup.downloadText = kTrackerResponseInvalid;
    return lookup;
  }
  lookup.latestVersion = text.Substring(0, lineEnd);
  ZUVString html = text.Substring(lineEnd + 1);
  html.Trim();
  if (!lookup.latestVersion.StartsWith(kVersionPrefix, true)) {
    lookup.downloadText = kTrackerResponseInvalid;
    return lookup;
  }
  // 9 and, below, 6 are the lengths of the two prefixes and must change with them: "Version: 2.1"
  // leaves "2.1".
  lookup.latestVersion.RemoveFirst(9);
  if (!html.StartsWith(kHTMLPrefix, true)) {
    lookup.downloadText = kTrackerResponseInvalid;
    return lookup;
  }
  html.RemoveFirst(6);
  lookup.downloadText = html;
  lookup.answered = true;
  return lookup;
}

VersionLookup LookupVersion(const ZUVString& name, const ZUVString& version, const ZUVString& trackerAddress,
                            const SocketLimits& limits) {
  VersionLookup lookup;
  if (trackerAddress.IsEmpty()) {
    lookup.downloadText = kTrackerNotRegistered;
    return lookup;
  }
  HttpRequest request;
  request.SetMethod(HttpRequest::kPost);
  request.SetURL(trackerAddress);
  request.SetLimits(limits);
  request.AddParameter("moduleName", name);
  request.AddParameter("moduleVersion", version);
  request.AddParameter("platform", TrackerPlatformName());
  request.AddParameter("platformVersion", TrackerPlatformVersion());
  if (!request.Perform(true)) {
    lookup.downloadText = kTrackerLookupFailed;
    return lookup;
  }
  return ParseTrackerAnswer(request.GetBody());
}

}  // namespace zuv
