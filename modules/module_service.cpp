#include "modules/module_service.h"


#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashed_name.h"
#include "core/split_text.h"
#include "logging/log_file.h"
#include "modules/action_registry.h"
#include "modules/known_folders.h"
#include "modules/module_call_frame.h"
#include "modules/module_messages.h"
#include "modules/module_request.h"
#include "modules/zuv_module.h"
#include "server/data_folder.h"
#include "server/domain.h"
#include "server/region.h"
#include "server/server_folders.h"
#include "server/zuv_server.h"
#include "support/text_codecs.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

namespace {

// Modes as bits, for the table of allowed modes.
constexpr uint8_t kI = 1, kT = 2, kA = 4, kG = 8, kS = 16, kX = 32;
// The six bits together make 63. A new mode needs a bit here and a case in ModeBit, or the table
// below can never allow it.
constexpr uint8_t kAllModes = kI | kT | kA | kG | kS | kX;

// Turns a call's mode code into its bit. An unknown mode gives 0, which overlaps no entry of
// AllowedModes, so the table check refuses it for each known selector.
constexpr uint8_t ModeBit(uint32_t mode) {
  switch (mode) {
    case kMIni: return kI;
    case kMTag: return kT;
    case kMAct: return kA;
    case kMGPr: return kG;
    case kMSPr: return kS;
    case kMTrm: return kX;
    default: return 0;
  }
}

constexpr FourCharCode kScriptName = MemoryOrderCode("ScrN");
constexpr FourCharCode kHostHeader = MemoryOrderCode("VHst");
constexpr FourCharCode kCookieHeader = MemoryOrderCode("Cook");

// The modes each selector is allowed in; 0 for a selector nobody knows.
constexpr uint8_t AllowedModes(uint32_t selector) {
  // A selector needs an entry here as well as a case in ServiceCall::Run: without the entry
  // ModuleService answers kMUnF before Run is reached.
  switch (selector) {
    case ZUV_SEL_SET_NAME:
    case ZUV_SEL_SET_VERSION:
    case ZUV_SEL_SET_DESCRIPTION:
    case ZUV_SEL_SET_AUTHOR:
    case ZUV_SEL_SET_VERSION_TRACKER:
      return kI;
    case ZUV_SEL_REGISTER_TAG:
    case ZUV_SEL_REGISTER_ACTION:
      return kI | kT | kA;
    case ZUV_SEL_UNREGISTER_TAG:
    case ZUV_SEL_UNREGISTER_ACTION:
    case ZUV_SEL_MODULE_FOLDER:
    case ZUV_SEL_MODULE_PATH:
    case ZUV_SEL_SAFE_NAME:
    case ZUV_SEL_YIELD:
      // 'MTrm' is included, so a module can still take back its registrations while it terminates.
      return kAllModes;
    case ZUV_SEL_CGI_VARIABLE:
    case ZUV_SEL_VIRTUAL_HOST:
    case ZUV_SEL_VIRTUAL_ROOT_PATH:
    case ZUV_SEL_QUERY_COUNT:
    case ZUV_SEL_QUERY_AT_INDEX:
    case ZUV_SEL_QUERY_BY_NAME:
    case ZUV_SEL_FORM_COUNT:
    case ZUV_SEL_FORM_AT_INDEX:
    case ZUV_SEL_MAP_URL_PATH:
    case ZUV_SEL_RESOLVE_RELATIVE:
    case ZUV_SEL_DATA_FOLDER:
    case ZUV_SEL_LOG:
    case ZUV_SEL_CHECK_SERVER_LOGIN:
    case ZUV_SEL_CHECK_DOMAIN_LOGIN:
      return kT | kA;
    case ZUV_SEL_FORM_BY_NAME:
      // The one form selector that 'MSPr' may use: NamedArgument then reads the submitted
      // preference form instead of the request.
      return kT | kA | kS;
    case ZUV_SEL_ACTION_KEY:
      return kA;
    case ZUV_SEL_REQUEST_NUMBER:
    case ZUV_SEL_COOKIE:
    case ZUV_SEL_PAGE_PATH:
    case ZUV_SEL_PAGE_FOLDER:
    case ZUV_SEL_TAG_TEXT:
    case ZUV_SEL_TAG_BODY:
    case ZUV_SEL_PARAMETER_COUNT:
    case ZUV_SEL_PARAMETER_AT_INDEX:
    case ZUV_SEL_PARAMETER_BY_NAME:
    case ZUV_SEL_PAGE_VARIABLE_COUNT:
    case ZUV_SEL_PAGE_VARIABLE_AT_INDEX:
    case ZUV_SEL_GET_PAGE_VARIABLE:
    case ZUV_SEL_SET_PAGE_VARIABLE:
    case ZUV_SEL_SET_ERROR_INFO:
    case ZUV_SEL_ADD_RESPONSE_HEADER:
    case ZUV_SEL_SET_RESPONSE_STATUS:
    case ZUV_SEL_SET_REDIRECT:
      return kT;
    case ZUV_SEL_WRITE:
      // Each of these modes has its own destination for the bytes; see Write.
      return kT | kA | kG;
    case ZUV_SEL_DOMAIN_NAME:
    case ZUV_SEL_REGION_PATH:
    case ZUV_SEL_DEFAULT_LANGUAGE:
    case ZUV_SEL_GET_PREFERENCE:
    case ZUV_SEL_SET_PREFERENCE:
    case ZUV_SEL_REMOVE_PREFERENCE:
      return kT | kA | kG | kS;
    default:
      return 0;
  }
}

// The CGI names of 'MCGI' and the server variables they read.
struct CGIName {
  const char* name;
  FourCharCode selector;
};
// The module asks by the name on the left, and LookupServerVariable gets the code on the right:
// "SCRIPT_NAME" is looked up as ScrN. Run compares the names without regard to letter case.
constexpr CGIName kCGINames[] = {
    {"SERVER_SOFTWARE", MemoryOrderCode("SSft")}, {"SERVER_NAME", MemoryOrderCode("SNam")},
    {"GATEWAY_INTERFACE", MemoryOrderCode("Gtwy")}, {"SERVER_PROTOCOL", MemoryOrderCode("SPro")},
    {"SERVER_PORT", MemoryOrderCode("SPrt")},     {"REQUEST_METHOD", MemoryOrderCode("ReqM")},
    {"PATH_INFO", MemoryOrderCode("PInf")},       {"PATH_TRANSLATED", MemoryOrderCode("PTrn")},
    {"SCRIPT_NAME", MemoryOrderCode("ScrN")},     {"QUERY_STRING", MemoryOrderCode("QryS")},
    {"REMOTE_HOST", MemoryOrderCode("RmtH")},     {"REMOTE_ADDR", MemoryOrderCode("RmtA")},
    {"AUTH_TYPE", MemoryOrderCode("Auth")},       {"REMOTE_USER", MemoryOrderCode("RmtU")},
    {"REMOTE_IDENT", MemoryOrderCode("RmtI")},    {"CONTENT_TYPE", MemoryOrderCode("ConT")},
    {"CONTENT_LENGTH", MemoryOrderCode("ConL")},  {"HTTP_ACCEPT", MemoryOrderCode("HAcc")},
    {"HTTP_USER_AGENT", MemoryOrderCode("HUsA")}, {"HTTP_REFERER", MemoryOrderCode("HRfr")},
};

// Exact comparison whose time does not depend on where the texts differ.
bool EqualsInConstantTime(const ZUVString& a, const ZUVString& b) {
  uint32_t length = a.GetLength() > b.GetLength() ? a.GetLength() : b.GetLength();
  // Different lengths already make the result false: "ab" and "abc" start with 2 ^ 3 = 1, and the
  // loop can only add bits. Without this a text padded with zero bytes would equal the shorter
  // one.
  uint32_t difference = a.GetLength() ^ b.GetLength();
  const char* pa = a.GetCString();
  const char* pb = b.GetCString();
  for (uint32_t i = 0; i < length; ++i) {
    // Past its end a text counts as zero bytes, so the loop can run over the longer length without
    // reading outside either buffer.
    uint8_t ca = i < a.GetLength() ? uint8_t(pa[i]) : 0;
    uint8_t cb = i < b.GetLength() ? uint8_t(pb[i]) : 0;
    difference |= uint32_t(ca ^ cb);
  }
  return difference == 0;
}

bool CredentialsPass(const ZUVString& user, const ZUVString& password, const ZUVString& expectedUser,
                     const ZUVString& expectedPassword) {
  // As on the administration pages: without a password nobody logs in.
  if (expectedPassword.IsEmpty()) return false;
  // The user name is compared first and kept in a variable, so that the password comparison runs
  // even when the name is wrong. Joining the two calls with && in the other order would let the
  // time tell whether the name was right.
  const bool userMatches = EqualsInConstantTime(user, expectedUser);
  return EqualsInConstantTime(password, expectedPassword) && userMatches;
}

// Headers that frame the response on the wire. The server writes the
// framing of a page itself; one set beside it would let a proxy split the
// response differently from the client.
constexpr const char* kFramingHeaders[] = {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive",
                                           "Upgrade",        "TE",                "Trailer"};

// The field name a header line would carry: up to a colon, without the
// white space around it, so that "TE:" or " Upgrade" are caught as well.
bool IsFramingHeader(const ZUVString& name) {
  ZUVString field = name;
  uint32_t colon = 0;
  // Cutting comes before trimming, so white space in front of the colon goes as well: "TE : x"
  // becomes "TE " and then "TE".
  if (field.Find(":", &colon)) field = field.Substring(0, colon);
  field.Trim(kWhitespace);
  for (const char* framing : kFramingHeaders) {
    if (field.EqualsIgnoreCase(framing)) return true;
  }
  return false;
}

// Either character alone counts as a line break, not just the pair of them.
bool HasLineBreak(const ZUVString& text) {
  uint32_t at = 0;
  return text.Find("\r", &at) || text.Find("\n", &at);
}

// A text from a module fit for a log line: printable ASCII, cut short.
ZUVString LoggableText(const ZUVString& text) {
  // A name of 70 characters gives its first 64 and "...", 67 in all; one of exactly 64 is shown
  // whole.
  constexpr uint32_t kMaxLength = 64;
  ZUVString out;
  const uint32_t length = text.GetLength() < kMaxLength ? text.GetLength() : kMaxLength;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text.GetChar(i);
    // The double quote is replaced too, because the log message puts the text between quotes. Each
    // byte of a character outside ASCII becomes one question mark.
    out.Append(c >= 0x20 && c < 0x7F && c != '"' ? c : '?');
  }
  if (text.GetLength() > length) out.Append("...");
  return out;
}

// The pieces of text between its "/"s, empty ones included, into *pieces.
void PiecesAtSlash(std::string_view text, std::vector<std::string_view>* pieces) {
  pieces->clear();
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) break;
    pieces->push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  pieces->push_back(text.substr(start));
}

// What ResolvePageRelativePath works in: kept by each thread, so that a page
// with many includes does not allocate for each; room beyond kKeptRoom
// bytes (or pieces) is not kept.
struct PathScratch {
  static constexpr size_t kKeptRoom = 4096;
  std::vector<std::string_view> pieces, script, parts;
  std::vector<size_t> starts;
  std::string joined, url;

  // Out of line: the reference it answers is then an ordinary pointer,
  // which the compiler does not trade for new look-ups of the thread's
  // storage (a call each in a library loaded at run time).
  [[gnu::noinline]] static PathScratch& OfThread() {
    thread_local PathScratch scratch;
    return scratch;
  }
  void Trim() {
    if (joined.capacity() > kKeptRoom) joined = std::string();
    if (url.capacity() > kKeptRoom) url = std::string();
    for (auto* list : {&pieces, &script, &parts}) {
      if (list->capacity() > kKeptRoom) *list = std::vector<std::string_view>();
    }
    if (starts.capacity() > kKeptRoom) starts = std::vector<size_t>();
  }
};

// One service call: the arguments and what the call record leads to.
class ServiceCall {
 public:
  // Copies the argument words and finds the frame of the running call through its record. The
  // pointers among the words are not looked at here; each operation tests those it needs with
  // Present.
  ServiceCall(ZUVCallRecord* call, uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6,
              uintptr_t a7)
      : call_(call), frame_(ModuleCallFrame::FromRecord(call)), a3_(a3), a4_(a4), a5_(a5), a6_(a6), a7_(a7) {}

  // REQUIRES: the selector is allowed in the call's mode. Run does not check this again;
  // ModuleService does it beforehand.
  ResultCode Run(uint32_t selector);
  // The questions a tag asks most, answered without the tables of Run.
  static bool IsFrequentInTag(uint32_t selector) {
    return selector == ZUV_SEL_PARAMETER_BY_NAME || selector == ZUV_SEL_QUERY_BY_NAME || selector == ZUV_SEL_WRITE;
  }
  // REQUIRES: IsFrequentInTag(selector), the call's mode is 'MTag'.
  ResultCode RunFrequentInTag(uint32_t selector) {
    // Only two operations serve the three selectors: both by-name questions go to NamedArgument,
    // which tells them apart itself.
    return selector == ZUV_SEL_WRITE ? Write() : NamedArgument(selector);
  }

 private:
  static bool Present(uintptr_t a) { return a != 0; }
  static ZUVString Text(uintptr_t a) { return ZUVString(reinterpret_cast<const char*>(a)); }
  static char* Buffer(uintptr_t a) { return reinterpret_cast<char*>(a); }
  static uint32_t* Size(uintptr_t a) { return reinterpret_cast<uint32_t*>(a); }
  static ResultCode Out(const ZUVString& text, uintptr_t buffer, uintptr_t size) {
    return ReturnText(text, Buffer(buffer), Size(size));
  }
  static ResultCode Out(TextPiece bytes, uintptr_t buffer, uintptr_t size) {
    return ReturnBytes(bytes, Buffer(buffer), Size(size));
  }
  // The NUL-terminated text at a, without copying it.
  static TextPiece Piece(uintptr_t a) { return TextPiece(reinterpret_cast<const char*>(a)); }
  // REQUIRES: Present(out). A number has a fixed size, so unlike a text it needs no size exchange.
  static ResultCode Number(uint32_t value, uintptr_t out) {
    *Size(out) = value;
    return kSuccess;
  }

  uint32_t Mode() const { return call_->mode; }
  ZUVModule* Module() const { return frame_->GetModule(); }
  ZUVServer& Server() const { return *Module()->GetServer(); }
  // Can be null, as can Tag, GetDomain and GetRegion, depending on the call. An operation that
  // uses one of them tests it first, most often answering kMUnk, and a new operation must do the
  // same.
  ModuleRequest* Request() const { return frame_->request; }
  ZUVTagCall* Tag() const { return frame_->GetTagCall(); }
  Domain* GetDomain() const { return frame_->GetDomain(); }
  Region* GetRegion() const { return frame_->GetRegion(); }

  ResultCode Identity(uint32_t selector);
  ResultCode RegisterAction();
  ResultCode UnregisterAction();
  ResultCode IndexedPair(uint32_t selector);
  ResultCode NamedArgument(uint32_t selector);
  ResultCode Cookie();
  ResultCode ResolveRelative();
  ResultCode DataFolder();
  ResultCode AddResponseHeader();
  ResultCode SetStatus();
  ResultCode Write();
  ResultCode Log();
  ResultCode PrivatePreference(uint32_t selector);
  ResultCode CheckLogin(uint32_t selector);

  ZUVCallRecord* call_;
  // Leads to the module, request, tag call, domain and region of this call, and collects result
  // text that has no page to go to.
  ModuleCallFrame* frame_;
  // Raw words as the module passed them; whether one is a text, a buffer, a size or a number
  // depends on the selector.
  uintptr_t a3_, a4_, a5_, a6_, a7_;
};

ResultCode ServiceCall::Run(uint32_t selector) {
  switch (selector) {
    // --- identity and registration ---
    case ZUV_SEL_SET_NAME:
    case ZUV_SEL_SET_VERSION:
    case ZUV_SEL_SET_DESCRIPTION:
    case ZUV_SEL_SET_AUTHOR:
    case ZUV_SEL_SET_VERSION_TRACKER:
      return Identity(selector);
    case ZUV_SEL_REGISTER_TAG:
      if (!Present(a3_) || !Present(a4_) || !Present(a7_)) return kMIPt;
      // The options are read through a7. The word at a4 must be present, but its value is not
      // used, since the name ends at its NUL.
      Module()->RegisterTag(Text(a3_), *Size(a7_));
      return kSuccess;
    case ZUV_SEL_UNREGISTER_TAG:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      Module()->UnregisterTag(Text(a3_));
      return kSuccess;
    case ZUV_SEL_REGISTER_ACTION:
      return RegisterAction();
    case ZUV_SEL_UNREGISTER_ACTION:
      return UnregisterAction();

    // --- request data ---
    case ZUV_SEL_CGI_VARIABLE: {
      if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      ZUVString name = Text(a3_);
      ZUVString value;  // a name outside the table reads as the empty text
      for (const CGIName& entry : kCGINames) {
        if (name.EqualsIgnoreCase(entry.name)) {
          value = Request()->LookupServerVariable(entry.selector);
          break;
        }
      }
      return Out(value, a5_, a6_);
    }
    case ZUV_SEL_VIRTUAL_HOST:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      return Out(Request()->LookupHeader(kHostHeader), a3_, a4_);
    case ZUV_SEL_VIRTUAL_ROOT_PATH: {
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      ZUVString path = Request()->MapPath("/");
      // MapPath may or may not end its answer with a slash; the module gets one in both cases.
      if (!path.EndsWith("/")) path.Append('/');
      return Out(path, a3_, a4_);
    }
    case ZUV_SEL_REQUEST_NUMBER:
      if (!Present(a7_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      return Number(Request()->GetRequestNumber(), a7_);
    case ZUV_SEL_ACTION_KEY:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      // The same server variable and key function as in ModuleManager::DispatchAction, so the
      // module sees the very key by which it was found.
      return Out(ActionKeyOfPath(Request()->LookupServerVariable(kScriptName)), a3_, a4_);
    case ZUV_SEL_QUERY_COUNT:
      if (!Present(a7_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      return Number(Request()->GetQueryCount(), a7_);
    case ZUV_SEL_FORM_COUNT:
      if (!Present(a7_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      return Number(Request()->GetFormCount(), a7_);
    case ZUV_SEL_QUERY_AT_INDEX:
    case ZUV_SEL_FORM_AT_INDEX:
    case ZUV_SEL_PARAMETER_AT_INDEX:
    case ZUV_SEL_PAGE_VARIABLE_AT_INDEX:
      return IndexedPair(selector);
    case ZUV_SEL_QUERY_BY_NAME:
    case ZUV_SEL_FORM_BY_NAME:
    case ZUV_SEL_PARAMETER_BY_NAME:
    case ZUV_SEL_GET_PAGE_VARIABLE:
      return NamedArgument(selector);
    case ZUV_SEL_COOKIE:
      return Cookie();
    case ZUV_SEL_MAP_URL_PATH: {
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      // a3 is both the URL path going in and the buffer for the physical path coming out. The
      // input is used up before ReturnBytes writes over it; on kMBtS it is left as it was.
      return Out(Request()->MapPath(Text(a3_)), a3_, a4_);
    }
    case ZUV_SEL_RESOLVE_RELATIVE:
      return ResolveRelative();
    case ZUV_SEL_PAGE_PATH:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      return Out(Request()->GetPagePath(), a3_, a4_);
    case ZUV_SEL_PAGE_FOLDER: {
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      ZUVString path = Request()->GetPagePath();
      // Walks back to just behind the last slash and keeps that slash: "/w/a/p.html" stops at 5
      // and gives "/w/a/". A path without any slash, the empty one included, gives the empty text.
      uint32_t end = path.GetLength();
      while (end > 0 && path.GetChar(end - 1) != '/') --end;
      return Out(path.Substring(0, end), a3_, a4_);
    }
    case ZUV_SEL_DATA_FOLDER:
      return DataFolder();

    // --- tag services ---
    case ZUV_SEL_TAG_TEXT:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Tag() == nullptr) return kMUnk;
      return Out(Tag()->GetFullPiece(), a3_, a4_);
    case ZUV_SEL_TAG_BODY:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Tag() == nullptr) return kMUnk;
      return Out(Tag()->GetBodyPiece(), a3_, a4_);
    case ZUV_SEL_PARAMETER_COUNT:
      if (!Present(a7_)) return kMIPt;
      if (Tag() == nullptr) return kMUnk;
      return Number(Tag()->GetAttributeCount(), a7_);
    case ZUV_SEL_PAGE_VARIABLE_COUNT:
      if (!Present(a7_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      // Kept to 16 bits, the width in which IndexedPair reads the index of a page variable.
      return Number(Request()->GetPageVariableCount() & 0xFFFFu, a7_);
    case ZUV_SEL_SET_PAGE_VARIABLE:
      if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      // A variable that the request refuses to set is reported as kMOpF, apart from kMUnk for a
      // call without a request.
      return Request()->SetPageVariable(HashedName(Text(a3_), true), Text(a5_)) ? kSuccess : kMOpF;
    case ZUV_SEL_SET_ERROR_INFO:
      if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
      if (Tag() == nullptr) return kMUnk;
      Tag()->SetErrorInformation(Text(a3_), Text(a5_));
      return kSuccess;
    case ZUV_SEL_ADD_RESPONSE_HEADER:
      return AddResponseHeader();
    case ZUV_SEL_SET_RESPONSE_STATUS:
      return SetStatus();
    case ZUV_SEL_SET_REDIRECT:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      if (Request() == nullptr) return kMUnk;
      Request()->SetRedirectURL(Text(a3_));
      return kSuccess;

    // --- output and logging ---
    case ZUV_SEL_WRITE:
      return Write();
    case ZUV_SEL_LOG:
      return Log();

    // --- preferences and the place ---
    case ZUV_SEL_DOMAIN_NAME:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      // A call without a domain is no error here: the module gets an empty text and success. The
      // region path below works the same way.
      return Out(GetDomain() != nullptr ? GetDomain()->GetName() : ZUVString(), a3_, a4_);
    case ZUV_SEL_REGION_PATH:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      return Out(GetRegion() != nullptr ? GetRegion()->GetPath() : ZUVString(), a3_, a4_);
    case ZUV_SEL_DEFAULT_LANGUAGE:
      if (!Present(a7_)) return kMIPt;
      // Outside a region the server-wide default code stands in, so this selector succeeds
      // whenever a7 is present.
      return Number(GetRegion() != nullptr ? GetRegion()->GetDefaultLanguage() : kDefaultLanguageCode, a7_);
    case ZUV_SEL_GET_PREFERENCE:
    case ZUV_SEL_SET_PREFERENCE:
    case ZUV_SEL_REMOVE_PREFERENCE:
      return PrivatePreference(selector);
    case ZUV_SEL_CHECK_SERVER_LOGIN:
    case ZUV_SEL_CHECK_DOMAIN_LOGIN:
      return CheckLogin(selector);

    // --- miscellaneous ---
    case ZUV_SEL_MODULE_FOLDER:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      return Out(Module()->GetFile().GetParent(1).GetPath(), a3_, a4_);
    case ZUV_SEL_MODULE_PATH:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      return Out(Module()->GetFile().GetPath(), a3_, a4_);
    case ZUV_SEL_SAFE_NAME:
      if (!Present(a3_) || !Present(a4_)) return kMIPt;
      // Read from and written back to the same buffer. Encoding can make the text longer than it
      // was, so a buffer that just held the input may get kMBtS.
      return Out(SafeName(Text(a3_)), a3_, a4_);
    case ZUV_SEL_YIELD:
      Server().Yield();
      return kSuccess;
    default:
      // Reached only when AllowedModes lists a selector that has no case above.
      return kMUnF;
  }
}

ResultCode ServiceCall::Identity(uint32_t selector) {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  ZUVString text = Text(a3_);
  switch (selector) {
    case ZUV_SEL_SET_NAME: Module()->SetName(text); break;
    case ZUV_SEL_SET_VERSION: Module()->SetVersion(text); break;
    case ZUV_SEL_SET_DESCRIPTION: Module()->SetDescription(text); break;
    case ZUV_SEL_SET_AUTHOR: Module()->SetAuthor(text); break;
    // Run sends five selectors here, and this is the fifth, the version tracker. A further one
    // added to that list needs its own case, or it would land here.
    default: Module()->SetVersionTracker(text); break;
  }
  return kSuccess;
}

ResultCode ServiceCall::RegisterAction() {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  ZUVString name = Text(a3_);
  // An empty name asks for the default made of the module's name and version. UnregisterAction
  // uses the same rule, so an empty name there finds this action as long as neither has changed in
  // between.
  if (name.IsEmpty()) name = DefaultActionName(*Module());
  ZUVString key = Module()->RegisterAction(name);
  uint32_t* size = Size(a4_);
  // The size is tested here rather than left to ReturnText, because a failure must also undo the
  // registration. A key of four characters needs 5 bytes: with a size of 4 the action is
  // unregistered, the size becomes 5 and the answer is kMBtS.
  if (key.GetLength() + 1 <= *size) return ReturnText(key, Buffer(a3_), size);
  // It cannot be handed back: the module retries with a larger buffer.
  Module()->UnregisterAction(name);
  *size = key.GetLength() + 1;
  return kMBtS;
}

ResultCode ServiceCall::UnregisterAction() {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  ZUVString name = Text(a3_);
  // Must stay the same default as in RegisterAction, or an action registered with an empty name
  // could not be removed with one.
  if (name.IsEmpty()) name = DefaultActionName(*Module());
  Module()->UnregisterAction(name);
  return kSuccess;
}

// Gives the name and value at an index of one of four lists. The index comes through a7, the name
// goes to a3/a4 and the value to a5/a6. An index past the end answers kMNtF and leaves buffers and
// sizes alone.
ResultCode ServiceCall::IndexedPair(uint32_t selector) {
  if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_) || !Present(a7_)) return kMIPt;
  ZUVString name, value;
  bool found = false;
  if (selector == ZUV_SEL_PARAMETER_AT_INDEX) {
    if (Tag() == nullptr) return kMUnk;
    found = Tag()->GetAttribute(*Size(a7_), &name, &value);
  } else {
    if (Request() == nullptr) return kMUnk;
    if (selector == ZUV_SEL_QUERY_AT_INDEX) {
      found = Request()->GetQueryVariable(*Size(a7_), &name, &value);
    } else if (selector == ZUV_SEL_FORM_AT_INDEX) {
      found = Request()->GetFormVariable(*Size(a7_), &name, &value);
    } else {
      // Page variables alone take a 16-bit index; the other lists read 32 bits through the same
      // pointer. Reading 32 here would pick up two bytes the module may not own.
      uint16_t index = *reinterpret_cast<const uint16_t*>(a7_);
      found = Request()->GetPageVariable(index, &name, &value);
    }
  }
  if (!found) return kMNtF;
  // Both texts go back together, so a module with one buffer too small learns both sizes in a
  // single retry.
  return ReturnTexts(name, Buffer(a3_), Size(a4_), value, Buffer(a5_), Size(a6_));
}

// Looks up one value by name in the tag's parameters, the query, the form or the page variables.
// It also runs directly from RunFrequentInTag, without Run before it, so it has to make all its
// own checks.
ResultCode ServiceCall::NamedArgument(uint32_t selector) {
  // A page variable has no occurrence number; in 'MSPr' the form is the
  // submitted preference form and only its first match counts.
  bool readsOccurrence = selector != ZUV_SEL_GET_PAGE_VARIABLE &&
                         !(selector == ZUV_SEL_FORM_BY_NAME && Mode() == kMSPr);
  if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
  // a7 is demanded only where it is read; a module asking for a page variable may pass null.
  if (readsOccurrence && !Present(a7_)) return kMIPt;
  // The common selectors read the name in place and copy the value once,
  // into the module's buffer: nothing is allocated.
  const TextPiece name = Piece(a3_);
  // Counted from 0: with a value of 1 the second entry of that name is returned.
  uint32_t occurrence = readsOccurrence ? *Size(a7_) : 0;
  ZUVString value;
  bool found = false;
  if (selector == ZUV_SEL_PARAMETER_BY_NAME) {
    if (Tag() == nullptr) return kMUnk;
    TextPiece bytes;
    // The bytes belong to the tag call and are copied once, by Out. A parameter that is present
    // but empty succeeds with an empty text, unlike a missing one.
    if (!Tag()->FindAttributeValue(name, occurrence, &bytes)) return kMNtF;
    return Out(bytes, a5_, a6_);
  } else if (selector == ZUV_SEL_FORM_BY_NAME && Mode() == kMSPr) {
    const ModuleFormData* form = frame_->GetFormData();
    // In 'MSPr' the frame's form data is used and Request is never touched, so this works without
    // a request. No form at all counts as not found.
    found = form != nullptr && form->FindFormValue(name, 0, &value);
  } else {
    if (Request() == nullptr) return kMUnk;
    // The query and form arguments are read in place where the request
    // offers them so: no copy of the value's text.
    const ZUVString* view = nullptr;
    if (selector == ZUV_SEL_QUERY_BY_NAME) {
      // Two answers come back here. True means the list was searched, and a null view then says
      // there is no such entry; false means the request offers no views, and the copying search
      // below has to decide.
      if (Request()->ViewQueryValue(name, occurrence, &view)) return view != nullptr ? Out(*view, a5_, a6_) : kMNtF;
      found = Request()->FindQueryValue(name, occurrence, &value);
    } else if (selector == ZUV_SEL_FORM_BY_NAME) {
      if (Request()->ViewFormValue(name, occurrence, &view)) return view != nullptr ? Out(*view, a5_, a6_) : kMNtF;
      found = Request()->FindFormValue(name, occurrence, &value);
    } else {
      // The only lookup here that builds a HashedName, because FindPageVariable takes nothing
      // else.
      found = Request()->FindPageVariable(HashedName(ZUVString(name), true), &value);
    }
  }
  if (!found) return kMNtF;
  return Out(value, a5_, a6_);
}

// Finds a cookie in the request's cookie header. A missing cookie gives an empty text and success,
// so the module cannot tell it from an empty one.
ResultCode ServiceCall::Cookie() {
  if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
  if (Request() == nullptr) return kMUnk;
  ZUVString prefix = Text(a3_);
  // The equals sign belongs to the prefix, so that asking for "id" does not match "idx=5".
  prefix.Append('=');
  ZUVString header = Request()->LookupHeader(kCookieHeader);
  std::vector<ZUVString> pieces;
  uint32_t start = 0, at = 0;
  while (header.Find("; ", &at, start)) {
    pieces.push_back(header.Substring(start, at - start));
    start = at + 2;
  }
  // What follows the last separator is a piece too; with a single cookie, or an empty header, it
  // is the only one.
  pieces.push_back(header.Substring(start));
  ZUVString value;
  // Searched from the back, so the last of several equal names wins: in "a=1; b=2; a=3" the cookie
  // "a" reads as "3". Any further equals signs stay in the value, because only the prefix is cut
  // off.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (it->StartsWith(prefix)) {
      value = it->Substring(prefix.GetLength());
      break;
    }
  }
  return Out(value, a5_, a6_);
}

ResultCode ServiceCall::ResolveRelative() {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  if (Request() == nullptr || GetRegion() == nullptr) return kMUnk;
  Server().Yield();
  ZUVString regionPath = GetRegion()->GetPath();
  ZUVString urlPath;
  bool resolved = ResolvePageRelativePath(Text(a3_), Request()->LookupServerVariable(kScriptName), &urlPath);
  ZUVString physical;
  bool allowed = resolved && urlPath.StartsWith(regionPath, true);
  if (allowed) {
    physical = Request()->MapPath(urlPath);
    while (physical.GetLength() > 1 && physical.EndsWith("/")) physical.RemoveLast(1);
    // A symbolic link must not lead out of the region's folder either. The
    // root region's folder is the web root: a host that confines what it
    // maps has looked already.
    if (regionPath == "/" && Server().HostConfinesMappedPaths()) {
      allowed = !physical.IsEmpty();
    } else {
      KnownFolders& known = KnownFolders::Of(*Request());
      const ZUVString& regionFolder = known.RegionFolder(regionPath, Request());
      allowed = !physical.IsEmpty() && !regionFolder.IsEmpty() && known.StaysInside(physical, regionFolder);
    }
  }
  if (!allowed) {
    if (Mode() == kMTag && Tag() != nullptr) {
      ZUVString explanation("The file \"");
      // The path may come from the client: the error page shows it as text.
      explanation += HTMLEscape(resolved ? urlPath : Text(a3_));
      explanation += "\" cannot be found or you are not authorized to access it.";
      Tag()->SetErrorInformation(explanation, "Make sure the file exists and that you are authorized to access it.");
    }
    return kMNAu;
  }
  return Out(physical, a3_, a4_);
}

// The text at a3 names the folder wanted and is replaced by its full path. The place below the
// server's data folder depends on domain and region, so both are needed and a call lacking either
// gets kMUnk.
ResultCode ServiceCall::DataFolder() {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  if (GetDomain() == nullptr || GetRegion() == nullptr) return kMUnk;
  ZUVString dataPath = Server().GetFolder(kDataFolder, true).GetPath();
  ZUVString folder = GetDataFolder(dataPath, GetDomain()->GetName(), GetRegion()->GetPath(),
                                   kDataFolderCustom, Text(a3_));
  return Out(folder, a3_, a4_);
}

ResultCode ServiceCall::AddResponseHeader() {
  if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
  if (Request() == nullptr) return kMUnk;
  ZUVString name = Text(a3_);
  // Nothing to set, which counts as success and not as a wrong parameter.
  if (name.IsEmpty()) return kSuccess;
  const ZUVString value = Text(a5_);
  // A line end after the value is trimmed by the response; one inside
  // would start a header of its own.
  ZUVString trimmedValue = value;
  trimmedValue.TrimTrailing();
  // Kept apart from the line break test because it also chooses the wording of the log message; a
  // framing name that has a line break as well is reported as framing.
  const bool framing = IsFramingHeader(name);
  if (framing || HasLineBreak(name) || HasLineBreak(trimmedValue)) {
    ZUVString message("The module \"");
    message += kModuleNamePlaceholder;
    message += "\" tried to set the response header \"";
    message += LoggableText(name);
    message += framing ? "\", which only the server sets; the header was refused. ("
                       : "\" with a line break in it; the header was refused. (";
    message += Request()->GetPagePath();
    message += ")";
    ReplacePlaceholder(&message, kModuleNamePlaceholder,
                       Module()->GetName().IsEmpty() ? Module()->GetFileName() : Module()->GetName());
    Server().GetEventLog().LogError(message);
    return kMIPV;
  }
  // The value goes on as the module gave it; the trimmed copy served the test only.
  Request()->AddResponseHeader(name, value);
  return kSuccess;
}

ResultCode ServiceCall::SetStatus() {
  if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
  if (Request() == nullptr) return kMUnk;
  HashedName status(Text(a3_), true);
  static const uint32_t kCodes[] = {200, 302, 401, 404};
  for (uint32_t code : kCodes) {
    // The module passes the status as text, so "404" sets 404 with the reason from a5. Something
    // like "500" matches none of the four codes and still ends in kSuccess.
    if (status == HashedName(ZUVString::FromUnsigned(code), true)) {
      Request()->SetResponseStatus(code, Text(a5_));
      break;
    }
  }
  // Any other status text leaves the status as it is.
  return kSuccess;
}

// Sends bytes to where the mode wants them: to the client for an action, into the page for a tag
// with an output, and otherwise into the frame's result text, as for 'MGPr'.
ResultCode ServiceCall::Write() {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  // Here the size at a4 is an input, the number of bytes, and is not changed. The bytes need no
  // NUL at the end and may contain some.
  uint32_t count = *Size(a4_);
  TextPiece bytes(reinterpret_cast<const char*>(a3_), count);
  if (Mode() == kMAct) {
    if (Request() == nullptr) return kMUnk;
    // The only write that can fail after the checks: it goes out at once, and kMUnk tells the
    // module that the client was not reached.
    return Request()->WriteToClient(ZUVString(bytes)) ? kSuccess : kMUnk;
  }
  if (Mode() == kMTag && Tag() != nullptr && Tag()->GetOutput() != nullptr) {
    Tag()->GetOutput()->Append(bytes);  // straight into the page
  } else {
    frame_->resultText.Append(bytes);
  }
  return kSuccess;
}

ResultCode ServiceCall::Log() {
  if (!Present(a3_) || !Present(a4_) || !Present(a7_)) return kMIPt;
  ZUVString text = Text(a3_);
  // In a tag the page's path is added, so the log shows which page the message came from.
  if (Mode() == kMTag && Request() != nullptr) {
    text += " (";
    text += Request()->GetPagePath();
    text += ")";
  }
  uint32_t level;
  switch (*Size(a7_)) {
    case ZUV_LOG_ERROR: level = kLogError; break;
    case ZUV_LOG_FAILURE: level = kLogFailure; break;
    case ZUV_LOG_WARNING: level = kLogWarning; break;
    // A level the module made up, or any other number, is logged as a note rather than refused.
    default: level = kLogNote; break;
  }
  Server().GetEventLog().Write(level, text);
  return kSuccess;
}

// Reads, sets or removes one of the module's own settings in the current region. The settings are
// found by the library's file name, so a renamed library starts with another set.
ResultCode ServiceCall::PrivatePreference(uint32_t selector) {
  if (!Present(a3_) || !Present(a4_)) return kMIPt;
  // Removing needs just the key, so a5 and a6 may be null for it.
  if (selector != ZUV_SEL_REMOVE_PREFERENCE && (!Present(a5_) || !Present(a6_))) return kMIPt;
  // Without a region nothing is stored: reading and removing find nothing, while setting has
  // nowhere to write and fails.
  if (GetRegion() == nullptr) return selector == ZUV_SEL_SET_PREFERENCE ? kMUnk : kMNtF;
  PreferenceElementPtr preferences = GetRegion()->GetPrivatePreferences(Module()->GetFileName());
  if (preferences == nullptr) return kMUnk;
  ZUVString key = Text(a3_);
  if (selector == ZUV_SEL_GET_PREFERENCE) {
    ZUVString value;
    if (!preferences->GetTextIfPresent(key, &value)) return kMNtF;
    return Out(value, a5_, a6_);
  }
  if (selector == ZUV_SEL_SET_PREFERENCE) {
    preferences->SetValue(key, Text(a5_));
    return kSuccess;
  }
  // Looked up first so that a key that is not there answers kMNtF, while kMUnk is left for a
  // removal that failed.
  PreferenceValuePtr value = preferences->FindValue(key);
  if (value == nullptr) return kMNtF;
  return preferences->RemoveValue(value) ? kSuccess : kMUnk;
}

// Compares a user name at a3 and a password at a5 with those of the server or of the call's
// domain. Nothing is written back; kSuccess or kMNAu is the whole answer.
ResultCode ServiceCall::CheckLogin(uint32_t selector) {
  if (!Present(a3_) || !Present(a4_) || !Present(a5_) || !Present(a6_)) return kMIPt;
  ZUVString expectedUser, expectedPassword;
  if (selector == ZUV_SEL_CHECK_SERVER_LOGIN) {
    PreferencesRoot& root = Server().GetPreferencesRoot();
    expectedUser = root.GetAdminUsername();
    expectedPassword = root.GetAdminPassword();
  } else {
    // Without a domain there is nothing to log in to, so the answer is a refusal and not kMUnk.
    if (GetDomain() == nullptr) return kMNAu;
    expectedUser = GetDomain()->GetDomainUsername();
    expectedPassword = GetDomain()->GetDomainPassword();
  }
  return CredentialsPass(Text(a3_), Text(a5_), expectedUser, expectedPassword) ? kSuccess : kMNAu;
}

}  // namespace

ResultCode ReturnText(const ZUVString& text, char* buffer, uint32_t* size) {
  return ReturnBytes(text, buffer, size);
}

// The size means two things. Going in it is the room in the buffer, NUL included; coming out it is
// the length without the NUL on success, but the room needed with it on kMBtS. For "abc", a size
// of 3 becomes 4 with kMBtS, and a size of 4 becomes 3 with kSuccess. A module reusing the
// variable must set it again before the next call.
ResultCode ReturnBytes(TextPiece bytes, char* buffer, uint32_t* size) {
  uint32_t needed = bytes.size() + 1;
  // Nothing has been written yet at this point, so a buffer that also holds the input is still
  // intact for the retry.
  if (needed > *size) {
    *size = needed;
    return kMBtS;
  }
  // An empty piece may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (bytes.size() != 0) std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  *size = bytes.size();
  return kSuccess;
}

ResultCode ReturnTexts(const ZUVString& first, char* firstBuffer, uint32_t* firstSize,
                       const ZUVString& second, char* secondBuffer, uint32_t* secondSize) {
  // Both sizes are tested before either text is copied, so the module never gets one without the
  // other. When one is too small both are set to what is needed, also the one that would have
  // fitted.
  if (first.GetLength() + 1 > *firstSize || second.GetLength() + 1 > *secondSize) {
    *firstSize = first.GetLength() + 1;
    *secondSize = second.GetLength() + 1;
    return kMBtS;
  }
  // Cannot fail any more after the test above, so the result is not looked at.
  ReturnText(first, firstBuffer, firstSize);
  ReturnText(second, secondBuffer, secondSize);
  return kSuccess;
}

// Makes a name from any text: white space is dropped, commas and periods become underscores, then
// the rest is put in upper case and URL-encoded. "Dr. No, Inc" is "DR_NO_INC" before the encoding.
ZUVString SafeName(const ZUVString& text) {
  ZUVString safe;
  safe.Reserve(text.GetLength());
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    char c = text.GetChar(i);
    if (c == '\t' || c == '\r' || c == '\n' || c == ' ') continue;
    safe.Append(c == ',' || c == '.' ? '_' : c);
  }
  safe.ToUpper();
  URLEncode(&safe, false);
  return safe;
}

// Joins the module's name and the first word of its version: "Web Shop" with "2.1 beta" gives
// "WEBSHOP2.1" before the encoding. An empty name or version simply adds nothing.
ZUVString DefaultActionName(const ZUVModule& module) {
  ZUVString name = module.GetName();
  ZUVString version = module.GetVersion();
  uint32_t space = 0;
  // Must happen before the two are joined, or a space in the name would cut the version off.
  if (version.Find(" ", &space)) version = version.Substring(0, space);
  name += version;
  name.ToUpper();
  name.ReplaceAll(" ", "");
  URLEncode(&name, false);
  return name;
}

bool ResolvePageRelativePath(const ZUVString& relativePath, const ZUVString& scriptName,
                             ZUVString* urlPath) {
  const std::string_view relative = relativePath.View();
  PathScratch& scratch = PathScratch::OfThread();
  std::string& joined = scratch.joined;
  joined.clear();
  if (relative.starts_with('/')) {
    joined = relative;
  } else {
    // The page's folder (the script's pieces but the first, empty one and
    // the page's name), one folder less for each leading "..".
    std::vector<std::string_view>& pieces = scratch.pieces;
    std::vector<std::string_view>& script = scratch.script;
    PiecesAtSlash(relative, &pieces);
    PiecesAtSlash(scriptName.View(), &script);
    int64_t m = int64_t(script.size()) - 1;
    size_t next = 0;
    while (next < pieces.size() && pieces[next] == "..") {
      ++next;
      --m;
    }
    joined.reserve(scriptName.GetLength() + relative.size() + 1);
    for (int64_t i = 1; i <= m - 1 && i < int64_t(script.size()); ++i) {
      joined += '/';
      joined += script[size_t(i)];
    }
    for (; next < pieces.size(); ++next) {
      joined += '/';
      joined += pieces[next];
    }
  }
  // Resolve what "." and ".." pieces are left; the leading empty piece is
  // the root and cannot be climbed above.
  std::string& url = scratch.url;
  url.clear();
  url.reserve(joined.size() + 1);
  std::vector<size_t>& starts = scratch.starts;  // where each kept piece's "/" is in url
  starts.clear();
  std::vector<std::string_view>& parts = scratch.parts;
  PiecesAtSlash(joined, &parts);
  bool resolved = true;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (parts[i] == "..") {
      if (starts.empty()) {
        resolved = false;
        break;
      }
      url.resize(starts.back());
      starts.pop_back();
      continue;
    }
    starts.push_back(url.size());
    url += '/';
    url += parts[i];
  }
  if (resolved) {
    if (url.empty()) url = "/";
    urlPath->Assign(TextPiece(url.data(), uint32_t(url.size())));
  }
  scratch.Trim();
  return resolved;
}

// Both paths go through the same resolving before they are compared; with just one resolved, a
// folder reached by another name would seem to be outside.
bool StaysInsideFolder(const ZUVString& physicalPath, const ZUVString& rootPath) {
  return ResolvedPathInside(ResolveExistingPath(physicalPath.ToStdString()),
                            ResolveExistingPath(rootPath.ToStdString()));
}

// The frequent questions of a tag are all allowed in 'MTag'.
static_assert((AllowedModes(ZUV_SEL_PARAMETER_BY_NAME) & ModeBit(kMTag)) != 0 &&
              (AllowedModes(ZUV_SEL_QUERY_BY_NAME) & ModeBit(kMTag)) != 0 &&
              (AllowedModes(ZUV_SEL_WRITE) & ModeBit(kMTag)) != 0);

ZUVResultCode ModuleService(ZUVCallRecord* call, uint32_t selector, uintptr_t a3, uintptr_t a4,
                            uintptr_t a5, uintptr_t a6, uintptr_t a7) {
  if (call == nullptr) return kMIPt;
  try {
    // The short way leaves out the table of modes, which the assertion above makes sound for these
    // three selectors. They still check their own pointers.
    if (call->mode == kMTag && ServiceCall::IsFrequentInTag(selector)) {
      return ServiceCall(call, a3, a4, a5, a6, a7).RunFrequentInTag(selector);
    }
    uint8_t allowed = AllowedModes(selector);
    if (allowed == 0) return kMUnF;
    // An unknown selector has been answered already, so the mode's own code tells the module that
    // the selector exists but not for this kind of call.
    if ((allowed & ModeBit(call->mode)) == 0) return call->mode;
    return ServiceCall(call, a3, a4, a5, a6, a7).Run(selector);
  } catch (...) {
    // No exception may pass into the module, which can be built without knowledge of them;
    // exhausted memory, for example, ends up here.
    return kMUnk;
  }
}

}  // namespace zuv
