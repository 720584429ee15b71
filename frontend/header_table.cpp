#include "frontend/header_table.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/header_line.h"

namespace zuv {

namespace {

struct HeaderSelector {
  FourCharCode selector;
  const char* name;
};

constexpr HeaderSelector kHeaderSelectors[] = {
    {kHostHeaderSelector, "HOST"},
    {kCookieHeaderSelector, "COOKIE"},
    {kAcceptHeaderSelector, "ACCEPT"},
    {kAcceptLanguageHeaderSelector, "ACCEPT_LANGUAGE"},
    {kConnectionHeaderSelector, "CONNECTION"},
    {kRefererHeaderSelector, "REFERER"},
    {kUserAgentHeaderSelector, "USER_AGENT"},
    {kAuthorizationHeaderSelector, "AUTHORIZATION"},
    {kContentLengthHeaderSelector, "CONTENT_LENGTH"},
    {kContentTypeHeaderSelector, "CONTENT_TYPE"},
    {kAcceptEncodingHeaderSelector, "ACCEPT_ENCODING"},
};

}  // namespace

const char* HeaderNameOfSelector(FourCharCode selector) {
  for (const HeaderSelector& entry : kHeaderSelectors) {
    if (entry.selector == selector) return entry.name;
  }
  return nullptr;
}

// Upper case, "-" made "_", of a name already without its "HTTP_".
ZUVString UpperCaseName(std::string_view name) {
  if (name.empty()) return ZUVString();
  ZUVString normal;
  char* out = normal.BeginDirectWrite(uint32_t(name.size()));
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = char(kUpperCaseMap[uint8_t(name[i])]);
    out[i] = c == '-' ? '_' : c;
  }
  normal.EndDirectWrite(int32_t(name.size()));
  return normal;
}

// NormalizeName of a piece, made in one pass.
ZUVString NormalizedName(std::string_view name) {
  constexpr std::string_view kPrefix = "HTTP_";
  bool prefixed = name.size() >= kPrefix.size();
  for (size_t i = 0; prefixed && i < kPrefix.size(); ++i) prefixed = kUpperCaseMap[uint8_t(name[i])] == kPrefix[i];
  if (prefixed) name.remove_prefix(kPrefix.size());
  return UpperCaseName(name);
}

ZUVString HeaderTable::NormalizeName(const ZUVString& name) {
  return NormalizedName(std::string_view(name.GetCString(), name.GetLength()));
}

size_t HeaderTable::LowerBound(uint32_t hash) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), hash,
                             [](const Entry& entry, uint32_t key) { return entry.name.GetHash() < key; });
  return size_t(at - entries_.begin());
}

bool HeaderTable::Add(const ZUVString& name, const ZUVString& text) { return AddNormalized(NormalizeName(name), text); }

bool HeaderTable::AddNormalized(const ZUVString& normalName, const ZUVString& text) {
  HashedName key(normalName, true);
  const size_t at = LowerBound(key.GetHash());
  if (at < entries_.size() && entries_[at].name == key) return false;
  entries_.insert(entries_.begin() + std::ptrdiff_t(at), Entry{key, text});
  return true;
}

// Line by line rather than over a rewritten copy of the whole block: a line
// ends at LF (a CR before it is trimmed away with the other white space),
// and ": " never spans two lines, so each line can be rewritten on its own.
void HeaderTable::ReadHeaderBlock(const ZUVString& allHeaders) {
  const std::string_view block(allHeaders.GetCString(), allHeaders.GetLength());
  HeaderLine line;  // one buffer for every line
  // From the last line up, so the last occurrence of a name is kept.
  size_t end = block.size();
  for (;;) {
    const size_t newline = end == 0 ? std::string_view::npos : block.rfind('\n', end - 1);
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    if (line.Read(block.substr(begin, end - begin))) {
      AddNormalized(UpperCaseName(line.GetNameWithoutPrefix()), ZUVString(TextPiece(line.GetText())));
    }
    if (newline == std::string_view::npos) break;
    end = newline;
  }
}

ZUVString HeaderTable::LookupByName(TextPiece name) const {
  const uint32_t hash = HashedName::Hash(name, true);
  const size_t at = LowerBound(hash);
  if (at < entries_.size() && entries_[at].name.GetHash() == hash) return entries_[at].text;
  return ZUVString();
}

ZUVString HeaderTable::Lookup(FourCharCode selector) const {
  const char* name = HeaderNameOfSelector(selector);
  return name ? LookupByName(name) : ZUVString();
}

}  // namespace zuv
