// Reading of a request's server variables from the web server's control
// block: single variables by CGI name, and the request's whole selector set.
// Call only on the thread that runs the request, while it runs.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "core/zuv_string.h"
#include "frontend/server_variable_set.h"
#include "sdk/include/zuv_extension.h"

namespace zuv {

// Selectors of the server variable set (memory order) and their sources.
constexpr FourCharCode kServerSoftwareSelector = MemoryOrderCode("SSft");   // SERVER_SOFTWARE + banner
constexpr FourCharCode kServerNameSelector = MemoryOrderCode("SNam");       // SERVER_NAME
constexpr FourCharCode kGatewaySelector = MemoryOrderCode("Gtwy");          // GATEWAY_INTERFACE
constexpr FourCharCode kServerProtocolSelector = MemoryOrderCode("SPro");   // SERVER_PROTOCOL
constexpr FourCharCode kServerPortSelector = MemoryOrderCode("SPrt");       // SERVER_PORT
constexpr FourCharCode kRequestMethodSelector = MemoryOrderCode("ReqM");    // REQUEST_METHOD
constexpr FourCharCode kPathInfoSelector = MemoryOrderCode("PInf");         // PATH_INFO
constexpr FourCharCode kPathTranslatedSelector = MemoryOrderCode("PTrn");   // PATH_TRANSLATED
constexpr FourCharCode kScriptNameSelector = MemoryOrderCode("ScrN");       // the request path
constexpr FourCharCode kQueryStringSelector = MemoryOrderCode("QryS");      // QUERY_STRING
constexpr FourCharCode kRemoteHostSelector = MemoryOrderCode("RmtH");       // REMOTE_HOST
constexpr FourCharCode kRemoteAddressSelector = MemoryOrderCode("RmtA");    // REMOTE_ADDR
constexpr FourCharCode kRemoteUserSelector = MemoryOrderCode("RmtU");       // user name
constexpr FourCharCode kAuthPasswordSelector = MemoryOrderCode("Auth");     // password
constexpr FourCharCode kRemoteIdentSelector = MemoryOrderCode("RmtI");      // REMOTE_IDENT
constexpr FourCharCode kContentTypeSelector = MemoryOrderCode("ConT");      // CONTENT_TYPE
constexpr FourCharCode kContentLengthSelector = MemoryOrderCode("ConL");    // CONTENT_LENGTH
constexpr FourCharCode kHttpAcceptSelector = MemoryOrderCode("HAcc");       // HTTP_ACCEPT
constexpr FourCharCode kHttpUserAgentSelector = MemoryOrderCode("HUsA");    // HTTP_USER_AGENT
constexpr FourCharCode kHttpRefererSelector = MemoryOrderCode("HRfr");      // HTTP_REFERER

// Appended to SERVER_SOFTWARE in the SSft variable: " / ZUV Server 2.1.13".
ZUVString ServerSoftwareSuffix();

// The extension library's file name: a SCRIPT_NAME ending with it (letter
// case ignored) means the request path is in PATH_INFO.
inline constexpr const char* kExtensionLibraryName = "zuv.so";

// Size of the first buffer ReadServerVariable offers the web server.
constexpr uint32_t kServerVariableBufferSize = 1024;

// Reads the server variable called name into *text. When the first buffer
// is too small the call is repeated once with the size the web server asked
// for. Answers false, with the empty text, when the variable cannot be read.
// REQUIRES: text is not null.
bool ReadServerVariable(const zuv_extension_control_block* controlBlock, const char* name,
                        ZUVString* text);

// The request path: SCRIPT_NAME, or PATH_INFO when SCRIPT_NAME is empty or
// ends with the extension library's name. Answers false, with the empty
// text, when the variable that applies cannot be read.
bool ReadRequestPath(const zuv_extension_control_block* controlBlock, ZUVString* path);

// Fills *set with every server variable of the request under its selector;
// a variable the web server does not deliver leaves its selector absent.
// The user name and password come from a Basic Authorization header, or
// from REMOTE_USER/AUTH_USER and AUTH_PASS/AUTH_PASSWORD when the request
// has none. Entries already in *set that are not read stay.
void ReadServerVariables(const zuv_extension_control_block* controlBlock, ServerVariableSet* set);

// The CGI variable that fills a selector directly (SNam -> "SERVER_NAME");
// null for a selector filled by a rule of its own (SSft, ScrN, RmtU, Auth)
// and for an unknown one.
const char* ServerVariableNameOfSelector(FourCharCode selector);

}  // namespace zuv
