// HeaderTable: the request headers of one request, built from the web
// server's all-headers text (ALL_HTTP). Names are kept upper case with "-"
// written "_" and without the "HTTP_" prefix (HOST, USER_AGENT); each name
// holds one text and lookups ignore letter case. One request thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/hashed_name.h"
#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

// Header selectors (memory order) and the names they read.
constexpr FourCharCode kHostHeaderSelector = MemoryOrderCode("VHst");            // HOST
constexpr FourCharCode kCookieHeaderSelector = MemoryOrderCode("Cook");          // COOKIE
constexpr FourCharCode kAcceptHeaderSelector = MemoryOrderCode("Acpt");          // ACCEPT
constexpr FourCharCode kAcceptLanguageHeaderSelector = MemoryOrderCode("ALan");  // ACCEPT_LANGUAGE
constexpr FourCharCode kConnectionHeaderSelector = MemoryOrderCode("Conn");      // CONNECTION
constexpr FourCharCode kRefererHeaderSelector = MemoryOrderCode("Refr");         // REFERER
constexpr FourCharCode kUserAgentHeaderSelector = MemoryOrderCode("UsrA");       // USER_AGENT
constexpr FourCharCode kAuthorizationHeaderSelector = MemoryOrderCode("Auth");   // AUTHORIZATION
constexpr FourCharCode kContentLengthHeaderSelector = MemoryOrderCode("CLen");   // CONTENT_LENGTH
constexpr FourCharCode kContentTypeHeaderSelector = MemoryOrderCode("CTyp");     // CONTENT_TYPE
constexpr FourCharCode kAcceptEncodingHeaderSelector = MemoryOrderCode("AEnc");  // ACCEPT_ENCODING

// The header name a selector reads; null for an unknown selector.
const char* HeaderNameOfSelector(FourCharCode selector);

class HeaderTable {
 public:
  HeaderTable() = default;

  // Adds the headers of an all-headers text: CR LF and LF both end a line,
  // ": " counts as ":", a line without ":" is skipped, and when a name occurs
  // on several lines the last one wins. Names already in the table stay.
  void ReadHeaderBlock(const ZUVString& allHeaders);
  void Clear() { entries_.clear(); }

  // Stores text under the normalised form of name unless it is present;
  // answers whether it was added.
  bool Add(const ZUVString& name, const ZUVString& text);

  // The text of a name (letter case ignored, "-" and "_" as stored: pass
  // the stored form, e.g. USER_AGENT); the empty text when absent.
  ZUVString LookupByName(TextPiece name) const;
  // The text of the header a selector names; empty for an unknown selector.
  ZUVString Lookup(FourCharCode selector) const;

  uint32_t GetCount() const { return uint32_t(entries_.size()); }
  // Entries in hash order. REQUIRES: index < GetCount().
  const HashedName& GetName(uint32_t index) const { return entries_[index].name; }
  const ZUVString& GetText(uint32_t index) const { return entries_[index].text; }

  // "HTTP_" (letter case ignored) removed, upper case, "-" becomes "_".
  static ZUVString NormalizeName(const ZUVString& name);

 private:
  struct Entry {
    HashedName name;
    ZUVString text;
  };
  // Add of a name in its normalised form.
  bool AddNormalized(const ZUVString& normalName, const ZUVString& text);
  // Index of the first entry whose hash is not below hash.
  size_t LowerBound(uint32_t hash) const;

  std::vector<Entry> entries_;  // sorted by name hash
};

}  // namespace zuv
