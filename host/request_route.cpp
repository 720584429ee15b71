/*
 * Sorts request paths by their ending or last dotted segment, ignoring letter case. The extension
 * test includes both administration tests, so a path that passes either of those passes it too.
 */
#include "host/request_route.h"

#include <strings.h>

namespace zuv {

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(),
                     suffix.size()) == 0;
}

// The text from the "/" before the last "." through that ".".
bool LastSegmentIs(std::string_view path, std::string_view expected) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  size_t slash = path.rfind('/', dot);
  if (slash == std::string_view::npos) return false;
  // In "/a/ZuvServerAdmin.x" the dot is at 17 and the slash at 2, so the segment is the 16
  // characters "/ZuvServerAdmin.".
  std::string_view segment = path.substr(slash, dot - slash + 1);
  return segment.size() == expected.size() &&
         strncasecmp(segment.data(), expected.data(), segment.size()) == 0;
}

}  // namespace

bool IsServerAdministrationPath(std::string_view path) {
  return EndsWith(path, "/serveradmin.zuv") ||
         LastSegmentIs(path, "/zuvserveradmin.");
}

bool IsDomainAdministrationPath(std::string_view path) {
  return EndsWith(path, "/domainadmin.zuv") ||
         LastSegmentIs(path, "/zuvdomainadmin.");
}

bool IsExtensionPath(std::string_view path) {
  return EndsWith(path, ".zuv") || EndsWith(path, ".zuvmodule") ||
         IsServerAdministrationPath(path) || IsDomainAdministrationPath(path);
}

}  // namespace zuv
