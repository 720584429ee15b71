/*
 * Carries one page request from its settings to the bytes sent to the client. The constructor
 * copies the region's settings; Respond then sends ready tag-free text, streams a large page file,
 * or falls back to Generate. Generate has ProduceBody run the tag processor first and builds the
 * header block afterwards, because tags change response_ while the page is processed. During that
 * run the processor and the modules call back into this object for handlers, settings, logs, page
 * variables and response headers.
 */
#include "frontend/zuv_page_request.h"

#include "core/exceptions.h"
#include "frontend/error_pages.h"
#include "frontend/header_table.h"
#include "frontend/module_link.h"
#include "frontend/page_cache.h"
#include "frontend/tag_free_pages.h"
#include "frontend/server_variables.h"
#include "logging/log_file.h"
#include "server/preferences_root.h"
#include "server/region.h"
#include "server/zuv_server.h"
#include "tags/tag_handler.h"
#include "tags/tag_processor.h"

namespace zuv {

namespace {

// The folder that holds the page file; the empty folder when there is none.
ZUVFolderSpecification ContainingFolder(const ZUVFileSpecification& file) {
  if (file.GetStoredPath().IsEmpty()) return ZUVFolderSpecification();
  try {
    return file.GetParent(1);
  } catch (const ZUVException&) {
    return ZUVFolderSpecification();
  }
}

// Whether the logging levels name TagUse; parsed again on each thread only
// after a change to the preferences.
bool IsTagUseLogged(const PreferencesRoot& preferences) {
  // These three values are the cache: root is only compared, never followed, and a different
  // preferences object or generation makes the text be parsed again.
  thread_local const PreferencesRoot* root = nullptr;
  thread_local uint64_t generation = 0;
  thread_local bool logged = false;
  // Read before the levels are parsed: if the preferences change in between, the older number is
  // what gets stored, and the next call parses again.
  const uint64_t now = PreferenceTreeLock::Generation();
  if (root != &preferences || generation != now) {
    logged = (ZUVServer::LevelMaskFromText(preferences.GetLoggingLevels()) & kLogTagUse) != 0;
    root = &preferences;
    generation = now;
  }
  return logged;
}

}  // namespace

// The base takes setup over first, so GetServer() already works in the initializers. Without a
// server the request number is 0.
ZUVPageRequest::ZUVPageRequest(RequestSetup setup, PageRequestSetup page)
    : ModuleRequestBase(std::move(setup)),
      source_(std::move(page.source)),
      requestNumber_(GetServer() ? GetServer()->NextUniqueNumber() : 0),
      pageFile_(page.pageFile),
      requestPath_(page.requestPath),
      controlBlock_(page.controlBlock),
      tagFreeText_(page.tagFreeText),
      fromPageCache_(page.fromPageCache) {
  // One snapshot serves the whole request, so a later change to the region does not alter a page
  // halfway through. Without a region the members keep the defaults given in the class.
  if (const RegionPtr& region = GetRegion()) {
    const RegionPageSettings settings = region->GetPageSettings();
    showUnprocessedTags_ = settings.showUnprocessedTags;
    debugEmbeddedTags_ = settings.debugEmbeddedTags;
    useCustomErrorPage_ = settings.useCustomErrorPage;
    customErrorPage_ = settings.customErrorPagePath;
    limits_.maxExpansions = uint64_t(settings.maximumTagExpansions);
    limits_.maxOutputBytes = uint64_t(settings.maximumPageOutputSize);
    limits_.maxSeconds = uint32_t(settings.maximumPageSeconds);
  }
  if (GetPreferences() != nullptr) tagUseLogging_ = IsTagUseLogged(*GetPreferences());
}

// Defined here because PageModuleLink is only declared in the header, and unique_ptr needs the
// complete type to delete it.
ZUVPageRequest::~ZUVPageRequest() = default;

const ZUVFolderSpecification& ZUVPageRequest::GetPageFolder() const {
  // A flag is needed because an empty folder is a valid result; testing pageFolder_ itself would
  // repeat a failed search on every call.
  if (!pageFolderFound_) {
    pageFolder_ = ContainingFolder(pageFile_);
    pageFolderFound_ = true;
  }
  return pageFolder_;
}

void ZUVPageRequest::Generate(ZUVString* text) {
  // Must come before the header block: processing may set the status, content type or redirect,
  // and the block needs the finished body's length.
  ZUVString body = ProduceBody();
  // Set after processing, so it replaces a Server header set by the page. An absent variable
  // empties the field, and the block then says "unknown".
  response_.SetServerSoftware(LookupServerVariable(kServerSoftwareSelector));
  ZUVString head = response_.BuildHeaderBlock(body.GetLength());
  text->Clear();
  text->Reserve(head.GetLength() + body.GetLength());
  text->Append(head);
  text->Append(body);
}

void ZUVPageRequest::Respond() {
  // One object shared by the requests of all threads, created at the first call.
  static TagFreePages tagFreePages;
  const ZUVString& path = pageFile_.GetStoredPath();
  // The status can be set through GetResponse before this call. A 404 set that way skips both
  // shortcuts, so that ProduceBody can put the notice page in place of the text.
  if (!tagFreeText_.IsEmpty() && !debugEmbeddedTags_ && response_.GetStatus() == 200) {
    response_.SetServerSoftware(LookupServerVariable(kServerSoftwareSelector));
    ZUVString text = response_.BuildHeaderBlock(tagFreeText_.GetLength());
    text.Reserve(text.GetLength() + tagFreeText_.GetLength());
    text.Append(tagFreeText_);
    Write(text);
    return;
  }
  // A page the cache served is within its file limit: none to stream.
  if (!path.IsEmpty() && tagFreeText_.IsEmpty() && !fromPageCache_ && !debugEmbeddedTags_ &&
      response_.GetStatus() == 200 && GetServer() != nullptr && controlBlock_ != nullptr) {
    // Send supplies the size, so the block is composed without the file's text having to be held
    // here.
    auto head = [this](uint64_t size) {
      response_.SetServerSoftware(LookupServerVariable(kServerSoftwareSelector));
      return response_.BuildHeaderBlock(uint32_t(size));
    };
    auto write = [this](const ZUVString& bytes) { return Write(bytes); };
    // The minimum is one byte over the cache's limit, so a file of exactly the limit is not
    // streamed. When Send answers false, the page takes the ordinary way through Generate.
    if (tagFreePages.Send(path, PageCache::kDefaultFileLimit + 1, head, write)) return;
  }
  ZUVString text;
  Generate(&text);
  Write(text);
}

ZUVString ZUVPageRequest::ProduceBody() {
  // The context holds plain pointers. The domain and region stay alive because the base class
  // keeps its shared references for the request's lifetime.
  TagCallContext context;
  context.server = GetServer();
  context.request = this;
  context.domainPreferences = GetDomain().get();
  context.regionPreferences = GetRegion().get();
  try {
    TagProcessor processor(this, context);
    ZUVString body = processor.ProcessPage(source_.get(), TagProcessor::Mode::kPage);
    // Read only after the page has run, since a tag may have set it. For example, a page that sets
    // 404 halfway loses the output it has made so far.
    const uint32_t status = response_.GetStatus();
    if (status != 401 && status != 404) return body;
    // The page's own output (the empty text of a refused login, or the
    // not-found text) gives way to the notice page, processed with this
    // request's context so that a custom error page can use every tag.
    NoticePage notice = status == 401 ? NotAuthorizedNotice() : NotFoundNotice(requestPath_);
    // The same processor receives the notice's texts before its second run, which has no source
    // and works in error page mode. The status is not reset here, so the notice normally goes out
    // under the 401 or 404 that caused it.
    processor.ReportTagError(notice.code, notice.explanation, notice.correctiveAction, TextPiece(),
                             TextPiece(), TextPiece());
    return processor.ProcessPage(nullptr, TagProcessor::Mode::kErrorPage);
  } catch (const ZUVException&) {
    // Covers both the page and the notice run. Status and headers set before the exception stay in
    // response_, and Generate still puts a header block before this body.
    return ZUVString(kExceptionPageBody);
  }
}

bool ZUVPageRequest::Write(const ZUVString& text) {
  ZUVServer* server = GetServer();
  if (server == nullptr || controlBlock_ == nullptr) return false;
  return server->WriteToClient(text, controlBlock_);
}

void ZUVPageRequest::MapPath(ZUVString* path, const ZUVString& url) {
  ZUVServer* server = GetServer();
  // Clearing the path keeps a caller from taking its earlier contents for the mapped path.
  if (server == nullptr || controlBlock_ == nullptr) {
    path->Clear();
    return;
  }
  server->MapUrlToPath(path, url, controlBlock_);
}

// --- the tag processor's view of the request ---

TagHandler* ZUVPageRequest::FindTagHandler(uint32_t tagHash) {
  // The flag, not the pointer, records that the link was made, so a null result is kept and not
  // asked for again at every tag. If making it throws, the flag stays false and the next lookup
  // tries again.
  if (!moduleLinkMade_) {
    moduleLink_ = MakePageModuleLink(*this);
    moduleLinkMade_ = true;
  }
  return moduleLink_ ? moduleLink_->FindTagHandler(tagHash) : nullptr;
}

bool ZUVPageRequest::ShowUnprocessedTags() const { return showUnprocessedTags_; }

bool ZUVPageRequest::DebugEmbeddedTags() const { return debugEmbeddedTags_; }

bool ZUVPageRequest::UseCustomErrorPage() const { return useCustomErrorPage_; }

ZUVString ZUVPageRequest::GetCustomErrorPage() const { return customErrorPage_; }

ZUVString ZUVPageRequest::MapPath(const ZUVString& url) {
  ZUVString path;
  MapPath(&path, url);
  return path;
}

// Comes from the request's Host header, whereas GetDomainName answers the name of the configured
// domain.
ZUVString ZUVPageRequest::GetVirtualHost() const { return LookupHeader(kHostHeaderSelector); }

ZUVString ZUVPageRequest::GetDomainName() const {
  return GetDomain() ? GetDomain()->GetName() : ZUVString();
}

ZUVString ZUVPageRequest::GetPagePath() const { return pageFile_.GetPath(); }

void ZUVPageRequest::LogWarning(const ZUVString& text) {
  if (GetServer() != nullptr) GetServer()->GetEventLog().LogWarning(text);
}

void ZUVPageRequest::LogError(const ZUVString& text) {
  if (GetServer() != nullptr) GetServer()->GetEventLog().LogError(text);
}

PageLimits ZUVPageRequest::GetPageLimits() { return limits_; }

bool ZUVPageRequest::IsShuttingDown() const { return GetServer() != nullptr && GetServer()->IsShuttingDown(); }

bool ZUVPageRequest::IsTagUseLoggingOn() const { return tagUseLogging_; }

// Does not look at tagUseLogging_ itself; a caller that wants to respect the setting asks
// IsTagUseLoggingOn first.
void ZUVPageRequest::LogTagUse(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath) {
  if (GetServer() != nullptr) GetServer()->GetTagUseLog().LogTagUse(tagName, virtualHost, pagePath);
}

ZUVString ZUVPageRequest::GetErrorTemplate(bool shortTemplate) const {
  return GetErrorPageTemplate(shortTemplate);
}

// --- the modules' view of the request ---

uint32_t ZUVPageRequest::GetPageVariableCount() const { return pageVariables_.GetCount(); }

// Either output pointer may be null. An index at or past the count leaves both outputs untouched.
bool ZUVPageRequest::GetPageVariable(uint32_t index, ZUVString* name, ZUVString* text) const {
  if (index >= pageVariables_.GetCount()) return false;
  if (name != nullptr) *name = pageVariables_.GetName(index).GetText();
  if (text != nullptr) *text = pageVariables_.GetText(index);
  return true;
}

bool ZUVPageRequest::FindPageVariable(const HashedName& name, ZUVString* text) const {
  ZUVString found;
  bool present = pageVariables_.Find(name.GetText(), &found);
  // Unlike GetPageVariable, this overwrites *text even when the name is absent, so the result
  // tells whether the variable exists.
  if (text != nullptr) *text = found;
  return present;
}

bool ZUVPageRequest::SetPageVariable(const HashedName& name, const ZUVString& text) {
  pageVariables_.Set(name.GetText(), text);
  return true;
}

// SetHeader's answer is dropped, so a module is not told when its header was refused.
void ZUVPageRequest::AddResponseHeader(const ZUVString& name, const ZUVString& value) {
  response_.SetHeader(name, value);
}

// Setting 401 or 404 here also makes ProduceBody discard the page's output once the page has
// finished.
void ZUVPageRequest::SetResponseStatus(uint32_t code, const ZUVString& reason) { response_.SetStatus(code, reason); }

// Leaves the status alone and does not stop the page; an empty url keeps the earlier one.
void ZUVPageRequest::SetRedirectURL(const ZUVString& url) { response_.SetHeader("URI", url); }

}  // namespace zuv
