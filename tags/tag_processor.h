// TagProcessor: turns a page into its output. Scans the page, walks its
// tokens and replaces every zuv tag by its output (a module's, through the
// host's tag registry, or one of the built-in control tags), scanning each
// output again in place; runs the debug trace, the recursion limit and the
// error passes that produce the error page. One processor serves one request
// and is used only on that request's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hashed_name.h"
#include "core/result_code.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "support/character_source.h"
#include "tags/embedded_tag_handler.h"
#include "tags/tag_handler.h"
#include "tags/tag_parser.h"
#include "tags/tag_processor_host.h"
#include "tags/tag_scanner.h"
#include "tags/token.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

class TagProcessor : private EmbeddedTagHandler {
 public:
  enum class Mode {
    kPage,       // process the page source, then the error page if it fails
    kErrorPage,  // start with the error page of the error already reported
  };

  // More examinations of one position than this stop the page ('MInf').
  static constexpr uint32_t kRecursionLimit = 256;
  // Module outputs this long or longer are not shown in the debug trace.
  static constexpr uint32_t kMaxDisplayedOutput = 512;

  // host outlives the processor. context is copied into every tag call.
  explicit TagProcessor(TagProcessorHost* host, const TagCallContext& context = TagCallContext());
  ~TagProcessor() override;

  TagProcessor(const TagProcessor&) = delete;
  TagProcessor& operator=(const TagProcessor&) = delete;

  // Answers the page's output, never empty (an empty output becomes CR LF).
  // REQUIRES: source is not null in page mode (it is not read in error-page
  // mode).
  ZUVString ProcessPage(CharacterSource* source, Mode mode);

  // Stores the error data and sets the error flag. Bytes 0x01 in the
  // complete tag and the context become double quotes.
  void ReportTagError(ResultCode code, TextPiece explanation, TextPiece correctiveAction,
                      TextPiece tagName, TextPiece completeTag, TextPiece context);

  // The error data last reported.
  bool HasError() const { return errorFlag_; }
  ResultCode GetErrorCode() const { return errorCode_; }
  const ZUVString& GetErrorType() const { return errorType_; }
  const ZUVString& GetErrorExplanation() const { return errorExplanation_; }
  const ZUVString& GetErrorCorrectiveAction() const { return errorCorrectiveAction_; }
  const ZUVString& GetErrorTagName() const { return errorTagName_; }
  const ZUVString& GetErrorCompleteTag() const { return errorCompleteTag_; }
  const ZUVString& GetErrorContext() const { return errorContext_; }

  bool IsDebugOn() const { return debugOn_; }
  const ZUVString& GetDebugTrace() const { return debugTrace_; }

 private:
  enum class BuiltIn { kNone, kAbort, kDebug, kDoNotProcess, kGetErrorParameter, kStop };

  // What a tag name stands for: a built-in, a registration, or neither.
  struct Resolution {
    BuiltIn builtIn = BuiltIn::kNone;
    TagHandler* handler = nullptr;
    bool IsHandled() const { return builtIn != BuiltIn::kNone || handler != nullptr; }
  };

  // A zuv tag whose body is walked before the tag itself.
  struct PendingTag {
    Token* token;
    uint32_t nameLength;
    Resolution resolution;
    Token* outerStop;       // the walk's end once the body is done
    uint32_t outerCounter;  // the position counter of the tag's position
  };

  // What the walk does after one examination.
  struct Step {
    enum Kind { kMoveOn, kExamineAgain, kWalkBody, kStop } kind;
    Token* next;  // kExamineAgain: the token to examine
  };

  void ScanPass(int* pass, CharacterSource* source, TagScanner* scanner);
  bool ScanCustomErrorPage(TagScanner* scanner);

  // Walks from first up to, not including, stop (null: the list's end).
  void ProcessTokens(Token* first, Token* stop);
  void ReportRecursionLimit(const Token* token);
  // True (and the error reported) when the page must stop before token: a
  // bound of the host's page limits is reached or the server shuts down
  // (shutdown and time are looked at once per tick of the coarse clock).
  bool PageBoundReached(const Token* token);
  enum class Bound { kExpansions, kOutput, kTime, kShutdown };
  void ReportPageBound(Bound bound, const Token* token);
  Step ProcessPlainTag(Token* token);
  Step ExamineZuvTag(Token* token, PendingTag* pending);
  Step FinishZuvTag(Token* token, uint32_t nameLength, const Resolution& resolution);

  // One parsed zuv tag; token's text and kind receive the result.
  // inList: token is in the current pass's list (not an embedded tag's).
  // attributesRead: the processor's own list holds the in-place parse of
  // the token's text already.
  void ProcessZuvTag(Token* token, uint32_t namePosition, uint32_t nameLength, bool hasBody,
                     uint32_t endOfOpeningTag, const Resolution& resolution, bool inList, bool attributesRead);
  // The built-ins read the attributes parsed from text (up to the first
  // without a value), as a module would through its call.
  void GetErrorParameter(const std::vector<TagAttribute>& attributes, TextPiece text,
                         ZUVString* output) const;
  void Debug(const std::vector<TagAttribute>& attributes, TextPiece text, TextPiece name, ZUVString* output);
  // A module's writes for a token of the list go straight into the bytes
  // the scanner keeps, and the token becomes a slice of them.
  ResultCode CallModule(TagHandler* handler, ZUVTagCall& call, TextPiece name, Token* token, bool inList);

  // ParseZuvTagInPlace of the text into attributes_, remembered for the
  // last text parsed: a page repeats the same tags, and the parse depends on
  // the bytes alone.
  uint32_t ParseInPlace(TextPiece text);

  // The name's hash (letter case ignored) is computed at most once, and not
  // again for the name resolved last; only the host's answer is asked anew.
  Resolution Resolve(TextPiece name);
  static BuiltIn BuiltInNamed(TextPiece name);
  static BuiltIn BuiltInHashed(uint32_t hash);

  bool ProcessEmbeddedTag(const ZUVString& tagText, uint32_t namePosition, uint32_t nameLength,
                          ZUVString* output) override;

  void AddFoundRow(TextPiece name);
  void AddProcessingRows(TextPiece name);
  void AddAttributeRow(TextPiece name, TextPiece value);

  TagProcessorHost* host_;
  TagCallContext context_;
  // The attributes of the tag being processed, kept for their capacity.
  std::vector<TagAttribute> attributes_;
  // When valid, attributes_ and parsedEnd_ are ParseInPlace's answer for
  // the bytes of parsedText_.
  std::string parsedText_;
  uint32_t parsedEnd_ = 0;
  bool parsedValid_ = false;
  // When valid, the name Resolve met last, the built-in it stands for and
  // (for none) its hash.
  std::string resolvedName_;
  BuiltIn resolvedBuiltIn_ = BuiltIn::kNone;
  uint32_t resolvedHash_ = 0;
  bool resolvedValid_ = false;
  TagScanner* scanner_ = nullptr;  // the current pass's token list
  Token* abortToken_ = nullptr;    // the token being processed when abort was set

  bool processingOn_ = true;
  bool abort_ = false;
  bool debugOn_ = false;
  bool showBody_ = false;
  ZUVString debugTrace_;

  bool errorFlag_ = false;
  ResultCode errorCode_ = kSuccess;
  ZUVString errorType_;
  ZUVString errorExplanation_;
  ZUVString errorCorrectiveAction_;
  ZUVString errorTagName_;
  ZUVString errorCompleteTag_;
  ZUVString errorContext_;

  bool tagUseLogging_;

  // The page's bounds, asked for at the first tag, and what the current
  // pass has used of them. The time and shutdown bounds hold for the page
  // pass only; each error pass gets the expansions and bytes anew.
  PageLimits limits_;
  bool limitsRead_ = false;
  bool pagePass_ = false;
  bool boundReached_ = false;
  uint64_t expansions_ = 0;
  uint64_t producedBytes_ = 0;
  uint64_t debugBytesBefore_ = 0;  // the debug trace's length when the pass began
  int64_t startNanoseconds_ = 0;  // coarse monotonic clock
  // The coarse clock's reading when shutdown and time were last looked at.
  static constexpr int64_t kNoTick = INT64_MIN;
  int64_t lastBoundTick_ = kNoTick;
};

}  // namespace zuv
