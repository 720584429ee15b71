// body_splitter.h: splits the raw body of a tag such as zuvIf at its
// separator tags (zuvElseIf, zuvElse) that stand at the top level, that is
// not inside a nested tag of the same name. Tag ends are found as the
// engine's scanner finds them: a ">" inside a double-quoted value does not
// end a tag.
#ifndef ZUV_STDMODULES_BODY_SPLITTER_H
#define ZUV_STDMODULES_BODY_SPLITTER_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tag_call.h"

namespace zuvstd {

// One stretch of the body: the separator tag in front of it (empty for the
// first stretch) and its text; both as offsets into the body.
struct BodyPiece {
  size_t separatorStart = 0, separatorEnd = 0;  // [start, end) of the separator tag
  size_t textEnd = 0;                           // the text is [separatorEnd, textEnd)
  std::string separatorName;                    // as written, empty for the first stretch
};

inline bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Whether text at position `at` holds prefix + name, ending before a
// byte that is not a name character.
inline bool TagAt(std::string_view text, size_t at, std::string_view prefix, std::string_view name) {
  if (at + prefix.size() + name.size() > text.size()) return false;
  if (text.substr(at, prefix.size()) != prefix) return false;
  if (!EqualsNoCase(text.substr(at + prefix.size(), name.size()), name)) return false;
  size_t after = at + prefix.size() + name.size();
  return after == text.size() || !IsNameChar(text[after]);
}

// The position after the ">" that ends the tag starting at `at`, or npos.
inline size_t TagEnd(std::string_view text, size_t at) {
  bool quoted = false;
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == '>' && !quoted) return i + 1;
  }
  return std::string_view::npos;
}

// The end of a separator tag starting at `at`, or npos when none starts
// there.
inline size_t SeparatorEnd(std::string_view body, size_t at, std::initializer_list<std::string_view> separators) {
  for (std::string_view separator : separators) {
    if (TagAt(body, at, "<", separator)) return TagEnd(body, at);
  }
  return std::string_view::npos;
}

inline std::string TagNameAt(std::string_view body, size_t at) {
  size_t end = at + 1;
  while (end < body.size() && IsNameChar(body[end])) ++end;
  return std::string(body.substr(at + 1, end - at - 1));
}

inline std::vector<BodyPiece> SplitBody(std::string_view body, std::string_view nest,
                                        std::initializer_list<std::string_view> separators) {
  std::vector<BodyPiece> pieces(1);
  int depth = 0;
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '<') {
      ++i;
      continue;
    }
    if (TagAt(body, i, "</", nest)) {
      --depth;
    } else if (TagAt(body, i, "<", nest)) {
      ++depth;
    } else if (depth == 0) {
      size_t end = SeparatorEnd(body, i, separators);
      if (end != std::string_view::npos) {
        pieces.back().textEnd = i;
        BodyPiece piece;
        piece.separatorStart = i;
        piece.separatorEnd = end;
        piece.separatorName = TagNameAt(body, i);
        pieces.push_back(piece);
        i = end;
        continue;
      }
    }
    ++i;
  }
  pieces.back().textEnd = body.size();
  return pieces;
}

// The attributes of a raw tag text with literal double-quoted values; a
// value that is not double-quoted (an embedded tag) ends the list and sets
// *literal to false.
inline std::vector<std::pair<std::string, std::string>> LiteralAttributes(std::string_view tag, bool* literal) {
  std::vector<std::pair<std::string, std::string>> attributes;
  *literal = true;
  size_t i = 1;
  while (i < tag.size() && IsNameChar(tag[i])) ++i;
  for (;;) {
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
    size_t nameStart = i;
    while (i < tag.size() && IsNameChar(tag[i])) ++i;
    if (i == nameStart) break;
    std::string name(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
    if (i >= tag.size() || tag[i] != '=') break;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
    if (i >= tag.size() || tag[i] != '"') {
      *literal = false;
      break;
    }
    size_t close = tag.find('"', i + 1);
    if (close == std::string_view::npos) {
      *literal = false;
      break;
    }
    attributes.emplace_back(name, std::string(tag.substr(i + 1, close - i - 1)));
    i = close + 1;
  }
  return attributes;
}

}  // namespace zuvstd

#endif  // ZUV_STDMODULES_BODY_SPLITTER_H
