// The tag text parser: reads the name and the attributes of one tag from its
// "<", for zuv tags and for plain HTML tags, and replaces tags embedded in
// braces inside attribute values by their output (through an
// EmbeddedTagHandler). Free functions; safe on any thread for texts that
// thread owns.
#pragma once

#include <cstdint>
#include <vector>

#include "core/hashed_name.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "tags/embedded_tag_handler.h"

namespace zuv {

// One attribute, in order of appearance. Positions are in the parsed text as
// it stands after the parse (embedded tags already replaced).
struct TagAttribute {
  HashedName name;        // letter case ignored; empty when names are not kept
  uint32_t nameHash = 0;  // the hash of the name (letter case ignored), always set
  uint32_t namePosition = 0;
  uint32_t nameLength = 0;
  bool hasValue = false;
  uint32_t valuePosition = 0;  // the value without its delimiters
  uint32_t valueLength = 0;
};

struct ParsedTag {
  HashedName name;  // letter case ignored
  uint32_t namePosition = 0;
  uint32_t nameLength = 0;
  std::vector<TagAttribute> attributes;

  // The attribute of that name (letter case ignored) and occurrence (0 for
  // the first), or null.
  const TagAttribute* FindAttribute(const HashedName& attributeName, uint32_t occurrence = 0) const;
};

// Embedded tags may hold embedded tags in their values up to this many
// levels in all (the outermost counts as 1); deeper nesting is a failure of
// the outermost value, since processing them recurses once per level.
constexpr uint32_t kMaxEmbeddedDepth = 64;

// The two ways attribute values are read: a zuv tag takes double-quoted,
// 0x01-delimited and embedded values and frames an embedded tag's output in
// two 0x01 bytes; a plain tag also takes unquoted values and frames the
// output in double quotes.
enum class TagFlavor { kZuv, kPlain };

// Parses the zuv tag starting at position and answers the position after its
// ">", or 0 when the text is not a well-formed zuv tag there. Embedded tags
// are processed as they are met and replaced in *text, also when a later
// part then fails. tag (if not null) receives the name and the attributes.
// A null handler makes every embedded tag a failure.
// REQUIRES: text is not null.
uint32_t ParseZuvTag(ZUVString* text, uint32_t position, EmbeddedTagHandler* handler,
                     ParsedTag* tag = nullptr);

// The same for a plain HTML tag (a name of name characters right after "<").
uint32_t ParsePlainTag(ZUVString* text, uint32_t position, EmbeddedTagHandler* handler,
                       ParsedTag* tag = nullptr);

// The same parse over bytes it does not change: the answer of ParsePlainTag
// for a text in which no attribute value starts with "{"; any embedded tag
// is a failure here.
uint32_t ParsePlainTagInPlace(TextPiece text, uint32_t position, ParsedTag* tag = nullptr);

// The same parse over bytes it does not change: the answer of ParseZuvTag
// for a text in which no attribute value starts with "{"; any embedded tag
// is a failure here.
uint32_t ParseZuvTagInPlace(TextPiece text, uint32_t position, ParsedTag* tag = nullptr);
// The same, with the attributes (their names' hashes only, no allocation
// beyond the list's) into *attributes, which is cleared first.
uint32_t ParseZuvTagInPlace(TextPiece text, uint32_t position, std::vector<TagAttribute>* attributes);

// Reads the attribute list that starts at position (right after a tag name)
// and answers where the list ends (before any whitespace that follows it),
// or 0 on a failure. attributes (if not null) receives them in order.
// REQUIRES: text is not null; position > 0.
uint32_t ParseTagAttributes(ZUVString* text, uint32_t position, TagFlavor flavor,
                            EmbeddedTagHandler* handler, std::vector<TagAttribute>* attributes);

// The same over bytes it does not change (any embedded tag is a failure).
// Without keepNames the attributes carry only their names' hashes, which
// costs no allocation; *attributes is cleared first.
uint32_t ParseTagAttributesInPlace(TextPiece text, uint32_t position, TagFlavor flavor, bool keepNames,
                                   std::vector<TagAttribute>* attributes);

}  // namespace zuv
