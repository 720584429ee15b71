// tag_call.h: the module side of one call into a standard module, over the
// public module interface only (sdk/include/zuv_module.h). It wraps the
// parameter block: texts come back through the buffer protocol, as
// std::string or, for the hot tags, into a ServiceText on the stack; output
// is appended with Write, and a failed tag is reported with Fail, which
// stores the explanation and corrective action the error page shows.
// Header-only; every standard module includes it.
//
// Reentrant: a TagCall lives on the stack of one call and holds no state
// shared with other calls.
#ifndef ZUV_STDMODULES_TAG_CALL_H
#define ZUV_STDMODULES_TAG_CALL_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "service_text.h"
#include "zuv_module.h"

#define ZUV_EXPORT extern "C" __attribute__((visibility("default")))

namespace zuvstd {

class TagCall {
 public:
  explicit TagCall(ZUVParameterBlock* block) : block_(block) {}

  ZUVParameterBlock* block() const { return block_; }
  uint32_t mode() const { return block_->mode; }

  ZUVResultCode Service(uint32_t selector, const void* a3 = nullptr, const void* a4 = nullptr,
                        const void* a5 = nullptr, const void* a6 = nullptr, const void* a7 = nullptr) const {
    return block_->service(block_->callRecord, selector, uintptr_t(a3), uintptr_t(a4), uintptr_t(a5),
                           uintptr_t(a6), uintptr_t(a7));
  }
  ZUVResultCode Database(uint32_t selector, const void* a3, const void* a4, const void* a5, const void* a6,
                         const void* a7, const void* a8) const {
    return block_->databaseService(block_->callRecord, selector, uintptr_t(a3), uintptr_t(a4), uintptr_t(a5),
                                   uintptr_t(a6), uintptr_t(a7), uintptr_t(a8));
  }

  // The buffer protocol: fetch(buffer, size pointer) is called with a small
  // buffer and, when it answers ZUV_RESULT_BUFFER_TOO_SMALL, once more with
  // one of the size it asked for.
  template <typename Fetch>
  static ZUVResultCode ReadText(Fetch fetch, std::string* out) {
    char small[512];
    uint32_t size = sizeof small;
    ZUVResultCode result = fetch(small, &size);
    if (result == ZUV_OK) {
      out->assign(small, size);
      return result;
    }
    if (result != ZUV_RESULT_BUFFER_TOO_SMALL) return result;
    std::string big(size, '\0');
    uint32_t capacity = size;
    result = fetch(big.data(), &capacity);
    if (result == ZUV_OK) {
      big.resize(capacity);
      *out = std::move(big);
    }
    return result;
  }

  // A named value of a by-name selector (tag attribute, query or form
  // argument): the first occurrence.
  std::optional<std::string> Named(uint32_t selector, const char* name, uint32_t occurrence = 0) const {
    std::string value;
    ZUVResultCode result = ReadText(
        [&](char* buffer, uint32_t* size) { return Service(selector, name, "", buffer, size, &occurrence); },
        &value);
    if (result != ZUV_OK) return std::nullopt;
    return value;
  }
  std::optional<std::string> Attribute(const char* name) const { return Named(ZUV_SEL_PARAMETER_BY_NAME, name); }
  // The same into *value, without an allocation for a short text: true when
  // the value is there.
  bool ReadNamed(uint32_t selector, const char* name, ServiceText* value, uint32_t occurrence = 0) const {
    return value->Read([&](char* buffer, uint32_t* size) {
      return Service(selector, name, "", buffer, size, &occurrence);
    }) == ZUV_OK;
  }
  bool ReadAttribute(const char* name, ServiceText* value) const {
    return ReadNamed(ZUV_SEL_PARAMETER_BY_NAME, name, value);
  }
  std::optional<std::string> Query(const char* name) const { return Named(ZUV_SEL_QUERY_BY_NAME, name); }
  std::optional<std::string> Form(const char* name) const { return Named(ZUV_SEL_FORM_BY_NAME, name); }
  std::optional<std::string> PageVariable(const std::string& name) const {
    return Named(ZUV_SEL_GET_PAGE_VARIABLE, name.c_str());
  }
  // The name and value of the argument at a 0-based index of an at-index
  // selector (query or form).
  bool AtIndex(uint32_t selector, uint32_t index, std::string* name, std::string* value) const {
    char nameSmall[256] = {}, valueSmall[512] = {};
    uint32_t nameSize = sizeof nameSmall, valueSize = sizeof valueSmall, at = index;
    ZUVResultCode result = Service(selector, nameSmall, &nameSize, valueSmall, &valueSize, &at);
    if (result == ZUV_OK) {
      name->assign(nameSmall, nameSize);
      value->assign(valueSmall, valueSize);
      return true;
    }
    if (result != ZUV_RESULT_BUFFER_TOO_SMALL) return false;
    std::string nameBig(nameSize, '\0'), valueBig(valueSize, '\0');
    at = index;
    if (Service(selector, nameBig.data(), &nameSize, valueBig.data(), &valueSize, &at) != ZUV_OK) return false;
    nameBig.resize(nameSize);
    valueBig.resize(valueSize);
    *name = std::move(nameBig);
    *value = std::move(valueBig);
    return true;
  }
  // A cookie's value; a cookie that is not sent reads as absent.
  std::optional<std::string> Cookie(const char* name) const {
    std::string value;
    if (ReadText([&](char* b, uint32_t* s) { return Service(ZUV_SEL_COOKIE, name, "", b, s); }, &value) != ZUV_OK ||
        value.empty()) {
      return std::nullopt;
    }
    return value;
  }
  // A server variable by its CGI name (empty when there is none).
  void ReadCgi(const char* name, ServiceText* value) const {
    value->Read([&](char* b, uint32_t* s) { return Service(ZUV_SEL_CGI_VARIABLE, name, "", b, s); });
  }
  std::string Cgi(const char* name) const {
    std::string value;
    ReadText([&](char* b, uint32_t* s) { return Service(ZUV_SEL_CGI_VARIABLE, name, "", b, s); }, &value);
    return value;
  }
  // A text of a selector that has only an out text (a3, a4).
  std::string OutText(uint32_t selector) const {
    std::string value;
    ReadText([&](char* b, uint32_t* s) { return Service(selector, b, s); }, &value);
    return value;
  }
  // The same into *text (empty when the service refused).
  void ReadOut(uint32_t selector, ServiceText* text) const {
    text->Read([&](char* b, uint32_t* s) { return Service(selector, b, s); });
  }
  std::string Body() const { return OutText(ZUV_SEL_TAG_BODY); }
  std::string TagText() const { return OutText(ZUV_SEL_TAG_TEXT); }

  bool SetPageVariable(const std::string& name, const std::string& value) const {
    return Service(ZUV_SEL_SET_PAGE_VARIABLE, name.c_str(), "", value.c_str(), "") == ZUV_OK;
  }
  uint32_t Number(uint32_t selector) const {
    uint32_t value = 0;
    Service(selector, nullptr, nullptr, nullptr, nullptr, &value);
    return value;
  }

  ZUVResultCode Write(std::string_view bytes) const {
    uint32_t length = uint32_t(bytes.size());
    if (length == 0) return ZUV_OK;
    return Service(ZUV_SEL_WRITE, bytes.data(), &length);
  }

  // Reports a failed tag: the explanation and the corrective action go to
  // the error page (as HTML: the caller escapes what it quotes) and the
  // code is the tag's answer.
  ZUVResultCode Fail(ZUVResultCode code, const std::string& explanation, const std::string& action) const {
    Service(ZUV_SEL_SET_ERROR_INFO, explanation.c_str(), "", action.c_str(), "");
    return code;
  }

  void Log(const std::string& text, uint32_t level) const { Service(ZUV_SEL_LOG, text.c_str(), "", 0, 0, &level); }

  // Identity and registration during initialisation.
  void Identify(const char* name, const char* description) const {
    Service(ZUV_SEL_SET_NAME, name, "");
    Service(ZUV_SEL_SET_VERSION, "1.0", "");
    Service(ZUV_SEL_SET_AUTHOR, "The ZUV developers", "");
    Service(ZUV_SEL_SET_DESCRIPTION, description, "");
  }
  void RegisterTag(const char* tag, uint32_t options) const {
    Service(ZUV_SEL_REGISTER_TAG, tag, "", nullptr, nullptr, &options);
  }

 private:
  ZUVParameterBlock* block_;
};

// The name of the tag being processed, from its text ("<zuvGet ..." gives
// zuvGet), so one entry point can serve several tags.
inline std::string TagName(std::string_view text) {
  size_t end = 1;
  while (end < text.size()) {
    char c = text[end];
    bool nameChar = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!nameChar) break;
    ++end;
  }
  return text.size() > 1 ? std::string(text.substr(1, end - 1)) : std::string();
}

// The name of the tag the call processes, read from its text.
inline std::string CallTagName(const TagCall& call) {
  ServiceText text;
  call.ReadOut(ZUV_SEL_TAG_TEXT, &text);
  return TagName(text.view());
}

// ASCII letter case ignored, as the server compares tag names.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// Parses a whole decimal number (optional sign); false for anything else or
// a value outside the 64-bit range.
inline bool ParseInteger(std::string_view text, long long* value) {
  size_t i = 0;
  bool negative = false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  size_t digits = 0;
  unsigned long long number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (number > 100000000000000000ull) return false;
    number = number * 10 + unsigned(text[i] - '0');
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (digits == 0 || i != text.size()) return false;
  *value = negative ? -(long long)number : (long long)number;
  return true;
}

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_TAG_CALL_H
