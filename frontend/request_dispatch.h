// The request front end: classifies each request (web page, action,
// administration page), builds its request context, has it produced and
// written back, and contains every failure inside the request. Called by
// HttpExtensionProc on the web server's thread that serves the request; many
// requests run at once, each wholly on its own thread.
#pragma once

#include "core/zuv_string.h"
#include "frontend/server_variable_set.h"
#include "sdk/include/zuv_extension.h"

namespace zuv {

class Domain;
class ZUVServer;

// Refuses the request (false) while the server shuts down; otherwise counts
// it as running and hands it to ProcessActionRequest (a path ending in
// ".zuvmodule", letter case ignored) or ProcessPageRequest. REQUIRES: server
// and controlBlock are not null.
bool HandleRequest(ZUVServer* server, zuv_extension_control_block* controlBlock);

// A web page or an administration page: answers false, writing nothing,
// when the web root cannot be mapped or an exception stops the request
// (logged at level Failure); true once the response was handed to the client.
bool ProcessPageRequest(ZUVServer* server, zuv_extension_control_block* controlBlock);

// An action: hands the request to the module that owns the action, which
// writes its own response; an action that no module owns gets the not-found
// page. False as for ProcessPageRequest.
bool ProcessActionRequest(ZUVServer* server, zuv_extension_control_block* controlBlock);

// The administrator credentials an administration page requires.
struct AdministrationCredentials {
  ZUVString userName;
  ZUVString password;
};

// The credentials of the server administration page (domain null) or of the
// domain administration page of domain. A domain whose password is empty is
// administered with the server administrator's credentials, so that no
// administration page is ever open to everyone. REQUIRES: server not null.
AdministrationCredentials GetAdministrationCredentials(ZUVServer* server, const Domain* domain);

// Whether the user name (RmtU) and password (Auth) the client supplied equal
// the expected ones exactly (letter case significant). The comparison takes
// the same time wherever the texts differ. An empty expected password accepts
// nobody.
bool CheckAdministrationLogin(const ServerVariableSet& variables, const AdministrationCredentials& expected);

// Failure texts of the event log.
inline constexpr const char* kPageMemoryFailure =
    "Web page processing failed because of a memory allocation failure.";
inline constexpr const char* kPageUnknownFailure = "Web page processing failed because of an unknown error.";
inline constexpr const char* kActionMemoryFailure =
    "Action processing failed because of a memory allocation failure.";
inline constexpr const char* kActionUnknownFailure = "Action processing failed because of an unknown error.";

// The body of a page request whose file does not exist.
inline constexpr const char* kFileNotFoundText = "File not found";

}  // namespace zuv
