#include "frontend/server_variables.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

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

// The same table in ascending selector order: the set keeps its entries in
// that order, and a refill in it finds each entry where the last one ended.
const std::vector<DirectVariable>& DirectVariablesBySelector() {
  static const std::vector<DirectVariable> sorted = [] {
    std::vector<DirectVariable> table(std::begin(kDirectVariables), std::end(kDirectVariables));
    std::sort(table.begin(), table.end(),
              [](const DirectVariable& a, const DirectVariable& b) { return a.selector < b.selector; });
    return table;
  }();
  return sorted;
}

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

// The variable into buffer (kServerVariableBufferSize bytes) or, when it is
// longer, into *large; *value tells where it lies.
bool ReadVariableBytes(const zuv_extension_control_block* controlBlock, const char* name, char* buffer,
                       ZUVString* large, TextPiece* value) {
  if (controlBlock == nullptr || controlBlock->get_server_variable == nullptr || name == nullptr) {
    return false;
  }
  uint32_t size = kServerVariableBufferSize;
  uint32_t answer = CallGetVariable(controlBlock, name, buffer, &size);
  if (answer == ZUV_OK) {
    *value = TextPiece(buffer, uint32_t(strnlen(buffer, kServerVariableBufferSize)));
    return true;
  }
  if (answer != ZUV_ERROR_INSUFFICIENT_BUFFER || size <= kServerVariableBufferSize) return false;
  const uint32_t capacity = size;
  char* bytes = large->BeginDirectWrite(capacity);
  answer = CallGetVariable(controlBlock, name, bytes, &size);
  if (answer != ZUV_OK) {
    large->EndDirectWrite(0);
    large->Clear();
    return false;
  }
  large->EndDirectWrite(int32_t(strnlen(bytes, capacity)));
  *value = *large;
  return true;
}

// Reads the variable into the set under selector, in the room of the text
// kept there, and answers the stored text; null (the set unchanged) when it
// is not delivered.
ZUVString* ReadVariableInto(const zuv_extension_control_block* controlBlock, const char* name,
                            FourCharCode selector, ServerVariableSet* set) {
  char buffer[kServerVariableBufferSize];
  ZUVString large;
  TextPiece value;
  if (!ReadVariableBytes(controlBlock, name, buffer, &large, &value)) return nullptr;
  if (value.data() != buffer) value = TextPiece();
  ZUVString& stored = set->Assign(selector, value);
  if (value.empty()) stored = large;
  return &stored;
}

}  // namespace

ZUVString ServerSoftwareSuffix() { return ZUVString(" / ZUV Server ") + ZUVServer::GetVersion(); }

bool ReadServerVariable(const zuv_extension_control_block* controlBlock, const char* name,
                        ZUVString* text) {
  char buffer[kServerVariableBufferSize];
  TextPiece value;
  if (!ReadVariableBytes(controlBlock, name, buffer, text, &value)) {
    text->Clear();
    return false;
  }
  if (value.data() == buffer) text->Assign(value);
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
  if (ZUVString* software = ReadVariableInto(controlBlock, "SERVER_SOFTWARE", kServerSoftwareSelector, set)) {
    // Made once; a plain copy, as every request thread appends it.
    static const std::string suffix = ServerSoftwareSuffix().ToStdString();
    software->Append(TextPiece(suffix));
  }
  for (const DirectVariable& variable : DirectVariablesBySelector()) {
    ReadVariableInto(controlBlock, variable.name, variable.selector, set);
  }
  ZUVString text;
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
