#include "tags/tag_parser.h"

#include <cstring>

#include "tags/name_hash.h"

namespace zuv {

namespace {

constexpr char kValueDelimiter = '\x01';

inline bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

inline bool IsAttributeNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline bool IsNameCharacter(char c) {
  return IsAttributeNameStart(c) || (c >= '0' && c <= '9') || c == '-';
}

// Reads one tag's text. The text changes under it when an embedded tag is
// replaced; the bytes are fetched afresh after every change. A reader
// without a text to change (text_ null) reads bytes it must not change, and
// then an embedded tag is a failure.
class TagTextReader {
 public:
  TagTextReader(ZUVString* text, TagFlavor flavor, EmbeddedTagHandler* handler)
      : text_(text), bytes_(text->GetCString()), length_(text->GetLength()), flavor_(flavor),
        handler_(handler) {}
  TagTextReader(TextPiece text, TagFlavor flavor)
      : text_(nullptr), bytes_(text.data()), length_(text.size()), flavor_(flavor), handler_(nullptr) {}

  // Attribute names are kept as texts unless told otherwise.
  void DropNames() { keepNames_ = false; }

  TextPiece Piece(uint32_t position, uint32_t length) const { return TextPiece(bytes_ + position, length); }

  bool Is(uint32_t i, char c) const { return i < length_ && bytes_[i] == c; }

  uint32_t SkipWhitespace(uint32_t i) const {
    while (i < length_ && IsWhitespace(bytes_[i])) ++i;
    return i;
  }

  uint32_t SkipNameCharacters(uint32_t i) const {
    while (i < length_ && IsNameCharacter(bytes_[i])) ++i;
    return i;
  }

  // The end of a zuv name at i ("zuv" in any case and a name character), or 0.
  uint32_t ZuvNameEnd(uint32_t i) const {
    const uint32_t length = length_;
    if (length < 4 || i > length - 4) return 0;
    const char* b = bytes_ + i;
    if ((b[0] != 'z' && b[0] != 'Z') || (b[1] != 'u' && b[1] != 'U') || (b[2] != 'v' && b[2] != 'V') ||
        !IsNameCharacter(b[3])) {
      return 0;
    }
    return SkipNameCharacters(i + 4);
  }

  // The position after the next delimiter from i, or 0 when the text ends.
  uint32_t AfterDelimiter(uint32_t i, char delimiter) const {
    const uint32_t length = length_;
    if (i >= length) return 0;
    const char* b = bytes_;
    const void* found = std::memchr(b + i, delimiter, length - i);
    return found == nullptr ? 0 : uint32_t(static_cast<const char*>(found) - b) + 1;
  }

  // The attribute loop. Answers where the list ends, or 0 on a failure.
  uint32_t Attributes(uint32_t position, std::vector<TagAttribute>* attributes) {
    TagAttribute attribute;  // reused: a default name costs a hash
    for (;;) {
      uint32_t start = SkipWhitespace(position);
      if (start == position) return position;
      if (start >= length_ || !IsAttributeNameStart(bytes_[start])) {
        return position;
      }
      uint32_t nameEnd = SkipNameCharacters(start + 1);
      uint32_t at = SkipWhitespace(nameEnd);
      attribute.namePosition = start;
      attribute.nameLength = nameEnd - start;
      attribute.hasValue = false;
      attribute.valuePosition = 0;
      attribute.valueLength = 0;
      if (!Is(at, '=')) {
        if (attributes != nullptr) Add(&attribute, attributes);
        position = nameEnd;
        continue;
      }
      at = SkipWhitespace(at + 1);
      uint32_t valueEnd = Value(at, &attribute);
      if (valueEnd == 0) return 0;
      if (attributes != nullptr) Add(&attribute, attributes);
      position = valueEnd;
    }
  }

 private:
  void Add(TagAttribute* attribute, std::vector<TagAttribute>* attributes) const {
    const TextPiece name(bytes_ + attribute->namePosition, attribute->nameLength);
    if (keepNames_) {
      attribute->name = HashedName(ZUVString(name), true);
      attribute->nameHash = attribute->name.GetHash();
    } else {
      attribute->nameHash = NameHash(name);
    }
    attributes->push_back(*attribute);
  }

  // Reads the value at i; answers the position after it, or 0.
  uint32_t Value(uint32_t i, TagAttribute* attribute) {
    if (i >= length_) return 0;
    const char c = bytes_[i];
    uint32_t end;
    if (c == '"' || c == kValueDelimiter) {
      end = AfterDelimiter(i + 1, c);
      if (end == 0) return 0;
      SetValue(attribute, i + 1, end - 1);
      return end;
    }
    if (c == '{') return Embedded(i, attribute);
    if (flavor_ == TagFlavor::kZuv) return 0;
    // Unquoted: the first byte always, then up to a space, ">" or "}".
    end = i + 1;
    const uint32_t length = length_;
    const char* b = bytes_;
    while (end < length && b[end] != ' ' && b[end] != '>' && b[end] != '}') ++end;
    if (end >= length) return 0;
    SetValue(attribute, i, end);
    return end;
  }

  static void SetValue(TagAttribute* attribute, uint32_t start, uint32_t end) {
    attribute->hasValue = true;
    attribute->valuePosition = start;
    attribute->valueLength = end - start;
  }

  // The embedded tag whose "{" is at i: checked, handed to the handler, and
  // replaced by its output between two delimiters.
  uint32_t Embedded(uint32_t i, TagAttribute* attribute) {
    uint32_t nameStart = 0;
    uint32_t nameEnd = 0;
    uint32_t end = EmbeddedEnd(i, &nameStart, &nameEnd);
    if (end == 0 || handler_ == nullptr || text_ == nullptr) return 0;
    ZUVString tagText = text_->Substring(i, end - i);
    tagText.SetChar(0, '<');
    tagText.SetChar(tagText.GetLength() - 1, '>');
    ZUVString output;
    if (!handler_->ProcessEmbeddedTag(tagText, nameStart - i, nameEnd - nameStart, &output)) return 0;

    const char frame = flavor_ == TagFlavor::kZuv ? kValueDelimiter : '"';
    ZUVString framed;
    framed.Reserve(output.GetLength() + 2);
    framed.Append(frame);
    framed.Append(output);
    framed.Append(frame);
    text_->ReplaceRange(i, end - i, framed);
    bytes_ = text_->GetCString();
    length_ = text_->GetLength();
    SetValue(attribute, i + 1, i + 1 + output.GetLength());
    return i + framed.GetLength();
  }

  // Finds the end of the embedded tag whose "{" is at i without processing
  // anything: optional whitespace, a zuv name, attributes whose values may
  // hold further embedded tags, optional whitespace and "}". Answers the
  // position after the "}" (and the outermost name), or 0. Nesting is counted,
  // not recursed, so the check costs no stack; nesting deeper than
  // kMaxEmbeddedDepth is a failure, because processing the tags recurses.
  uint32_t EmbeddedEnd(uint32_t i, uint32_t* nameStart, uint32_t* nameEnd) const {
    uint32_t depth = 0;
    uint32_t position = i;  // at a "{" when opening
    bool opening = true;
    for (;;) {
      if (opening) {
        if (++depth > kMaxEmbeddedDepth) return 0;
        uint32_t start = SkipWhitespace(position + 1);
        uint32_t end = ZuvNameEnd(start);
        if (end == 0) return 0;
        if (depth == 1) {
          *nameStart = start;
          *nameEnd = end;
        }
        position = end;
        opening = false;
      }
      // Attributes of the current level, until the list ends or a value
      // opens a nested tag.
      for (;;) {
        uint32_t start = SkipWhitespace(position);
        if (start == position || start >= length_ ||
            !IsAttributeNameStart(bytes_[start])) {
          break;
        }
        uint32_t end = SkipNameCharacters(start + 1);
        uint32_t at = SkipWhitespace(end);
        if (!Is(at, '=')) {
          position = end;
          continue;
        }
        at = SkipWhitespace(at + 1);
        if (Is(at, '"') || Is(at, kValueDelimiter)) {
          position = AfterDelimiter(at + 1, bytes_[at]);
          if (position == 0) return 0;
          continue;
        }
        if (!Is(at, '{')) return 0;
        position = at;
        opening = true;
        break;
      }
      if (opening) continue;
      uint32_t close = SkipWhitespace(position);
      if (!Is(close, '}')) return 0;
      position = close + 1;
      if (--depth == 0) return position;
    }
  }

  ZUVString* text_;
  const char* bytes_;
  uint32_t length_;
  TagFlavor flavor_;
  EmbeddedTagHandler* handler_;
  bool keepNames_ = true;
};

uint32_t ParseTag(TagTextReader& reader, uint32_t position, TagFlavor flavor, ParsedTag* tag) {
  if (!reader.Is(position, '<')) return 0;
  const uint32_t nameStart = position + 1;
  uint32_t nameEnd;
  if (flavor == TagFlavor::kZuv) {
    nameEnd = reader.ZuvNameEnd(nameStart);
    if (nameEnd == 0) return 0;
  } else {
    nameEnd = reader.SkipNameCharacters(nameStart);
    if (nameEnd == nameStart) return 0;
  }
  if (tag != nullptr) {
    tag->namePosition = nameStart;
    tag->nameLength = nameEnd - nameStart;
    tag->name = HashedName(ZUVString(reader.Piece(nameStart, nameEnd - nameStart)), true);
    tag->attributes.clear();
  }
  uint32_t end = reader.Attributes(nameEnd, tag != nullptr ? &tag->attributes : nullptr);
  if (end == 0) return 0;
  end = reader.SkipWhitespace(end);
  if (!reader.Is(end, '>')) return 0;
  return end + 1;
}

}  // namespace

const TagAttribute* ParsedTag::FindAttribute(const HashedName& attributeName, uint32_t occurrence) const {
  for (const TagAttribute& attribute : attributes) {
    if (attribute.name == attributeName && occurrence-- == 0) return &attribute;
  }
  return nullptr;
}

uint32_t ParseZuvTag(ZUVString* text, uint32_t position, EmbeddedTagHandler* handler, ParsedTag* tag) {
  TagTextReader reader(text, TagFlavor::kZuv, handler);
  return ParseTag(reader, position, TagFlavor::kZuv, tag);
}

uint32_t ParsePlainTag(ZUVString* text, uint32_t position, EmbeddedTagHandler* handler,
                       ParsedTag* tag) {
  TagTextReader reader(text, TagFlavor::kPlain, handler);
  return ParseTag(reader, position, TagFlavor::kPlain, tag);
}

uint32_t ParsePlainTagInPlace(TextPiece text, uint32_t position, ParsedTag* tag) {
  TagTextReader reader(text, TagFlavor::kPlain);
  return ParseTag(reader, position, TagFlavor::kPlain, tag);
}

uint32_t ParseZuvTagInPlace(TextPiece text, uint32_t position, ParsedTag* tag) {
  TagTextReader reader(text, TagFlavor::kZuv);
  return ParseTag(reader, position, TagFlavor::kZuv, tag);
}

uint32_t ParseZuvTagInPlace(TextPiece text, uint32_t position, std::vector<TagAttribute>* attributes) {
  attributes->clear();
  TagTextReader reader(text, TagFlavor::kZuv);
  reader.DropNames();
  if (!reader.Is(position, '<')) return 0;
  const uint32_t nameEnd = reader.ZuvNameEnd(position + 1);
  if (nameEnd == 0) return 0;
  uint32_t end = reader.Attributes(nameEnd, attributes);
  if (end == 0) return 0;
  end = reader.SkipWhitespace(end);
  if (!reader.Is(end, '>')) return 0;
  return end + 1;
}

uint32_t ParseTagAttributesInPlace(TextPiece text, uint32_t position, TagFlavor flavor, bool keepNames,
                                   std::vector<TagAttribute>* attributes) {
  attributes->clear();
  TagTextReader reader(text, flavor);
  if (!keepNames) reader.DropNames();
  return reader.Attributes(position, attributes);
}

uint32_t ParseTagAttributes(ZUVString* text, uint32_t position, TagFlavor flavor,
                            EmbeddedTagHandler* handler, std::vector<TagAttribute>* attributes) {
  TagTextReader reader(text, flavor, handler);
  return reader.Attributes(position, attributes);
}

}  // namespace zuv
