#include "tags/tag_processor.h"

#include <time.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/file_character_source.h"
#include "support/file_system_item.h"
#include "support/text_codecs.h"
#include "support/zuv_file_spec.h"
#include "tags/name_hash.h"
#include "tags/tag_parser.h"

namespace zuv {

namespace {

// The buffer of a custom error page's file source.
constexpr uint32_t kErrorPageBufferSize = 1024;

constexpr const char* kSyntaxExplanation = "The code being processed had a syntactical error.";
constexpr const char* kSyntaxCorrection = "Check the code for spelling errors or misplaced text.";
constexpr const char* kLoopExplanation = "The code being processed led to an infinite loop condition.";
// Written as HTML with entities for the brackets, because GetErrorParameter puts the corrective
// action into the page without escaping it.
constexpr const char* kLoopCorrection =
    "Check the page for ZUV tags such as &lt;zuvIncludeFile&gt; and &lt;zuvGet&gt; that can lead to "
    "infinite loop conditions.  One example is &lt;zuvIncludeFile&gt; including a file that then "
    "includes itself.";

// At most this much of the tag a page stopped at goes into the error page.
constexpr uint32_t kMaxReportedTagLength = 512;

// A clock that costs next to nothing to read, of a few milliseconds'
// resolution: enough for a bound in seconds.
int64_t CoarseNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // Widened before the multiplication: 5 seconds are already 5,000,000,000 nanoseconds, which 32
  // bits cannot hold.
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Debug trace pieces.
constexpr const char* kIndent = "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td>";
// Both indents open a table row and leave it open. The table has three columns, so a single indent
// is followed by a cell spanning two and the double indent by one plain cell.
constexpr const char* kIndentTwice =
    "\r\n<tr><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td><td width=\"16\">&nbsp;&nbsp;&nbsp;&nbsp;</td>";
// This row and the next one end inside an open code element; the caller appends the escaped tag
// and then kCodeEnd, which closes the element, the cell and the row.
constexpr const char* kFoundRow = "\r\n<tr><td colspan=\"3\"><b>Found ZUV Tag:</b> <code>";
constexpr const char* kFoundEmbeddedRow = "\r\n<tr><td colspan=\"3\"><b>Found Embedded ZUV Tag:</b> <code>";
constexpr const char* kProcessingRow = "\r\n<tr><td colspan=\"3\"><b>Processing ZUV Tag...</b></td></tr>";
constexpr const char* kResultRow = "\r\n<tr><td colspan=\"3\"><b>Result:</b></td></tr>";
constexpr const char* kCodeEnd = "</code></td></tr>";
constexpr const char* kDisplayBegin =
    "\r\n<table border=\"0\">\r\n<tr><td colspan=\"3\"><b><u>Begin ZUV Debug Information</u></b></td></tr>";
constexpr const char* kDisplayEnd =
    "\r\n<tr><td colspan=\"3\"><b><u>End ZUV Debug Information</u></b></td></tr>\r\n</table>\r\n";

// Used to trim tag bodies; the same four bytes the tag parser skips between attributes.
inline bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The bytes of a tag name: letters, digits and "-".
struct NameCharacters {
  bool of[256] = {};
  constexpr NameCharacters() {
    for (int c = '0'; c <= '9'; ++c) of[c] = true;
    // One turn sets both cases, since the ASCII letters lie a fixed distance apart: 65 for "A"
    // also sets 65 + 97 - 65 = 97 for "a".
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = of[c + 'a' - 'A'] = true;
    of[uint8_t('-')] = true;
  }
};
constexpr NameCharacters kNameCharacters;

// The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
// index.
inline bool IsNameCharacter(char c) { return kNameCharacters.of[uint8_t(c)]; }

// The length of the tag name that follows the "<" at the start of text.
uint32_t NameLength(TextPiece text) {
  const char* bytes = text.data();
  const uint32_t length = text.size();
  // Starts behind the opening bracket, which is not checked here.
  uint32_t end = 1;
  while (end < length && IsNameCharacter(bytes[end])) ++end;
  // For the tag zuvStop the loop ends at 8 and the length is 7. When no name byte follows, or the
  // text is empty, end is still 1 and the answer is 0.
  return end > 1 ? end - 1 : 0;
}

// "<" + name + ">".
ZUVString Bracketed(TextPiece name) {
  ZUVString text;
  text.Reserve(name.size() + 2);
  text.Append('<');
  text.Append(name);
  text.Append('>');
  return text;
}

// The hashes of the names the processor knows itself, computed once.
struct KnownNames {
  // Names are told apart by these hashes alone, so a new built-in needs its hash here, a test in
  // BuiltInHashed and, for the short cut, a case in BuiltInNamed.
  uint32_t abort = Hash("zuvAbort");
  uint32_t debug = Hash("zuvDebug");
  uint32_t doNotProcess = Hash("zuvDoNotProcess");
  uint32_t getErrorParameter = Hash("zuvGetErrorParameter");
  uint32_t stop = Hash("zuvStop");
  // Attributes and their values.
  uint32_t name = Hash("name");
  uint32_t mode = Hash("mode");
  uint32_t showBody = Hash("showBody");
  uint32_t on = Hash("on");
  uint32_t off = Hash("off");
  uint32_t display = Hash("display");
  uint32_t clear = Hash("clear");
  uint32_t type = Hash("type");
  uint32_t explanation = Hash("explanation");
  uint32_t correctiveAction = Hash("correctiveAction");
  uint32_t tagName = Hash("tagName");
  uint32_t completeTag = Hash("completeTag");
  uint32_t context = Hash("context");

  // Must ignore letter case just as NameHash does, because the two results are compared with each
  // other.
  static uint32_t Hash(const char* text) { return HashedName::Hash(text, true); }
};

const KnownNames& Known() {
  // Built on the first call; the language makes that initialization happen once even when several
  // threads arrive together.
  static const KnownNames names;
  return names;
}

// Letter case ignored; literal is ASCII.
bool SameIgnoringCase(TextPiece text, std::string_view literal) {
  if (text.size() != literal.size()) return false;
  for (uint32_t i = 0; i < text.size(); ++i) {
    if (kLowerCaseMap[uint8_t(text.data()[i])] != kLowerCaseMap[uint8_t(literal[i])]) return false;
  }
  return true;
}

// The hash of a value, known without hashing when it is that literal.
uint32_t HashValue(TextPiece value, std::string_view literal, uint32_t literalHash) {
  // Pays off when the literal is the value expected most; any other value costs the comparison and
  // then the hash.
  return SameIgnoringCase(value, literal) ? literalHash : HashedName::Hash(value, true);
}

// True when parsing the tag cannot change its text: no attribute value can
// hold an embedded tag.
bool ParsesInPlace(TextPiece text) { return std::memchr(text.data(), '{', text.size()) == nullptr; }

// Replaces every byte 0x01 by a double quote.
ZUVString WithQuotes(TextPiece text) {
  ZUVString result(text);
  const uint32_t length = result.GetLength();
  for (uint32_t i = 0; i < length; ++i) {
    // The bytes are fetched again in each turn, so no pointer is held across a SetChar.
    if (result.GetCString()[i] == '\x01') result.SetChar(i, '"');
  }
  return result;
}

// The value of the first attribute with a value whose name has that hash,
// among those before the first attribute without a value.
bool FindAttributeValue(const std::vector<TagAttribute>& attributes, TextPiece text, uint32_t nameHash,
                        TextPiece* value) {
  // On success the value points into text and lives no longer than that text does; on failure
  // *value is left untouched.
  for (const TagAttribute& attribute : attributes) {
    // A bare attribute ends the search even if the wanted one follows: with "x" bare and then mode
    // set to "on", mode is not found.
    if (!attribute.hasValue) return false;
    if (attribute.nameHash == nameHash) {
      *value = TextPiece(text.data() + attribute.valuePosition, attribute.valueLength);
      return true;
    }
  }
  return false;
}

// A module's output for one tag, taken into the scanner's bytes; dropped
// unless taken.
class RunOutput : public TagOutput {
 public:
  // The scanner's bytes hold one open run at a time, so two of these on the same bytes must not
  // overlap.
  explicit RunOutput(ScannedBytes* bytes) : bytes_(bytes) { bytes_->BeginRun(); }
  ~RunOutput() override {
    // Covers a module that answered a failure as well as an exception from Append: in both cases
    // the partial output is dropped.
    if (!taken_) bytes_->DropRun();
  }
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;
  void Append(TextPiece bytes) override { bytes_->AppendToRun(bytes.data(), bytes.size()); }
  TextPiece Take() {
    // Tells the destructor that the run has already ended.
    taken_ = true;
    return bytes_->TakeRun();
  }

 private:
  ScannedBytes* bytes_;
  bool taken_ = false;
};

// Points the processor at the current pass's token list for as long as the
// pass runs.
class ScannerScope {
 public:
  ScannerScope(TagScanner** slot, TagScanner* scanner) : slot_(slot) { *slot_ = scanner; }
  // In ProcessPage the scope is declared after the scanner and therefore destroyed before it, so
  // scanner_ is null again before the scanner goes, also when a pass throws.
  ~ScannerScope() { *slot_ = nullptr; }
  ScannerScope(const ScannerScope&) = delete;
  ScannerScope& operator=(const ScannerScope&) = delete;

 private:
  TagScanner** slot_;
};

}  // namespace

// The host is kept as a pointer and asked throughout processing, so it must outlive the processor.
// Tag use logging is read once here; a later change of that setting has no effect on this object.
TagProcessor::TagProcessor(TagProcessorHost* host, const TagCallContext& context)
    : host_(host), context_(context), tagUseLogging_(host->IsTagUseLoggingOn()) {}

TagProcessor::~TagProcessor() = default;

// ---------------------------------------------------------------------------
// Passes

ZUVString TagProcessor::ProcessPage(CharacterSource* source, Mode mode) {
  abort_ = false;
  abortToken_ = nullptr;
  int pass = 0;
  if (mode == Mode::kErrorPage) {
    // Only the flag is cleared. The error's code and texts stay, for the choice of template and
    // for zuvGetErrorParameter.
    errorFlag_ = false;
    pass = 1;
  }
  ZUVString output;
  // Taken once for all passes, but the time bound is tested in the page pass alone.
  startNanoseconds_ = CoarseNanoseconds();
  lastBoundTick_ = kNoTick;
  // Pass 0 is the page, 1 the custom error page, 2 the host's template and 3 an empty list. An
  // error moves on to the next pass: if the page fails and there is no custom page, ScanPass
  // raises 1 to 2, and should the template fail too, pass 3 gives an empty output.
  for (; pass <= 3; ++pass) {
    // A zuvStop or zuvAbort in the failed pass must not silence the tags of the error page.
    processingOn_ = true;
    TagScanner scanner(false);
    // Plain tags without "{" are text to the walk (see ProcessPlainTag),
    // unless their syntax is checked.
    scanner.SetPlainTagsAsText(!host_->DebugEmbeddedTags());
    ScannerScope scope(&scanner_, &scanner);
    ScanPass(&pass, source, &scanner);
    // Set after ScanPass, though that cannot turn pass 0 into another. Error passes skip the time
    // and shutdown checks; otherwise a page stopped by one of them would have its error page
    // stopped as well.
    pagePass_ = pass == 0;
    boundReached_ = false;
    expansions_ = 0;
    producedBytes_ = 0;
    // The trace survives from pass to pass, so PageBoundReached charges a pass only with what the
    // trace has grown since this point.
    debugBytesBefore_ = debugTrace_.GetLength();
    // The scanned text counts as output from the start, so a page larger than maxOutputBytes is
    // stopped at its first zuv tag.
    for (Token* t = scanner.GetFirstToken(); t != nullptr; t = t->next) producedBytes_ += t->text.GetLength();
    ProcessTokens(scanner.GetFirstToken(), nullptr);
    // Looked at before errorFlag_: an aborted page is delivered as far as it got even if an error
    // was flagged too.
    if (abort_) {
      Token* first = scanner.GetFirstToken();
      if (first != nullptr && abortToken_ != nullptr) {
        // Everything up to the aborting token becomes one text and the rest of the page is left
        // out. Tags whose bodies were still being walked are not finished, so their opening tags
        // remain as they stand.
        scanner.JoinTokens(first, abortToken_);
        output = first->text.Get();
      }
      scanner.ClearTokens();
      break;
    }
    if (!errorFlag_) {
      output = scanner.ConcatenateTokens();
      break;
    }
    scanner.ClearTokens();
    // Without this the next walk would end at its first token. The error texts are kept, since the
    // next pass may show them.
    errorFlag_ = false;
  }
  if (output.IsEmpty()) output = "\r\n";
  return output;
}

void TagProcessor::ScanPass(int* pass, CharacterSource* source, TagScanner* scanner) {
  if (*pass == 0) {
    // A page held as a text is scanned where it lies (and, when this thread
    // scanned it before, not read again).
    uint32_t length = 0;
    if (const ZUVString* text = source->GetUnreadText(&length)) {
      scanner->ScanKeptText(*text, length);
      source->Consume(length);
    } else {
      scanner->ScanSource(source);
    }
    return;
  }
  if (*pass == 1 && ScanCustomErrorPage(scanner)) return;
  if (*pass <= 2) {
    *pass = 2;
    const bool shortTemplate = errorCode_ == kMNAu || errorCode_ == kMFnF;
    scanner->ScanText(host_->GetErrorTemplate(shortTemplate));
  }
  // Pass 3 scans nothing: the page is left empty.
}

bool TagProcessor::ScanCustomErrorPage(TagScanner* scanner) {
  // Each missing precondition answers false with nothing scanned, which leaves the scanner empty
  // for the template.
  if (!host_->UseCustomErrorPage()) return false;
  const ZUVString url = host_->GetCustomErrorPage();
  if (url.IsEmpty()) return false;
  const ZUVString path = host_->MapPath(url);
  if (!ZUVFileSystemItem(path).IsFile()) return false;
  FileCharacterSource page(ZUVFileSpecification(path), kErrorPageBufferSize);
  if (!page.IsOpen()) return false;  // unreadable counts as missing
  // The source is a local and closes on return. That is possible because the scanner keeps its own
  // copies of the bytes it read.
  scanner->ScanSource(&page);
  return true;
}

void TagProcessor::ReportTagError(ResultCode code, TextPiece explanation, TextPiece correctiveAction,
                                  TextPiece tagName, TextPiece completeTag, TextPiece context) {
  // The code and texts are overwritten, so the last report of a pass is the one the error page
  // shows. The pieces are copied here, and callers may replace the token text they point into
  // afterwards.
  errorCode_ = code;
  errorType_ = GetResultCodeName(code);
  errorExplanation_.Assign(explanation);
  errorCorrectiveAction_.Assign(correctiveAction);
  errorTagName_.Assign(tagName);
  // The parser frames the output of embedded tags in 0x01 bytes; they become quotes so that the
  // tag reads as ordinary markup.
  errorCompleteTag_ = WithQuotes(completeTag);
  errorContext_ = WithQuotes(context);
  errorFlag_ = true;
}

// ---------------------------------------------------------------------------
// The walk

void TagProcessor::ProcessTokens(Token* first, Token* stop) {
  // Tags whose bodies are being walked, innermost last. Kept here rather than
  // on the call stack so that deep nesting costs no stack.
  std::vector<PendingTag> pending;
  Token* token = first;
  // Counts re-examinations of tag output without a step onward. Moving to the next token sets it
  // back to 0, so a chain that grows past other tokens is left to the page bounds.
  uint32_t counter = 0;
  for (;;) {
    Token* current = token;
    Step step{Step::kMoveOn, nullptr};
    // The end of the current range, which is either a body's closing tag or the end of the whole
    // walk. An error ends all ranges, one turn of the loop for each.
    if (token == stop || errorFlag_) {
      // After an ordinary error the enclosing tags are still finished, innermost first. After a
      // page bound they are not, because finishing them would call further modules.
      if (pending.empty() || boundReached_) return;
      // A copy, since pop_back destroys the entry and the tag is still needed below.
      const PendingTag tag = pending.back();
      pending.pop_back();
      stop = tag.outerStop;
      // The outer count resumes where it was, so a tag with a body that keeps producing itself is
      // still caught although its body was walked with a fresh count.
      counter = tag.outerCounter;
      current = tag.token;
      step = FinishZuvTag(tag.token, tag.nameLength, tag.resolution);
    } else if (counter > kRecursionLimit) {
      ReportRecursionLimit(token);
      continue;  // the error flag ends the walk
    } else {
      switch (token->kind) {
        case kPlainTagToken:
        case kMatchedPlainTagToken:
          step = ProcessPlainTag(token);
          break;
        case kZuvTagToken:
        case kMatchedZuvTagToken: {
          // The error is already reported and boundReached_ set, so the walk can end at once with
          // tags still pending.
          if (PageBoundReached(token)) return;
          PendingTag tag{};
          step = ExamineZuvTag(token, &tag);
          if (step.kind == Step::kWalkBody) {
            tag.outerStop = stop;
            tag.outerCounter = counter;
            pending.push_back(tag);
            // The body is walked in this same loop: from the token after the opening tag up to,
            // not including, the closing tag. The saved range comes back when stop is reached.
            stop = tag.token->match;
            token = tag.token->next;
            counter = 0;
            continue;
          }
          break;
        }
        default:  // plain text, finished output, closing tags
          break;
      }
    }
    switch (step.kind) {
      case Step::kMoveOn:
        token = current->next;
        counter = 0;
        break;
      case Step::kExamineAgain:
        // Goes to the first token of the rescanned output, so that tags a module wrote are
        // processed in their turn.
        token = step.next;
        ++counter;
        break;
      case Step::kWalkBody:  // only from ExamineZuvTag, handled above
      case Step::kStop:
        return;
    }
  }
}

void TagProcessor::ReportRecursionLimit(const Token* token) {
  const ZUVString domain = host_->GetDomainName();
  const ZUVString page = host_->GetPagePath();
  const TextPiece tag = token->text.View();
  ZUVString text;
  text.Reserve(96 + domain.GetLength() + page.GetLength() + tag.size());
  text.Append("Infinite Loop Detected (recursive overflow).  DOMAIN: \"");
  text.Append(domain);
  text.Append("\"  URL: \"");
  text.Append(page);
  text.Append("\"  TAG: \"");
  text.Append(tag);
  text.Append('"');
  host_->LogWarning(text);
  // The view still points into the token's text, which is unchanged at this point; ReportTagError
  // makes the copies.
  ReportTagError(kMInf, kLoopExplanation, kLoopCorrection, TextPiece(), tag, TextPiece());
}

bool TagProcessor::PageBoundReached(const Token* token) {
  // Asked at the first check and kept for the later passes. In each of the three limits 0 means no
  // limit.
  if (!limitsRead_) {
    limits_ = host_->GetPageLimits();
    limitsRead_ = true;
  }
  // What the debug trace gained in this pass (it may have been cleared).
  const uint64_t debugLength = debugTrace_.GetLength();
  // Guards the unsigned subtraction: with 500 bytes before the pass and 200 after a clear, the
  // gain is 0 and not a huge number.
  const uint64_t debugBytes = debugLength > debugBytesBefore_ ? debugLength - debugBytesBefore_ : 0;
  Bound bound;
  // Tested before a tag is expanded: with a limit of 3, three expansions go through and the next
  // zuv tag reached stops the pass. Both counters are tested in error passes too, so an error page
  // cannot expand without end either.
  if (limits_.maxExpansions != 0 && expansions_ >= limits_.maxExpansions) {
    bound = Bound::kExpansions;
  } else if (limits_.maxOutputBytes != 0 && producedBytes_ + debugBytes > limits_.maxOutputBytes) {
    bound = Bound::kOutput;
  } else if (!pagePass_) {
    return false;
  } else {
    // Shutdown and time are looked at once per tick of the coarse clock:
    // the tags of one tick see the same answer, and a page stops within a
    // tick or two of the server beginning to shut down.
    const int64_t now = CoarseNanoseconds();
    // ProcessPage resets lastBoundTick_ to kNoTick, so that the first tag of the page makes the
    // full check.
    if (now == lastBoundTick_) return false;
    lastBoundTick_ = now;
    if (host_->IsShuttingDown()) {
      bound = Bound::kShutdown;
    } else if (limits_.maxSeconds != 0 && now - startNanoseconds_ > int64_t(limits_.maxSeconds) * 1000000000) {
      bound = Bound::kTime;
    } else {
      return false;
    }
  }
  ReportPageBound(bound, token);
  // Tells ProcessTokens to leave pending tags unfinished. The error flag alone would still finish
  // them.
  boundReached_ = true;
  return true;
}

void TagProcessor::ReportPageBound(Bound bound, const Token* token) {
  // Two texts are built: one for the log, with domain and URL, and one for the error page, which
  // names the bound and the setting to look at.
  ZUVString log("Page processing stopped: ");
  ZUVString explanation;
  const char* correction = "";
  switch (bound) {
    case Bound::kExpansions:
      log += "more than " + ZUVString::FromUnsigned(limits_.maxExpansions) + " tag expansions.";
      explanation = "The page led to more tag expansions than the server allows for one page (" +
                    ZUVString::FromUnsigned(limits_.maxExpansions) + ").";
      correction =
          "Check the page for tags whose output contains further tags, for example a module that writes "
          "text from the request without escaping it.  The bound is the maximumTagExpansions setting of "
          "the region.";
      break;
    case Bound::kOutput:
      log += "more than " + ZUVString::FromUnsigned(limits_.maxOutputBytes) + " bytes of output.";
      explanation = "The page produced more output than the server allows for one page (" +
                    ZUVString::FromUnsigned(limits_.maxOutputBytes) + " bytes).";
      correction =
          "Check the page for tags that write very large or ever-growing output.  The bound is the "
          "maximumPageOutputSize setting of the region.";
      break;
    case Bound::kTime:
      log += "it took more than " + ZUVString::FromUnsigned(limits_.maxSeconds) + " seconds.";
      explanation = "Processing the page took longer than the server allows for one page (" +
                    ZUVString::FromUnsigned(limits_.maxSeconds) + " seconds).";
      correction =
          "Check the page for tags that take long to answer or that lead to very many further tags.  The "
          "bound is the maximumPageSeconds setting of the region.";
      break;
    case Bound::kShutdown:
      log += "the server is shutting down.";
      explanation = "The server began to shut down while it processed the page.";
      correction = "Request the page again once the server has been started again.";
      break;
  }
  const ZUVString domain = host_->GetDomainName();
  const ZUVString page = host_->GetPagePath();
  log += "  DOMAIN: \"" + domain + "\"  URL: \"" + page + "\"";
  // A shutdown is no fault of the page and is logged as a warning; the other bounds are logged as
  // errors.
  if (bound == Bound::kShutdown) {
    host_->LogWarning(log);
  } else {
    host_->LogError(log);
  }
  TextPiece tag = token->text.View();
  // Shortens the view only; the token keeps its full text.
  if (tag.size() > kMaxReportedTagLength) tag = TextPiece(tag.data(), kMaxReportedTagLength);
  ReportTagError(kMInf, explanation, correction, TextPiece(), tag, TextPiece());
}

TagProcessor::Step TagProcessor::ProcessPlainTag(Token* token) {
  // Only a value starting with "{" can change the text. Without a brace the
  // parse changes nothing and matters only for its failure, and the text
  // stays a slice of the page.
  const TextPiece text = token->text.View();
  bool failed;
  if (std::memchr(text.data(), '{', text.size()) == nullptr) {
    // ProcessPage lets the scanner treat such tags as text under the same setting, so this test
    // must stay in step with SetPlainTagsAsText.
    if (!host_->DebugEmbeddedTags()) return {Step::kMoveOn, nullptr};
    failed = ParsePlainTagInPlace(text, 0) == 0;
  } else {
    // Checked here because a brace may lead to embedded tags, which run modules. Plain tags
    // without one do no such work.
    if (PageBoundReached(token)) return {Step::kStop, nullptr};
    // Embedded tags run during this parse, through ProcessEmbeddedTag, and their output is written
    // into the token's text. What was replaced before a failure stays replaced.
    failed = ParsePlainTag(token->text.Mutable(), 0, this) == 0;
    producedBytes_ += token->text.GetLength();
  }
  // Markup that does not parse passes through as it is, unless the host asks for syntax checks.
  if (failed && host_->DebugEmbeddedTags()) {
    ReportTagError(kMIFt, kSyntaxExplanation, kSyntaxCorrection, TextPiece(), token->text.View(), TextPiece());
  }
  // Set when an embedded tag was zuvAbort; the page then ends with this plain tag.
  if (abort_) {
    abortToken_ = token;
    return {Step::kStop, nullptr};
  }
  return {Step::kMoveOn, nullptr};
}

TagProcessor::Step TagProcessor::ExamineZuvTag(Token* token, PendingTag* pending) {
  const uint32_t nameLength = NameLength(token->text.View());
  const TextPiece name(token->text.GetData() + 1, nameLength);
  if (debugOn_) AddFoundRow(name);
  const Resolution resolution = Resolve(name);
  // A match with the token itself means that its text already holds body and closing tag, so there
  // is nothing left to walk or to join.
  const bool paired =
      token->kind == kMatchedZuvTagToken && token->match != nullptr && token->match != token;

  // Covers unknown names and all tags after a zuvStop. When such tags are shown, the token stays
  // and the walk goes on into its body; otherwise tag, body and closing tag vanish together.
  if (!resolution.IsHandled() || !processingOn_) {
    if (!host_->ShowUnprocessedTags()) {
      if (paired) scanner_->JoinTokens(token, token->match);
      token->text.Clear();
      token->kind = kFinishedToken;
    }
    return {Step::kMoveOn, nullptr};
  }

  // An empty body needs no walk. The body of zuvDoNotProcess, or of a handler with kRawBodyOption,
  // is left with its tags unprocessed.
  if (paired && token->next != token->match && resolution.builtIn != BuiltIn::kDoNotProcess) {
    const bool raw = resolution.handler != nullptr &&
                     (resolution.handler->GetProcessingOptions() & kRawBodyOption) != 0;
    if (!raw) {
      pending->token = token;
      pending->nameLength = nameLength;
      pending->resolution = resolution;
      return {Step::kWalkBody, nullptr};
    }
  }
  return FinishZuvTag(token, nameLength, resolution);
}

TagProcessor::Step TagProcessor::FinishZuvTag(Token* token, uint32_t nameLength,
                                              const Resolution& resolution) {
  if (token->match != nullptr && token->match != token) scanner_->JoinTokens(token, token->match);
  const bool hasBody = token->match != nullptr;

  // A slice that parsing cannot change stays a slice (no copy); its
  // attributes are read once, here, into the processor's own list.
  const bool inPlace = token->text.IsSlice() && ParsesInPlace(token->text.View());
  const uint32_t end = inPlace ? ParseInPlace(token->text.View()) : ParseZuvTag(token->text.Mutable(), 0, this);
  if (end == 0) {
    const ZUVString& text = token->text.Get();
    ReportTagError(kMIFt, kSyntaxExplanation, kSyntaxCorrection, text.Substring(1, nameLength), text,
                   TextPiece());
  } else {
    ProcessZuvTag(token, 1, nameLength, hasBody, end, resolution, true, inPlace);
  }
  producedBytes_ += token->text.GetLength();
  if (abort_) {
    abortToken_ = token;
    return {Step::kStop, nullptr};
  }
  if (end == 0 || token->kind == kFinishedToken) return {Step::kMoveOn, nullptr};
  // An output that is plain text to the walk (see ScansAsPlainText: no NUL,
  // before which a rescan ends, and no tag the walk would process) stays as
  // it is: its rescan would change nothing.
  const TextPiece output = token->text.View();
  if (!output.empty() && scanner_->ScansAsPlainText(output)) {
    if (token->match != nullptr && token->match != token) token->match->match = nullptr;
    token->match = nullptr;
    token->kind = kPlainTextToken;
    return {Step::kMoveOn, nullptr};
  }
  return {Step::kExamineAgain, scanner_->RescanToken(token, nullptr)};
}

uint32_t TagProcessor::ParseInPlace(TextPiece text) {
  // Equal bytes give equal positions, so attributes_ still fits even if the tag stands elsewhere
  // in the page. A failed parse is remembered as well, with its answer 0.
  if (parsedValid_ && text.view() == std::string_view(parsedText_)) return parsedEnd_;
  // If the parse or the copy below throws, the half-filled list is not mistaken for a remembered
  // one.
  parsedValid_ = false;  // while the list changes
  parsedEnd_ = ParseZuvTagInPlace(text, 0, &attributes_);
  // Kept as an own copy, because the slice's bytes go with the pass's scanner while this memory
  // lasts longer.
  parsedText_.assign(text.data(), text.size());
  parsedValid_ = true;
  return parsedEnd_;
}

TagProcessor::Resolution TagProcessor::Resolve(TextPiece name) {
  // A built-in's own name is known without hashing it; any other name whose
  // hash equals a built-in's stands for that built-in all the same. Both
  // depend on the name alone and are kept for the name resolved last.
  if (!resolvedValid_ || name.view() != std::string_view(resolvedName_)) {
    // Stays false if something below throws, so a name is not paired with another name's result.
    resolvedValid_ = false;
    resolvedBuiltIn_ = BuiltInNamed(name);
    if (resolvedBuiltIn_ == BuiltIn::kNone) {
      resolvedHash_ = NameHash(name);
      resolvedBuiltIn_ = BuiltInHashed(resolvedHash_);
    }
    resolvedName_.assign(name.data(), name.size());
    resolvedValid_ = true;
  }
  Resolution resolution;
  resolution.builtIn = resolvedBuiltIn_;
  // The host is asked each time; just the name's hash and its built-in are remembered. A built-in
  // has no handler, so a module cannot take over its name.
  if (resolution.builtIn == BuiltIn::kNone) resolution.handler = host_->FindTagHandler(resolvedHash_);
  return resolution;
}

TagProcessor::BuiltIn TagProcessor::BuiltInNamed(TextPiece name) {
  // The length rules out most names before any byte is compared. A new built-in belongs under its
  // exact length: zuvDebug and zuvAbort both have 8.
  switch (name.size()) {
    case 7:
      if (SameIgnoringCase(name, "zuvStop")) return BuiltIn::kStop;
      break;
    case 8:
      if (SameIgnoringCase(name, "zuvDebug")) return BuiltIn::kDebug;
      if (SameIgnoringCase(name, "zuvAbort")) return BuiltIn::kAbort;
      break;
    case 15:
      if (SameIgnoringCase(name, "zuvDoNotProcess")) return BuiltIn::kDoNotProcess;
      break;
    case 20:
      if (SameIgnoringCase(name, "zuvGetErrorParameter")) return BuiltIn::kGetErrorParameter;
      break;
    default:
      break;
  }
  return BuiltIn::kNone;
}

TagProcessor::BuiltIn TagProcessor::BuiltInHashed(uint32_t hash) {
  const KnownNames& known = Known();
  if (hash == known.abort) return BuiltIn::kAbort;
  if (hash == known.debug) return BuiltIn::kDebug;
  if (hash == known.doNotProcess) return BuiltIn::kDoNotProcess;
  if (hash == known.getErrorParameter) return BuiltIn::kGetErrorParameter;
  if (hash == known.stop) return BuiltIn::kStop;
  return BuiltIn::kNone;
}

// ---------------------------------------------------------------------------
// One tag

void TagProcessor::ProcessZuvTag(Token* token, uint32_t namePosition, uint32_t nameLength, bool hasBody,
                                 uint32_t endOfOpeningTag, const Resolution& resolution, bool inList,
                                 bool attributesRead) {
  // Points into the token's text until that text changes (then into the
  // text the attributes are read from).
  TextPiece name(token->text.GetData() + namePosition, nameLength);

  // The body: from the end of the opening tag to the closing tag, trimmed.
  uint32_t bodyStart = 0;
  uint32_t bodyLength = 0;
  if (hasBody) {
    const char* bytes = token->text.GetData();
    const uint32_t length = token->text.GetLength();
    uint32_t start = endOfOpeningTag;
    // Counts the closing tag as the name and 3 bytes more. For zuvX around "hi" with a space on
    // either side, the 17 bytes give end = 17 - 4 - 3 = 10; the body from 6 to 10 is trimmed to 7
    // to 9, length 2. The test keeps a short text from wrapping below 0.
    uint32_t end = length >= nameLength + 3 ? length - nameLength - 3 : 0;
    while (start < end && IsWhitespace(bytes[start])) ++start;
    while (end > start && IsWhitespace(bytes[end - 1])) --end;
    // A body of nothing but whitespace keeps position and length 0, as if it were empty.
    if (end > start) {
      bodyStart = start;
      bodyLength = end - start;
    }
  }

  // Embedded tags and built-ins count too, since all of them come through here.
  ++expansions_;
  if (tagUseLogging_) host_->LogTagUse(name, host_->GetVirtualHost(), host_->GetPagePath());
  if (debugOn_) AddProcessingRows(name);

  // These three act before the closing-tag rules and read no attributes.
  switch (resolution.builtIn) {
    case BuiltIn::kStop:
      processingOn_ = false;
      token->text.Clear();
      return;
    // Only sets flags: FinishZuvTag or ProcessPlainTag sees abort_, records the token in the list
    // and stops the walk.
    case BuiltIn::kAbort:
      processingOn_ = false;
      abort_ = true;
      token->text.Clear();
      return;
    case BuiltIn::kDoNotProcess:
      // Finished, so that FinishZuvTag does not rescan the body and run the tags this one
      // protects.
      token->kind = kFinishedToken;
      if (bodyLength == 0) {
        token->text.Clear();
      } else if (token->text.IsSlice()) {  // the body is a slice of the same bytes
        token->text.SetSlice(token->text.GetData() + bodyStart, bodyLength);
      } else {
        // Substring makes the new text before the assignment lets the old one go.
        token->text = token->text.Get().Substring(bodyStart, bodyLength);
      }
      return;
    default:
      break;
  }

  // Not a repeat of the test in ExamineZuvTag: a zuvStop in this tag's body or attribute values
  // may have run since, and embedded tags arrive here untested.
  if (!processingOn_ || !resolution.IsHandled()) {
    if (!host_->ShowUnprocessedTags()) token->text.Clear();
    return;
  }

  // Closing-tag rules.
  const uint32_t options = resolution.handler != nullptr ? resolution.handler->GetProcessingOptions() : 0;
  const bool required = (options & kRequiresClosingTagOption) != 0;
  const bool prohibited = resolution.builtIn == BuiltIn::kDebug ||
                          resolution.builtIn == BuiltIn::kGetErrorParameter ||
                          (options & kProhibitsClosingTagOption) != 0;
  if (required && !hasBody) {
    ReportTagError(kMIFt, ZUVString("The ") + name + " tag being processed is missing its required closing tag.",
                   "Add the appropriate closing tag.", name, token->text.View(), TextPiece());
    // Bracketed copies the name before the assignment releases the bytes it points into; name must
    // not be used after this. The error flag keeps the walk from expanding the result.
    token->text = Bracketed(name);
    return;
  }
  if (prohibited && hasBody) {
    ReportTagError(kMIFt, ZUVString("The ") + name + " tag being processed has a prohibited closing tag.",
                   "Remove the closing tag.", name, token->text.View(), TextPiece());
    token->text = Bracketed(name);
    return;
  }

  // Attributes, up to the first without a value. Embedded tags still in the
  // text (those of an embedded tag) are processed here. A slice that the
  // parse cannot change is read in place: no copy of the text and no
  // attribute names kept (the scanner keeps the slice's bytes alive after
  // the token's text is replaced). Such a parse processes no further tags,
  // and a module's call gets its own copy of the list, so the processor's
  // own list serves it.
  const bool inPlace = attributesRead || (token->text.IsSlice() && ParsesInPlace(token->text.View()));
  ZUVString fullText;
  std::vector<TagAttribute> moduleAttributes;
  // The other parse can come back into this method through ProcessEmbeddedTag and refill
  // attributes_, so it needs a list of its own.
  std::vector<TagAttribute>& attributes = inPlace ? attributes_ : moduleAttributes;
  TextPiece text;
  if (inPlace) {
    text = token->text.View();
    if (!attributesRead) {
      parsedValid_ = false;  // the list no longer holds the remembered parse
      ParseTagAttributesInPlace(text, namePosition + nameLength, TagFlavor::kZuv, false, &attributes);
    }
  } else {
    // A separate copy, because the token's text is cleared below while name, body and attributes
    // are still read.
    fullText = token->text.Get();
    // The body's position still fits afterwards: FinishZuvTag has already replaced the embedded
    // tags of a listed tag, and an embedded tag has no body.
    ParseTagAttributes(&fullText, namePosition + nameLength, TagFlavor::kZuv, this, &attributes);
    text = fullText;
    name = TextPiece(fullText.GetCString() + namePosition, nameLength);
  }
  if (debugOn_) {
    for (const TagAttribute& attribute : attributes) {
      // The trace ends where the module's attribute list ends, at the first attribute without a
      // value.
      if (!attribute.hasValue) break;
      AddAttributeRow(TextPiece(text.data() + attribute.namePosition, attribute.nameLength),
                      TextPiece(text.data() + attribute.valuePosition, attribute.valueLength));
    }
    if (hasBody && showBody_) {
      debugTrace_.Append(kIndent);
      debugTrace_.Append("<td colspan=\"2\"><b>Tag Body:</b></td></tr>");
      debugTrace_.Append(kIndentTwice);
      debugTrace_.Append("<td><pre>");
      debugTrace_.Append(HTMLEscape(bodyLength == 0 ? ZUVString() : ZUVString(text).Substring(bodyStart, bodyLength)));
      debugTrace_.Append("</pre></td></tr>");
    }
  }

  // From here on the token's text is the output. The pieces read above now point into the
  // scanner's bytes or into fullText.
  token->text.Clear();
  switch (resolution.builtIn) {
    case BuiltIn::kGetErrorParameter:
      GetErrorParameter(attributes, text, token->text.Mutable());
      // Finished, so that a tag quoted in an error text is shown and not run again.
      token->kind = kFinishedToken;
      return;
    case BuiltIn::kDebug:
      Debug(attributes, text, name, token->text.Mutable());
      token->kind = kFinishedToken;
      return;
    default:
      break;
  }
  // The call is made where it is used (a std::optional of it would be
  // cleared whole first).
  auto callModule = [&](ZUVTagCall& call) {
    call.SetBody(bodyStart, bodyLength);
    // Positions are handed over instead of texts; they refer to the text the call is built on
    // below.
    for (const TagAttribute& attribute : attributes) {
      if (!attribute.hasValue) break;
      call.AddAttribute(attribute.nameHash, attribute.namePosition, attribute.nameLength, attribute.valuePosition,
                        attribute.valueLength);
    }
    CallModule(resolution.handler, call, name, token, inList);
  };
  if (inPlace) {
    ZUVTagCall call(context_, text, namePosition, nameLength, ZUVTagCall::KeptBytes{});
    callModule(call);
  } else {
    ZUVTagCall call(context_, fullText, namePosition, nameLength);
    callModule(call);
  }
}

ResultCode TagProcessor::CallModule(TagHandler* handler, ZUVTagCall& call, TextPiece name, Token* token,
                                    bool inList) {
  std::optional<RunOutput> run;
  // An embedded tag's token is not in the list and its text is copied out right away, so its
  // module writes into the call's result text instead of the scanner's bytes.
  if (inList && scanner_ != nullptr) {
    run.emplace(&scanner_->GetScannedBytes());
    call.SetOutput(&*run);
  }
  ZUVString owned;
  const ResultCode result = handler->ProcessTag(call, &owned);
  // Detached before the run is taken, so nothing can be written to an output that has ended.
  call.SetOutput(nullptr);
  if (result == kSuccess) {
    const TextPiece written = run ? run->Take() : TextPiece();
    if (owned.IsEmpty()) {
      // The common case needs no copy: the token becomes a slice of the bytes just written.
      token->text.SetSlice(written.data(), written.size());
    } else {
      // Output may come both ways; what was written directly goes first. "ab" written and "cd" in
      // the result text give "abcd".
      if (!written.empty()) owned.Prepend(written);
      token->text = std::move(owned);
    }
  }
  if (debugOn_) {
    // After a failure the token is empty, so the trace shows what the module left in its result
    // text.
    const TextPiece output = result == kSuccess ? token->text.View() : TextPiece(owned);
    debugTrace_.Append(kResultRow);
    debugTrace_.Append(kIndent);
    if (output.empty()) {
      debugTrace_.Append("<td colspan=\"2\">No result returned...</td></tr>");
    } else if (output.size() < kMaxDisplayedOutput) {
      debugTrace_.Append("<td colspan=\"2\"><code>");
      debugTrace_.Append(HTMLEscape(output));
      debugTrace_.Append(kCodeEnd);
    } else {
      debugTrace_.Append("<td colspan=\"2\">Longer than allowed for display...</td></tr>");
    }
  }
  if (result != kSuccess) {
    // The name is still valid although the token was cleared, since it points into the text the
    // call was made on. Direct writes of a failed call are dropped when run is destroyed.
    ReportTagError(result, call.GetExplanation(), call.GetCorrectiveAction(), name, call.GetFullText(),
                   TextPiece());
    token->text = Bracketed(name);
  }
  return result;
}

void TagProcessor::GetErrorParameter(const std::vector<TagAttribute>& attributes, TextPiece text,
                                     ZUVString* output) const {
  const KnownNames& known = Known();
  TextPiece item;
  // Without a name, or with one that matches none below, the output stays empty and no error is
  // raised.
  if (!FindAttributeValue(attributes, text, known.name, &item)) return;
  const uint32_t hash = HashedName::Hash(item, true);
  if (hash == known.type) {
    *output = errorType_;
  } else if (hash == known.explanation) {
    *output = errorExplanation_;
  } else if (hash == known.correctiveAction) {
    *output = errorCorrectiveAction_;
  } else if (hash == known.tagName) {
    *output = errorTagName_;
  } else if (hash == known.completeTag) {
    *output = HTMLEscape(errorCompleteTag_);
  } else if (hash == known.context) {
    *output = HTMLEscape(errorContext_);
  }
}

void TagProcessor::Debug(const std::vector<TagAttribute>& attributes, TextPiece text, TextPiece name,
                         ZUVString* output) {
  const KnownNames& known = Known();
  TextPiece mode;
  if (!FindAttributeValue(attributes, text, known.mode, &mode)) return;
  const uint32_t hash = HashValue(mode, "off", known.off);
  if (hash == known.on) {
    // A second "on" changes nothing, not even showBody, which is read only when debugging is
    // switched on.
    if (debugOn_) return;
    debugOn_ = true;
    TextPiece showBody;
    showBody_ = FindAttributeValue(attributes, text, known.showBody, &showBody) && ZUVString(showBody).IsTrue();
    // Added by hand: debugOn_ was still false when the walk passed the places that trace a tag, so
    // this tag's own rows would be missing.
    AddFoundRow(name);
    AddProcessingRows(name);
    AddAttributeRow("mode", "on");
  } else if (hash == known.off) {
    debugOn_ = false;
    showBody_ = false;
  } else if (hash == known.display) {
    // Sized for the whole table at once, as the trace can be long. Showing the trace does not
    // empty it; that takes mode "clear".
    output->Reserve(uint32_t(std::char_traits<char>::length(kDisplayBegin)) + debugTrace_.GetLength() +
                    uint32_t(std::char_traits<char>::length(kDisplayEnd)));
    output->Append(kDisplayBegin);
    output->Append(debugTrace_);
    output->Append(kDisplayEnd);
  } else if (hash == known.clear) {
    // May leave the trace shorter than at the start of the pass, which PageBoundReached allows
    // for.
    debugTrace_.Clear();
  }
}

// ---------------------------------------------------------------------------
// Embedded tags

bool TagProcessor::ProcessEmbeddedTag(const ZUVString& tagText, uint32_t namePosition, uint32_t nameLength,
                                      ZUVString* output) {
  if (debugOn_) {
    debugTrace_.Append(kFoundEmbeddedRow);
    debugTrace_.Append('{');
    // The parser has put angle brackets in place of the braces; the first and last byte are left
    // out and the braces written back, so the trace shows the tag as it stood in the page.
    debugTrace_.Append(TextPiece(tagText.GetCString() + 1, tagText.GetLength() - 2));
    debugTrace_.Append('}');
    debugTrace_.Append(kCodeEnd);
  }
  // A token outside the list, without a match, so that ProcessZuvTag can serve both kinds of tag.
  Token token;
  token.kind = kZuvTagToken;
  token.text = tagText;
  const TextPiece name(tagText.GetCString() + namePosition, nameLength);
  const Resolution resolution = Resolve(name);
  // The 0 for the end of the opening tag is not read, as there is no body. Attributes are parsed
  // inside, which may lead back here for a nested tag; the parser limits that depth to
  // kMaxEmbeddedDepth.
  ProcessZuvTag(&token, namePosition, nameLength, false, 0, resolution, false, false);
  *output = token.text.Get();
  producedBytes_ += output->GetLength();
  // False makes the parser give up the surrounding tag. An abort is not a failure: the parse goes
  // on, and the caller finds abort_ set afterwards.
  return !errorFlag_;
}

// ---------------------------------------------------------------------------
// Debug trace rows

void TagProcessor::AddFoundRow(TextPiece name) {
  debugTrace_.Append(kFoundRow);
  // Escaped so that a browser shows the tag's brackets instead of reading them as markup.
  debugTrace_.Append(HTMLEscape(Bracketed(name)));
  debugTrace_.Append(kCodeEnd);
}

void TagProcessor::AddProcessingRows(TextPiece name) {
  debugTrace_.Append(kProcessingRow);
  debugTrace_.Append(kIndent);
  debugTrace_.Append("<td colspan=\"2\"><code>");
  debugTrace_.Append(HTMLEscape(Bracketed(name)));
  debugTrace_.Append(kCodeEnd);
}

void TagProcessor::AddAttributeRow(TextPiece name, TextPiece value) {
  // Name and value come straight from the page's text, so both are escaped.
  debugTrace_.Append(kIndentTwice);
  debugTrace_.Append("<td><code>");
  debugTrace_.Append(HTMLEscape(name));
  debugTrace_.Append(" = ");
  debugTrace_.Append(HTMLEscape(value));
  debugTrace_.Append(kCodeEnd);
}

}  // namespace zuv
