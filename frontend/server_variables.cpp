/*
 * Fills a ServerVariableSet through the web server's callback. ReadServerVariables adds the
 * software name with a suffix, walks a table of variables copied as they stand, and ends with the
 * request path and the credentials, which are chosen from several sources. All these reads pass
 * through ReadServerVariable, which tries a stack buffer first and calls again only if that was
 * too small. A variable that is not delivered leaves its entry in the set untouched.
 */
#include "frontend/server_variables.h"

#include <cstring>
#include <string>

#include "frontend/basic_credentials.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

struct DirectVariable {
  FourCharCode selector;
  const char* name;
};

// Selectors filled from one CGI variable as it stands.
constexpr DirectVariable kDirectVariables[] = {
    {kServerNameSelector, "SERVER_NAME"},
    {kGatewaySelector, "GATEWAY_INTERFACE"},
    {kServerProtocolSelector, "SERVER_PROTOCOL"},
    {kServerPortSelector, "SERVER_PORT"},
    {kRequestMethodSelector, "REQUEST_METHOD"},
    {kPathInfoSelector, "PATH_INFO"},
    {kPathTranslatedSelector, "PATH_TRANSLATED"},
    {kQueryStringSelector, "QUERY_STRING"},
    {kRemoteHostSelector, "REMOTE_HOST"},
    {kRemoteAddressSelector, "REMOTE_ADDR"},
    {kRemoteIdentSelector, "REMOTE_IDENT"},
    {kContentTypeSelector, "CONTENT_TYPE"},
    {kContentLengthSelector, "CONTENT_LENGTH"},
    {kHttpAcceptSelector, "HTTP_ACCEPT"},
    {kHttpUserAgentSelector, "HTTP_USER_AGENT"},
    {kHttpRefererSelector, "HTTP_REFERER"},
};

// One call of the web server's callback into buffer; answers its code and
// leaves the delivered or needed size in *size.
uint32_t CallGetVariable(const zuv_extension_control_block* controlBlock, const char* name,
                         char* buffer, uint32_t* size) {
  return controlBlock->get_server_variable(controlBlock->connection, name, buffer, size);
}

// Reads the first of two variables that is delivered and not empty; when
// neither is, the answer tells whether either was delivered at all.
bool ReadFirstNonEmpty(const zuv_extension_control_block* controlBlock, const char* first,
                       const char* second, ZUVString* text) {
  const bool haveFirst = ReadServerVariable(controlBlock, first, text);
  // A first variable that is delivered but empty does not settle the choice: the second is still
  // asked, and its text wins even if it is empty too.
  if (haveFirst && !text->IsEmpty()) return true;
  ZUVString other;
  const bool haveSecond = ReadServerVariable(controlBlock, second, &other);
  if (haveSecond) *text = other;
  return haveFirst || haveSecond;
}

void ReadCredentials(const zuv_extension_control_block* controlBlock, ServerVariableSet* set) {
  ZUVString authorization;
  ReadServerVariable(controlBlock, "HTTP_AUTHORIZATION", &authorization);
  // The web server's own user and password variables count only without an Authorization header. A
  // header that does not decode sets neither selector, and there is no fall back to those
  // variables.
  if (authorization.IsEmpty()) {
    ZUVString text;
    if (ReadFirstNonEmpty(controlBlock, "REMOTE_USER", "AUTH_USER", &text)) {
      set->Set(kRemoteUserSelector, text);
    }
    if (ReadFirstNonEmpty(controlBlock, "AUTH_PASS", "AUTH_PASSWORD", &text)) {
      set->Set(kAuthPasswordSelector, text);
    }
    return;
  }
  ZUVString userName;
  ZUVString password;
  if (DecodeBasicCredentials(authorization, &userName, &password)) {
    set->Set(kRemoteUserSelector, userName);
    set->Set(kAuthPasswordSelector, password);
  }
}

}  // namespace

ZUVString ServerSoftwareSuffix() { return ZUVString(" / ZUV Server ") + ZUVServer::GetVersion(); }

bool ReadServerVariable(const zuv_extension_control_block* controlBlock, const char* name,
                        ZUVString* text) {
  text->Clear();
  if (controlBlock == nullptr || controlBlock->get_server_variable == nullptr || name == nullptr) {
    return false;
  }
  char buffer[kServerVariableBufferSize];
  // The size goes in as the room of the buffer and comes back as the delivered or needed size.
  uint32_t size = kServerVariableBufferSize;
  uint32_t answer = CallGetVariable(controlBlock, name, buffer, &size);
  if (answer == ZUV_OK) {
    // The text ends at the first NUL; the bound keeps the scan inside the buffer if none was
    // written.
    text->Assign(TextPiece(buffer, uint32_t(strnlen(buffer, kServerVariableBufferSize))));
    return true;
  }
  // A second call makes sense only if the callback asks for more room than the stack buffer has;
  // other failures end here with the empty text.
  if (answer != ZUV_ERROR_INSUFFICIENT_BUFFER || size <= kServerVariableBufferSize) return false;
  // The second call may change size, so the room really reserved is kept apart to bound the scan
  // below.
  const uint32_t capacity = size;
  char* large = text->BeginDirectWrite(capacity);
  answer = CallGetVariable(controlBlock, name, large, &size);
  if (answer != ZUV_OK) {
    // The direct write is closed on the failure path too, with length 0, before the text is used
    // again.
    text->EndDirectWrite(0);
    text->Clear();
    return false;
  }
  text->EndDirectWrite(int32_t(strnlen(large, capacity)));
  return true;
}

bool ReadRequestPath(const zuv_extension_control_block* controlBlock, ZUVString* path) {
  const bool haveScriptName = ReadServerVariable(controlBlock, "SCRIPT_NAME", path);
  // A script name that ends in the extension library's own name, letter case ignored, names the
  // library and not the page, so PATH_INFO supplies the path instead.
  if (haveScriptName && !path->IsEmpty() && !path->EndsWith(kExtensionLibraryName, true)) {
    return true;
  }
  return ReadServerVariable(controlBlock, "PATH_INFO", path);
}

void ReadServerVariables(const zuv_extension_control_block* controlBlock, ServerVariableSet* set) {
  ZUVString text;
  if (ReadServerVariable(controlBlock, "SERVER_SOFTWARE", &text)) {
    // Made once; a plain copy, as every request thread appends it.
    static const std::string suffix = ServerSoftwareSuffix().ToStdString();
    text.Append(TextPiece(suffix));
    set->Set(kServerSoftwareSelector, text);
  }
  for (const DirectVariable& variable : kDirectVariables) {
    if (ReadServerVariable(controlBlock, variable.name, &text)) set->Set(variable.selector, text);
  }
  // The script name entry holds the chosen request path, so it can carry the text of PATH_INFO.
  if (ReadRequestPath(controlBlock, &text)) set->Set(kScriptNameSelector, text);
  ReadCredentials(controlBlock, set);
}

// Answers names from the table only, and null for a selector that is not in it. The pointer refers
// to a string literal, so the caller need not free it.
const char* ServerVariableNameOfSelector(FourCharCode selector) {
  for (const DirectVariable& variable : kDirectVariables) {
    if (variable.selector == selector) return variable.name;
  }
  return nullptr;
}

}  // namespace zuv
