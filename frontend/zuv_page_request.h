// ZUVPageRequest: the context of one page request (a web page or an
// administration page). It owns the page source, the page variables and the
// response, serves the tag processor as its host, and produces the complete
// response text: the processed page, or the error or notice page, behind the
// header block. Built and used by the request front end on the request's
// thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/zuv_string.h"
#include "frontend/module_request_base.h"
#include "frontend/page_variables.h"
#include "frontend/zuv_request.h"
#include "frontend/zuv_response.h"
#include "modules/module_request.h"
#include "sdk/include/zuv_extension.h"
#include "server/region.h"
#include "support/character_source.h"
#include "support/zuv_file_spec.h"
#include "tags/tag_processor_host.h"

namespace zuv {

class PageModuleLink;
class TagHandler;

// What a page context is built from, besides the request's setup.
struct PageRequestSetup {
  ZUVFileSpecification pageFile;            // the file being processed (or none)
  ZUVString requestPath;                    // for example /shop/index.zuv
  std::unique_ptr<CharacterSource> source;  // the page source; taken over
  zuv_extension_control_block* controlBlock = nullptr;  // null outside a web host
  // The whole page when it is known to hold no tag (the page cache knows):
  // Respond then sends it as it is. Empty otherwise.
  ZUVString tagFreeText;
  // The source is the whole page file as the page cache served it: a file
  // within the cache's file limit, never one that Respond streams.
  bool fromPageCache = false;
};

class ZUVPageRequest : public ModuleRequestBase, public TagProcessorHost {
 public:
  // REQUIRES: page.source is not null.
  ZUVPageRequest(RequestSetup setup, PageRequestSetup page);
  ~ZUVPageRequest() override;

  // Runs the tag processor over the page source; a response status of 401 or
  // 404 then replaces the output by the notice page. Answers the header block
  // followed by the body. An exception inside the tag engine gives a fixed
  // body instead. REQUIRES: called once.
  void Generate(ZUVString* text) override;
  // Generates the response and writes it to the client. A page that holds
  // no tag goes out as it is: the setup's tagFreeText, or a page file over
  // the page cache's file limit streamed from its file (see TagFreePages);
  // not when the region debugs embedded tags or a status other than 200 was
  // set. REQUIRES: called once, instead of
  // Generate.
  void Respond();
  // Through the server's WriteToClient with this request's control block.
  bool Write(const ZUVString& text) override;
  // Through the server's MapUrlToPath; the empty text when it fails.
  void MapPath(ZUVString* path, const ZUVString& url) override;

  ZUVResponse& GetResponse() { return response_; }
  PageVariables& GetPageVariables() { return pageVariables_; }
  const ZUVFileSpecification& GetPageFile() const { return pageFile_; }
  // The folder that holds the page file (the empty folder when there is none).
  const ZUVFolderSpecification& GetPageFolder() const;
  const ZUVString& GetRequestPath() const { return requestPath_; }
  zuv_extension_control_block* GetControlBlock() const { return controlBlock_; }

  // --- TagProcessorHost ---
  TagHandler* FindTagHandler(uint32_t tagHash) override;
  bool ShowUnprocessedTags() const override;
  bool DebugEmbeddedTags() const override;
  bool UseCustomErrorPage() const override;
  ZUVString GetCustomErrorPage() const override;
  ZUVString MapPath(const ZUVString& url) override;
  ZUVString GetVirtualHost() const override;
  ZUVString GetDomainName() const override;
  ZUVString GetPagePath() const override;
  void LogWarning(const ZUVString& text) override;
  void LogError(const ZUVString& text) override;
  // The region's maximumTagExpansions, maximumPageOutputSize and
  // maximumPageSeconds as the request began (their defaults without a
  // region).
  PageLimits GetPageLimits() override;
  bool IsShuttingDown() const override;
  bool IsTagUseLoggingOn() const override;
  void LogTagUse(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath) override;
  ZUVString GetErrorTemplate(bool shortTemplate) const override;

  // --- ModuleRequest (the request as modules see it) ---
  uint32_t GetRequestNumber() const override { return requestNumber_; }
  uint32_t GetPageVariableCount() const override;
  bool GetPageVariable(uint32_t index, ZUVString* name, ZUVString* text) const override;
  bool FindPageVariable(const HashedName& name, ZUVString* text) const override;
  bool SetPageVariable(const HashedName& name, const ZUVString& text) override;
  void AddResponseHeader(const ZUVString& name, const ZUVString& value) override;
  void SetResponseStatus(uint32_t code, const ZUVString& reason) override;
  // The response's URI (and with it its Location line).
  void SetRedirectURL(const ZUVString& url) override;

 private:
  // The body: the page, or the notice page for a 401 or 404 status.
  ZUVString ProduceBody();

  std::unique_ptr<CharacterSource> source_;
  uint32_t requestNumber_;
  ZUVFileSpecification pageFile_;
  // Found on first use: most pages never ask, and finding it costs a stat.
  mutable ZUVFolderSpecification pageFolder_;
  mutable bool pageFolderFound_ = false;
  ZUVString requestPath_;
  PageVariables pageVariables_;
  ZUVResponse response_;
  zuv_extension_control_block* controlBlock_;
  ZUVString tagFreeText_;
  bool fromPageCache_;
  // The region's page-processing settings, read once: the processor asks
  // for some of them at every tag.
  bool showUnprocessedTags_ = false;
  bool debugEmbeddedTags_ = false;
  bool useCustomErrorPage_ = false;
  ZUVString customErrorPage_;
  PageLimits limits_{uint64_t(Region::kDefaultMaximumTagExpansions), uint64_t(Region::kDefaultMaximumPageOutputSize),
                     uint32_t(Region::kDefaultMaximumPageSeconds)};
  bool tagUseLogging_ = false;
  std::unique_ptr<PageModuleLink> moduleLink_;  // made by the first tag lookup
  bool moduleLinkMade_ = false;
};

}  // namespace zuv
