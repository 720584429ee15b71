// Which requests zuvd hands to the extension. Pure functions; any thread.

#ifndef ZUV_HOST_REQUEST_ROUTE_H_
#define ZUV_HOST_REQUEST_ROUTE_H_

#include <string_view>

namespace zuv {

// True for a page or action path (ending ".zuv" or ".zuvmodule") and for the
// administration pages (ending "/serveradmin.zuv" or "/domainadmin.zuv", or
// whose last segment, from its "/" through its last ".", is
// "/zuvserveradmin." or "/zuvdomainadmin."); letter case ignored. Folders
// are decided by the caller, which knows the file system.
bool IsExtensionPath(std::string_view path);

// The administration page tests, as the extension applies them.
bool IsServerAdministrationPath(std::string_view path);
bool IsDomainAdministrationPath(std::string_view path);

}  // namespace zuv

#endif  // ZUV_HOST_REQUEST_ROUTE_H_
