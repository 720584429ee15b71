// TagProcessorHost: everything the tag processor needs from the request it
// serves: the tag registry, the region's page-processing settings, path
// mapping, the request's names, the event and tag-use logs and the error
// page templates. The request's page context implements it; the processor
// calls it only on the request's thread.
#pragma once

#include <cstdint>

#include "core/hashed_name.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"

namespace zuv {

class TagHandler;

// Bounds on the work of one page; 0 leaves a bound out.
struct PageLimits {
  uint64_t maxExpansions = 0;   // tags processed (built-ins and embedded tags included)
  uint64_t maxOutputBytes = 0;  // the source's bytes, every byte tags produce and the debug trace
  uint32_t maxSeconds = 0;      // wall-clock time of the page
};

class TagProcessorHost {
 public:
  virtual ~TagProcessorHost() = default;

  // The registration that answers the tag for this request's domain and
  // region (module switches honoured), or null. The answer stays valid until
  // the host is destroyed.
  // tagHash is the name's hash, letter case ignored (HashedName::Hash).
  virtual TagHandler* FindTagHandler(uint32_t tagHash) = 0;

  // The region's settings (all off or empty by default).
  virtual bool ShowUnprocessedTags() const = 0;
  virtual bool DebugEmbeddedTags() const = 0;
  virtual bool UseCustomErrorPage() const = 0;
  // A URL path.
  virtual ZUVString GetCustomErrorPage() const = 0;

  // The physical path the web server maps the URL path to.
  virtual ZUVString MapPath(const ZUVString& url) = 0;

  // The request's Host header (server variable "VHst").
  virtual ZUVString GetVirtualHost() const = 0;
  // The name of the request's domain.
  virtual ZUVString GetDomainName() const = 0;
  // The physical path of the page file being processed.
  virtual ZUVString GetPagePath() const = 0;

  // Writes the text to the event log at level Warning.
  virtual void LogWarning(const ZUVString& text) = 0;

  // True when the server's logging levels contain TagUse; read once, when
  // the processor is created.
  virtual bool IsTagUseLoggingOn() const = 0;
  // Queues one line on the tag-use log.
  virtual void LogTagUse(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath) = 0;

  // The bounds of this page; asked once, at the first tag. None by default.
  virtual PageLimits GetPageLimits() { return PageLimits(); }
  // True once the server has begun to shut down: the page then stops at a
  // tag soon after (asked once per tick of the coarse clock).
  virtual bool IsShuttingDown() const { return false; }
  // Writes the text to the event log at level Error.
  virtual void LogError(const ZUVString& text) { LogWarning(text); }

  // The built-in error page: the short template (for 'MNAu' and 'MFnF') or
  // the long one.
  virtual ZUVString GetErrorTemplate(bool shortTemplate) const = 0;
};

}  // namespace zuv
