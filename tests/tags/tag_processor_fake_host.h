// A host for the tag processor in tests: a table of fake module tags, the
// region settings as plain fields, path mapping under a root folder, and the
// logs and templates recorded in memory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hashed_name.h"
#include "support/character_source.h"
#include "tags/tag_handler.h"
#include "tags/tag_processor.h"
#include "tags/tag_processor_host.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

inline std::string Str(const ZUVString& text) { return text.ToStdString(); }

// A module tag whose behaviour is a function of the call.
class FakeTagHandler : public TagHandler {
 public:
  using Body = std::function<ResultCode(ZUVTagCall&, ZUVString*)>;
  FakeTagHandler(uint32_t options, Body body) : options_(options), body_(std::move(body)) {}

  // These flags tell the processor whether a closing tag is required or prohibited and whether the
  // body is to be left unprocessed.
  uint32_t GetProcessingOptions() const override { return options_; }
  ResultCode ProcessTag(ZUVTagCall& call, ZUVString* output) override {
    // Counted before the body runs, so failing calls count too.
    ++calls;
    // Each call must start with an empty output. zuvRaw relies on this: it never writes its output
    // and still counts as a tag without a result.
    EXPECT_TRUE(output->IsEmpty());
    return body_(call, output);
  }

  int calls = 0;

 private:
  uint32_t options_;
  Body body_;
};

struct TagUseLine {
  std::string tag, host, page;
  // Lets a test compare the whole recorded list with an expected one, order included.
  bool operator==(const TagUseLine& other) const {
    return tag == other.tag && host == other.host && page == other.page;
  }
};

// Used by the test library to print a line when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const TagUseLine& line) {
  return out << line.tag << "\t" << line.host << "\t" << line.page;
}

class FakeHost : public TagProcessorHost {
 public:
  FakeHost() {
    // The result of the lookup is ignored on purpose: without a text attribute the tag still
    // succeeds.
    Add("zuvEcho", 0, [](ZUVTagCall& call, ZUVString* out) {
      call.FindAttribute("text", out);
      return kSuccess;
    });
    Add("zuvWrap", 0, [](ZUVTagCall& call, ZUVString* out) {
      *out = ZUVString("[") + call.GetBody() + "]";
      return kSuccess;
    });
    // Its double quotes would end a value framed by double quotes, which makes it the probe for
    // how embedded values are framed.
    Add("zuvQuote", 0, [](ZUVTagCall&, ZUVString* out) {
      *out = "say \"hi\"";
      return kSuccess;
    });
    // Outputs another tag, which the processor has to process in turn.
    Add("zuvEmit", 0, [](ZUVTagCall&, ZUVString* out) {
      *out = "<zuvEcho text=\"nested\">";
      return kSuccess;
    });
    // Outputs itself at the same position without end, so only the processor's recursion limit
    // stops it.
    Add("zuvSelf", 0, [](ZUVTagCall&, ZUVString* out) {
      *out = "<zuvSelf>";
      return kSuccess;
    });
    // Leaves partial output as well as error texts, so tests can see that the page drops the one
    // and the error page shows the other.
    Add("zuvFail", 0, [](ZUVTagCall& call, ZUVString* out) {
      *out = "partial";
      call.SetErrorInformation("Broke.", "Fix it.");
      return kMUnk;
    });
    Add("zuvBig", 0, [](ZUVTagCall& call, ZUVString* out) {
      ZUVString size;
      call.FindAttribute("size", &size);
      *out = ZUVString(std::string(size.ToInteger(), 'x'));
      return kSuccess;
    });
    Add("zuvNeedsClose", kRequiresClosingTagOption, [](ZUVTagCall&, ZUVString* out) {
      *out = "closed";
      return kSuccess;
    });
    Add("zuvNoClose", kProhibitsClosingTagOption, [](ZUVTagCall&, ZUVString* out) {
      *out = "open";
      return kSuccess;
    });
    // The handler keeps a pointer to this host, so the host must not move while the handler lives.
    Add("zuvRaw", kRawBodyOption, [this](ZUVTagCall& call, ZUVString*) {
      seenBodies.push_back(Str(call.GetBody()));
      return kSuccess;
    });
  }

  // Adding a name again, in any letter case, replaces the earlier handler and destroys it, so
  // pointers returned for it before must no longer be used.
  FakeTagHandler* Add(const std::string& name, uint32_t options, FakeTagHandler::Body body) {
    auto handler = std::make_unique<FakeTagHandler>(options, std::move(body));
    // Taken before the move below, which leaves handler empty.
    FakeTagHandler* result = handler.get();
    handlers_[HashedName::Hash(name, true)] = std::move(handler);
    return result;
  }
  // Throws std::out_of_range for a name that was never added, which ends the test with an error.
  FakeTagHandler* Get(const std::string& name) { return handlers_.at(HashedName::Hash(name, true)).get(); }

  // Runs one page through a new processor.
  std::string Run(const std::string& page) {
    TagProcessor processor(this);
    return Run(&processor, page);
  }
  std::string Run(TagProcessor* processor, const std::string& page) {
    return RunKept(processor, ZUVString(TextPiece(page)));
  }
  // A page text kept by the caller: a second run of the same text on this
  // thread builds its tokens from what the first scan found.
  std::string RunKept(const ZUVString& page) {
    TagProcessor processor(this);
    return RunKept(&processor, page);
  }
  std::string RunKept(TagProcessor* processor, const ZUVString& page) {
    StringCharacterSource source{page};
    return Str(processor->ProcessPage(&source, TagProcessor::Mode::kPage));
  }

  // Looks up by the hash alone, so it must be the letter case ignoring one that Add stores. Null
  // makes the tag an unhandled one; the handler stays owned by the host.
  TagHandler* FindTagHandler(uint32_t tagHash) override {
    auto found = handlers_.find(tagHash);
    return found == handlers_.end() ? nullptr : found->second.get();
  }
  bool ShowUnprocessedTags() const override { return showUnprocessedTags; }
  bool DebugEmbeddedTags() const override { return debugEmbeddedTags; }
  bool UseCustomErrorPage() const override { return useCustomErrorPage; }
  ZUVString GetCustomErrorPage() const override { return ZUVString(customErrorPage); }
  // Plain joining without a separator, so the url has to bring its leading slash.
  ZUVString MapPath(const ZUVString& url) override { return ZUVString(root + Str(url)); }
  ZUVString GetVirtualHost() const override { return "www.example.com"; }
  ZUVString GetDomainName() const override { return "Example"; }
  ZUVString GetPagePath() const override { return "/srv/www/page.zuv"; }
  void LogWarning(const ZUVString& text) override { warnings.push_back(Str(text)); }
  void LogError(const ZUVString& text) override { errors.push_back(Str(text)); }
  PageLimits GetPageLimits() override { return limits; }
  bool IsShuttingDown() const override { return shuttingDown; }
  bool IsTagUseLoggingOn() const override { return tagUseLogging; }
  void LogTagUse(TextPiece tagName, TextPiece virtualHost, TextPiece pagePath) override {
    // Copied into strings because a TextPiece only refers to bytes owned elsewhere.
    tagUses.push_back({std::string(tagName.view()), std::string(virtualHost.view()),
                       std::string(pagePath.view())});
  }
  ZUVString GetErrorTemplate(bool shortTemplate) const override {
    return ZUVString(shortTemplate ? shortErrorTemplate : longErrorTemplate);
  }

  bool showUnprocessedTags = false;
  bool debugEmbeddedTags = false;
  bool useCustomErrorPage = false;
  std::string customErrorPage;
  // A folder that should not exist, so custom error pages are found only when a test points this
  // at its own folder.
  std::string root = "/nonexistent";
  bool tagUseLogging = false;
  PageLimits limits;
  bool shuttingDown = false;
  std::string shortErrorTemplate = "S|<zuvGetErrorParameter name=\"type\">|<zuvGetErrorParameter name=\"explanation\">";
  // Six fields divided by "|", in the order LongErrorPage joins them. The two must change
  // together.
  std::string longErrorTemplate =
      "L|<zuvGetErrorParameter name=\"type\">|<zuvGetErrorParameter name=\"explanation\">"
      "|<zuvGetErrorParameter name=\"correctiveAction\">|<zuvGetErrorParameter name=\"tagName\">"
      "|<zuvGetErrorParameter name=\"completeTag\">|<zuvGetErrorParameter name=\"context\">";

  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::vector<TagUseLine> tagUses;
  std::vector<std::string> seenBodies;

 private:
  // Keyed by the letter case ignoring hash of the tag name.
  std::map<uint32_t, std::unique_ptr<FakeTagHandler>> handlers_;
};

// What the long template shows for an error.
inline std::string LongErrorPage(ResultCode code, const std::string& explanation,
                                 const std::string& correctiveAction, const std::string& tagName,
                                 const std::string& escapedCompleteTag) {
  // The context field is expected to be empty, hence the closing "|". The texts are joined as
  // given, so callers pass them the way the page shows them, with escapes in place.
  return "L|" + std::string(GetResultCodeName(code)) + "|" + explanation + "|" + correctiveAction + "|" +
         tagName + "|" + escapedCompleteTag + "|";
}

}  // namespace zuv
