#include "frontend/request_dispatch.h"

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <new>
#include <optional>

#include "core/exceptions.h"
#include "core/hashed_name.h"
#include "frontend/form_decoder.h"
#include "frontend/login_limit.h"
#include "frontend/multipart_body_decoder.h"
#include "frontend/name_value_list.h"
#include "frontend/page_cache.h"
#include "frontend/server_variables.h"
#include "frontend/zuv_action_request.h"
#include "frontend/zuv_administration_request.h"
#include "frontend/zuv_page_request.h"
#include "logging/log_file.h"
#include "modules/module_service.h"
#include "server/domain.h"
#include "server/domain_list.h"
#include "server/preferences_root.h"
#include "server/region.h"
#include "server/zuv_server.h"
#include "support/file_character_source.h"
#include "support/file_system_item.h"

namespace zuv {

namespace {

// Page files are read in blocks of this size.
constexpr uint32_t kPageBufferSize = 0x8000;
// At most this much of a refused user name goes into the log.
constexpr uint32_t kLoggedUserNameLength = 64;
// At most this much of a path goes into the log.
constexpr uint32_t kLoggedPathLength = 512;

constexpr const char* kRootUrl = "/";

// A thread keeps the server variables of its last request up to this much
// room in all.
constexpr uint64_t kKeptVariableBytes = 16 * 1024;

// The server variables each thread keeps between its requests, so that the
// next request's are read into the room of their texts. Never with a
// password.
ServerVariableSet& SpareServerVariables() {
  thread_local ServerVariableSet spare;
  return spare;
}

// Step 1's extension folder, in a copy each thread keeps: the server's text
// is shared by every request thread, and counting it at every request
// would make each of them wait for the others.
const ZUVFolderSpecification& ThreadExtensionFolder(const ZUVServer& server) {
  thread_local ZUVFolderSpecification kept;
  const ZUVFolderSpecification& folder = server.GetExtensionFolder();
  if (kept.GetStoredPath() != folder.GetStoredPath()) {
    kept = folder;
    kept.OwnPath();
  }
  return kept;
}

// What every request kind learns first (steps 1 to 6 of a page request).
struct RequestBasics {
  RequestBasics() : serverVariables(std::move(SpareServerVariables())) { SpareServerVariables().Clear(); }
  ~RequestBasics() {
    serverVariables.Remove(kAuthPasswordSelector);
    if (serverVariables.GetHeldBytes() <= kKeptVariableBytes) {
      SpareServerVariables() = std::move(serverVariables);
    }
  }
  RequestBasics(const RequestBasics&) = delete;
  RequestBasics& operator=(const RequestBasics&) = delete;

  ZUVFolderSpecification webRoot;
  ZUVString requestPath;
  ZUVString pageFilePath;  // PATH_TRANSLATED
  // What the web host's stat found at pageFilePath, a regular file; unknown
  // when the host did not say.
  std::optional<PageCache::Identity> pageFileIdentity;
  ZUVString method;
  ZUVString headerBlock;  // ALL_HTTP
  bool headerBlockRead = false;
  ZUVString host;
  DomainPtr domain;
  RegionPtr region;
  ServerVariableSet serverVariables;
  NameValueList formVariables;

  RequestSetup Setup(ZUVServer* server) const {
    RequestSetup setup;
    setup.server = server;
    setup.domain = domain;
    setup.region = region;
    setup.extensionFolder = ThreadExtensionFolder(*server);
    setup.webRoot = webRoot;
    setup.method = method;
    return setup;
  }
  // Setup for the last context of the request: the domain and the region
  // are handed over rather than counted once more (every request thread
  // counts them; their counts are shared).
  RequestSetup TakeSetup(ZUVServer* server) {
    RequestSetup setup;
    setup.server = server;
    setup.domain = std::move(domain);
    setup.region = std::move(region);
    setup.extensionFolder = ThreadExtensionFolder(*server);
    setup.webRoot = webRoot;
    setup.method = method;
    return setup;
  }
};

// Decodes a POST body into basics->formVariables.
void DecodeForm(ZUVServer* server, zuv_extension_control_block* controlBlock, RequestBasics* basics) {
  ZUVString uploadUrl = basics->region->GetPath();
  uploadUrl.Append(basics->region->GetFileUploadPath());
  ZUVString uploadFolder;
  server->MapUrlToPath(&uploadFolder, uploadUrl, controlBlock);

  ZUVString body;
  if (controlBlock->data != nullptr && controlBlock->available_bytes > 0) {
    body.Assign(TextPiece(reinterpret_cast<const char*>(controlBlock->data), controlBlock->available_bytes));
  }
  FormInput input;
  input.read = &ReadClientBody;
  input.readContext = controlBlock;
  input.body = &body;
  input.serverVariables = &basics->serverVariables;
  input.region = basics->region;
  input.uploadFolder = uploadFolder;
  input.uploadDefaultPages = basics->domain->FindRegionForPath(uploadUrl)->GetDefaultWebPageList();
  input.eventLog = &server->GetEventLog();
  RegionMultipartDecoder multipart;  // the region's upload rules
  input.multipart = &multipart;
  DecodeRequestBody(input, &basics->formVariables);
}

// The folder item of the web root. Building one tests the folder on disk;
// the root of a host changes rarely, so each thread keeps the item it built
// last and builds again only for another path.
ZUVFolderSpecification WebRootFolder(const ZUVString& path) {
  thread_local ZUVString lastPath;
  thread_local ZUVFolderSpecification lastFolder;
  if (lastPath.IsEmpty() || lastPath != path) {
    lastFolder = ZUVFolderSpecification(path);
    lastPath = path;
  }
  return lastFolder;
}

// The method's text: each thread keeps the one it made last (most requests
// of a thread share their method).
ZUVString MethodText(const char* method) {
  thread_local ZUVString last;
  const TextPiece text(method != nullptr ? method : "");
  if (!last.Equals(text)) last = ZUVString(text);
  return last;
}

// The root URL's text, made once per thread.
const ZUVString& RootUrl() {
  thread_local const ZUVString text(kRootUrl);
  return text;
}

// What the host found at the page file (path_translated), when it looked
// and the page file is that path and a regular file.
std::optional<PageCache::Identity> HostPageIdentity(const zuv_extension_control_block* controlBlock,
                                                    const ZUVString& pageFilePath) {
  if (controlBlock->size < offsetof(zuv_extension_control_block, path_facts) + sizeof(controlBlock->path_facts)) {
    return std::nullopt;
  }
  const zuv_path_facts* facts = controlBlock->path_facts;
  if (facts == nullptr || facts->size < sizeof(zuv_path_facts) || !S_ISREG(facts->mode) ||
      controlBlock->path_translated == nullptr || pageFilePath != controlBlock->path_translated) {
    return std::nullopt;
  }
  PageCache::Identity identity;
  identity.device = facts->device;
  identity.inode = facts->inode;
  identity.size = facts->length;
  identity.modified = facts->modified_ns;
  identity.changed = facts->changed_ns;
  return identity;
}

// Steps 1 to 6: false when the web root cannot be mapped.
bool ReadRequestBasics(ZUVServer* server, zuv_extension_control_block* controlBlock, RequestBasics* basics) {
  // The set may hold the variables of the thread's last request.
  basics->serverVariables.BeginRefill();
  ZUVString webRoot;
  server->MapUrlToPath(&webRoot, RootUrl(), controlBlock);
  if (webRoot.IsEmpty()) {
    basics->serverVariables.EndRefill();
    return false;
  }
  basics->webRoot = WebRootFolder(webRoot);

  // The request path and PATH_TRANSLATED are server variables as well:
  // read once, for both (an absent one is the empty text either way).
  ReadServerVariables(controlBlock, &basics->serverVariables);
  basics->serverVariables.EndRefill();
  basics->requestPath = basics->serverVariables.Lookup(kScriptNameSelector);
  basics->pageFilePath = basics->serverVariables.Lookup(kPathTranslatedSelector);
  basics->pageFileIdentity = HostPageIdentity(controlBlock, basics->pageFilePath);
  basics->method = MethodText(controlBlock->method);

  basics->headerBlockRead = ReadServerVariable(controlBlock, "ALL_HTTP", &basics->headerBlock);
  basics->host = server->GetHostHeader(basics->headerBlock);
  basics->domain = server->GetPreferencesRoot().GetDomainList().FindDomainForHost(basics->host);
  basics->region = basics->domain->FindRegionForPath(basics->requestPath);

  if (HashedName(basics->method, true) == HashedName("POST", true)) DecodeForm(server, controlBlock, basics);
  return true;
}

// Everything but the server variables, which the request has already.
void FillContextBeyondVariables(const RequestBasics& basics, bool withHeaderBlock, ZUVRequest* request) {
  if (withHeaderBlock) request->SetHeaderBlock(basics.headerBlock);
  request->ParseQueryString(request->LookupServerVariable(kQueryStringSelector));
  request->SetFormVariables(basics.formVariables);
}

void FillContext(const RequestBasics& basics, bool withHeaderBlock, ZUVRequest* request) {
  request->SetServerVariables(basics.serverVariables);
  FillContextBeyondVariables(basics, withHeaderBlock, request);
}

// Equal texts, in a time that depends on the length of supplied only.
bool ConstantTimeEquals(const ZUVString& supplied, const ZUVString& expected) {
  const uint32_t suppliedLength = supplied.GetLength();
  const uint32_t expectedLength = expected.GetLength();
  const unsigned char* a = reinterpret_cast<const unsigned char*>(supplied.GetCString());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(expected.GetCString());
  uint32_t difference = suppliedLength ^ expectedLength;
  for (uint32_t i = 0; i < suppliedLength; ++i) {
    // Past the end of expected the lengths differ already; 0 stands in for
    // the missing byte so that every supplied byte is looked at.
    const unsigned char other = i < expectedLength ? b[i] : 0;
    difference |= uint32_t(a[i] ^ other);
  }
  return difference == 0;
}

// A client text fit for a log line: control bytes and quotes become "?"
// (bytes past ASCII too unless keepNonAscii), cut short at maxLength.
ZUVString LoggableText(const ZUVString& value, uint32_t maxLength, bool keepNonAscii) {
  const uint32_t length = value.GetLength() < maxLength ? value.GetLength() : maxLength;
  ZUVString text;
  text.Reserve(length + 3);
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = uint8_t(value.GetChar(i));
    const bool shown = c >= 0x20 && c != 0x7F && c != '"' && (keepNonAscii || c < 0x80);
    text.Append(shown ? char(c) : '?');
  }
  if (value.GetLength() > length) text.Append("...");
  return text;
}

// A user name fit for a log line: printable ASCII only, cut short.
ZUVString LoggableUserName(const ZUVString& name) { return LoggableText(name, kLoggedUserNameLength, false); }

// Logs a refused login; false (nothing logged) for a request that supplied
// no credentials at all.
bool LogRefusedLogin(ZUVServer* server, bool serverPage, const ServerVariableSet& variables) {
  const ZUVString user = variables.Lookup(kRemoteUserSelector);
  // A browser asks first without credentials; only a refused attempt counts.
  if (user.IsEmpty() && variables.Lookup(kAuthPasswordSelector).IsEmpty()) return false;
  ZUVString message("Administration login refused: user \"");
  message.Append(LoggableUserName(user));
  message.Append(serverPage ? "\" on the server administration page from "
                            : "\" on the domain administration page from ");
  message.Append(variables.Lookup(kRemoteAddressSelector));
  server->GetEventLog().LogAdmin(message);
  return true;
}

// Step 7a/7b: the page source of an administration page; *authorized tells
// whether the login was accepted.
std::unique_ptr<CharacterSource> AdministrationSource(ZUVServer* server, const RequestBasics& basics,
                                                      bool serverPage, bool* authorized) {
  const ZUVString address = basics.serverVariables.Lookup(kRemoteAddressSelector);
  const LoginLimit::Clock::time_point now = LoginLimit::Clock::now();
  LoginLimit& limit = LoginLimit::ForAdministration();
  // An address that failed too often is refused without a password check.
  if (limit.IsBlocked(address, now)) {
    *authorized = false;
    return std::make_unique<StringCharacterSource>(ZUVString());
  }
  AdministrationCredentials expected =
      GetAdministrationCredentials(server, serverPage ? nullptr : basics.domain.get());
  *authorized = CheckAdministrationLogin(basics.serverVariables, expected);
  if (!*authorized) {
    if (LogRefusedLogin(server, serverPage, basics.serverVariables) && limit.RecordFailure(address, now)) {
      ZUVString message("Administration logins from ");
      message.Append(address);
      message.Append(" are refused for a minute after 5 failed attempts.");
      server->GetEventLog().Write(kLogWarning | kLogAlways, message);
    }
    return std::make_unique<StringCharacterSource>(ZUVString());
  }
  limit.RecordSuccess(address);
  ZUVAdministrationRequest administration(
      basics.Setup(server),
      serverPage ? ZUVAdministrationRequest::Kind::kServer : ZUVAdministrationRequest::Kind::kDomain);
  FillContext(basics, true, &administration);
  ZUVString text;
  administration.Generate(&text);
  return std::make_unique<StringCharacterSource>(text);
}

// Builds, generates and writes a page context, the last context of the
// request: it takes over the domain, the region and the server variables of
// basics (and gives the variables back when it is done).
void RespondWithPage(ZUVServer* server, RequestBasics& basics, PageRequestSetup page, bool notFound,
                     bool loginPage, bool authorized) {
  ZUVPageRequest request(basics.TakeSetup(server), std::move(page));
  request.SetServerVariables(std::move(basics.serverVariables));
  FillContextBeyondVariables(basics, true, &request);
  if (notFound) request.GetResponse().SetStatus(404);
  if (loginPage) {
    ZUVString realm("Basic realm=\"");
    realm.Append(request.LookupServerVariable(kScriptNameSelector));
    realm.Append("\"");
    request.GetResponse().SetHeader("WWW-Authenticate", realm);
    // Administration pages are never framed by another site nor kept in a cache.
    request.GetResponse().SetHeader("X-Frame-Options", "DENY");
    request.GetResponse().SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
    request.GetResponse().SetHeader("Cache-Control", "no-store");
    if (!authorized) request.GetResponse().SetStatus(401);
  }
  request.Respond();
  basics.serverVariables = request.TakeServerVariables();
}

// The pages read last, kept while their files stay unchanged.
PageCache& PageFiles() {
  static PageCache pages;
  return pages;
}

// The page file as a source: from the page cache, else read from disk.
// Null if it can not be opened. *tagFreeText gets the page when the cache
// knows it holds no tag; *cached tells whether the cache served it.
std::unique_ptr<CharacterSource> OpenPageFile(const ZUVFileSpecification& file, ZUVString* tagFreeText,
                                              bool* cached, const PageCache::Identity* known = nullptr) {
  ZUVString text;
  bool tagFree = false;
  if (PageFiles().Read(file.GetStoredPath(), &text, &tagFree, known)) {
    if (tagFree) *tagFreeText = text;
    *cached = true;
    return std::make_unique<StringCharacterSource>(text, StringCharacterSource::WholeText{});
  }
  auto source = std::make_unique<FileCharacterSource>(file, kPageBufferSize);
  if (!source->IsOpen()) return nullptr;
  return source;
}

// A path fit for a log line: control bytes and quotes become "?", cut short.
ZUVString LoggablePath(const ZUVString& path) { return LoggableText(path, kLoggedPathLength, true); }

// The page of a request, or of the folder it names (its default page).
// The page is opened first: the open refuses anything but a regular file,
// so only a page that does not open costs the folder test. Null if there is
// none; *pageFile names the file looked for.
std::unique_ptr<CharacterSource> OpenPage(ZUVServer* server, const RequestBasics& basics,
                                          ZUVFileSpecification* pageFile, ZUVString* tagFreeText,
                                          bool* cached) {
  if (basics.pageFilePath.IsEmpty()) return nullptr;
  *pageFile = ZUVFileSpecification::ForOpening(basics.pageFilePath);
  std::unique_ptr<CharacterSource> source =
      OpenPageFile(*pageFile, tagFreeText, cached, basics.pageFileIdentity ? &*basics.pageFileIdentity : nullptr);
  if (source != nullptr) return source;
  ZUVFileSystemItem item(basics.pageFilePath);
  if (!item.IsFolder()) return nullptr;
  *pageFile = ZUVFileSpecification();
  ZUVFileSpecification found;
  if (!server->FindDefaultWebPage(basics.host, basics.requestPath, ZUVFolderSpecification(item), &found)) {
    return nullptr;
  }
  // The host refuses a direct request whose links lead out of the web root;
  // a default page is held to the same rule.
  if (!StaysInsideFolder(found.GetStoredPath(), basics.webRoot.GetStoredPath())) {
    ZUVString message("The default page \"");
    message.Append(LoggablePath(found.GetStoredPath()));
    message.Append("\" of the folder \"");
    message.Append(LoggablePath(basics.requestPath));
    message.Append("\" was refused: it leads outside the web root.");
    server->GetEventLog().LogWarning(message);
    return nullptr;
  }
  *pageFile = found;
  return OpenPageFile(found, tagFreeText, cached);
}

bool ProcessPageSteps(ZUVServer* server, zuv_extension_control_block* controlBlock) {
  RequestBasics basics;
  if (!ReadRequestBasics(server, controlBlock, &basics)) return false;

  PageRequestSetup page;
  page.requestPath = basics.requestPath;
  page.controlBlock = controlBlock;
  bool notFound = false;
  bool loginPage = false;
  bool authorized = true;

  const bool serverPage = ZUVServer::IsServerAdministrationPath(basics.requestPath);
  if (serverPage || ZUVServer::IsDomainAdministrationPath(basics.requestPath)) {
    loginPage = true;
    page.source = AdministrationSource(server, basics, serverPage, &authorized);
  } else {
    page.source = OpenPage(server, basics, &page.pageFile, &page.tagFreeText, &page.fromPageCache);
    if (page.source == nullptr) {
      page.source = std::make_unique<StringCharacterSource>(ZUVString(kFileNotFoundText));
      notFound = true;
    }
  }
  RespondWithPage(server, basics, std::move(page), notFound, loginPage, authorized);
  return true;
}

bool ProcessActionSteps(ZUVServer* server, zuv_extension_control_block* controlBlock) {
  RequestBasics basics;
  if (!ReadRequestBasics(server, controlBlock, &basics)) return false;
  bool dispatched;
  {
    ZUVActionRequest request(basics.Setup(server), basics.requestPath, controlBlock);
    FillContext(basics, basics.headerBlockRead, &request);
    ZUVString dropped;
    request.Generate(&dropped);
    dispatched = request.WasDispatched();
  }
  if (!dispatched) {
    // No module owns the action: the client gets the not-found page rather
    // than nothing at all.
    PageRequestSetup page;
    page.requestPath = basics.requestPath;
    page.controlBlock = controlBlock;
    page.source = std::make_unique<StringCharacterSource>(ZUVString(kFileNotFoundText));
    RespondWithPage(server, basics, std::move(page), true, false, true);
  }
  return true;
}

// Runs steps under the exception guard of one request kind.
bool Guarded(bool (*steps)(ZUVServer*, zuv_extension_control_block*), ZUVServer* server,
             zuv_extension_control_block* controlBlock, const char* memoryFailure, const char* unknownFailure) {
  try {
    return steps(server, controlBlock);
  } catch (const ZUVObject::MemoryAllocationFailure&) {
    server->GetEventLog().LogFailure(memoryFailure);
  } catch (const std::bad_alloc&) {
    server->GetEventLog().LogFailure(memoryFailure);
  } catch (...) {
    server->GetEventLog().LogFailure(unknownFailure);
  }
  return false;
}

}  // namespace

bool HandleRequest(ZUVServer* server, zuv_extension_control_block* controlBlock) {
  if (server->IsShuttingDown()) return false;
  ActiveRequestScope running(server);
  // Stop may have begun between the test and the count: it then waits for
  // this request, which leaves at once.
  if (server->IsShuttingDown()) return false;
  ZUVString requestPath;
  ReadRequestPath(controlBlock, &requestPath);
  if (requestPath.EndsWith(kActionSuffix, true)) return ProcessActionRequest(server, controlBlock);
  return ProcessPageRequest(server, controlBlock);
}

bool ProcessPageRequest(ZUVServer* server, zuv_extension_control_block* controlBlock) {
  return Guarded(&ProcessPageSteps, server, controlBlock, kPageMemoryFailure, kPageUnknownFailure);
}

bool ProcessActionRequest(ZUVServer* server, zuv_extension_control_block* controlBlock) {
  return Guarded(&ProcessActionSteps, server, controlBlock, kActionMemoryFailure, kActionUnknownFailure);
}

AdministrationCredentials GetAdministrationCredentials(ZUVServer* server, const Domain* domain) {
  PreferencesRoot& root = server->GetPreferencesRoot();
  if (domain != nullptr) {
    AdministrationCredentials credentials{domain->GetDomainUsername(), domain->GetDomainPassword()};
    if (!credentials.password.IsEmpty()) return credentials;
  }
  return AdministrationCredentials{root.GetAdminUsername(), root.GetAdminPassword()};
}

bool CheckAdministrationLogin(const ServerVariableSet& variables, const AdministrationCredentials& expected) {
  const bool userMatches = ConstantTimeEquals(variables.Lookup(kRemoteUserSelector), expected.userName);
  const bool passwordMatches = ConstantTimeEquals(variables.Lookup(kAuthPasswordSelector), expected.password);
  // Both comparisons always run; an empty password never opens a page.
  return userMatches & passwordMatches & !expected.password.IsEmpty();
}

}  // namespace zuv
