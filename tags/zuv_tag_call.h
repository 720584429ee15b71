// ZUVTagCall: one zuv tag as it is handed to a module: the tag's full text,
// where its name, attributes and body stand in it, and the explanation and
// corrective action the module may leave for the error page. The tag
// processor builds one per processed tag; the module service reads it during
// the module's call, on the request's thread. Copying is disabled: modules
// hold the call by its address.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/hashed_name.h"
#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "tags/tag_output.h"

namespace zuv {

class ZUVServer;
class ZUVRequest;
class Domain;
class Region;

// What the module service needs to reach the request from a tag call. The
// tag engine never looks behind these pointers; any of them may be null.
struct TagCallContext {
  ZUVServer* server = nullptr;
  ZUVRequest* request = nullptr;
  Domain* domainPreferences = nullptr;
  Region* regionPreferences = nullptr;
};

// One attribute: its name (letter case ignored) and where its name and its
// value (without delimiters) stand in the call's full text.
struct ZUVTagAttribute {
  HashedName name;
  uint32_t namePosition = 0;
  uint32_t nameLength = 0;
  uint32_t valuePosition = 0;
  uint32_t valueLength = 0;
};

// The attributes of one tag in order of appearance; a name may occur more
// than once. Each is kept as its name's hash and its ranges; the first few
// need no allocation.
class ZUVTagAttributeList {
 public:
  struct Entry {
    uint32_t nameHash;
    uint32_t namePosition, nameLength, valuePosition, valueLength;
  };

  ZUVTagAttributeList() = default;
  ZUVTagAttributeList(const ZUVTagAttributeList&) = delete;
  ZUVTagAttributeList& operator=(const ZUVTagAttributeList&) = delete;

  void Add(const Entry& entry);
  uint32_t GetCount() const { return count_; }
  // The attribute at the 0-based index, or null past the end.
  const Entry* Get(uint32_t index) const {
    if (index >= count_) return nullptr;
    return index < kInline ? &inline_[index] : &more_[index - kInline];
  }
  // The occurrence-th (0 for the first) attribute whose name has that hash
  // (letter case ignored), or null.
  const Entry* Find(uint32_t nameHash, uint32_t occurrence = 0) const;

 private:
  static constexpr uint32_t kInline = 8;
  Entry inline_[kInline];
  std::vector<Entry> more_;  // past the first kInline
  uint32_t count_ = 0;
};

class ZUVTagCall {
 public:
  // fullText is the tag as processed (for a tag with a body: opening tag,
  // body and closing tag); the name is the nameLength bytes at namePosition.
  // REQUIRES: namePosition + nameLength <= fullText's length.
  ZUVTagCall(const TagCallContext& context, const ZUVString& fullText, uint32_t namePosition,
             uint32_t nameLength);
  // The same over bytes the call does not copy.
  // REQUIRES: they stay unchanged and alive as long as the call.
  struct KeptBytes {};
  ZUVTagCall(const TagCallContext& context, TextPiece fullText, uint32_t namePosition, uint32_t nameLength,
             KeptBytes);

  ZUVTagCall(const ZUVTagCall&) = delete;
  ZUVTagCall& operator=(const ZUVTagCall&) = delete;

  const TagCallContext& GetContext() const { return context_; }
  ZUVServer* GetServer() const { return context_.server; }
  ZUVRequest* GetRequest() const { return context_.request; }
  Domain* GetDomainPreferences() const { return context_.domainPreferences; }
  Region* GetRegionPreferences() const { return context_.regionPreferences; }

  // The tag name as written, hashed without regard to letter case.
  const HashedName& GetTagName() const;
  uint32_t GetNamePosition() const { return namePosition_; }
  uint32_t GetNameLength() const { return nameLength_; }
  // The text of the tag itself.
  const ZUVString& GetFullText() const;
  TextPiece GetFullPiece() const { return text_; }

  // The body range, trimmed of whitespace; start and length 0 when the tag
  // has no body. REQUIRES: start + length <= the full text's length.
  void SetBody(uint32_t start, uint32_t length);
  uint32_t GetBodyStart() const { return bodyStart_; }
  uint32_t GetBodyLength() const { return bodyLength_; }
  ZUVString GetBody() const;
  TextPiece GetBodyPiece() const;

  // REQUIRES: the attribute's ranges lie inside the full text, its hash is
  // that of the name there.
  void AddAttribute(const ZUVTagAttribute& attribute);
  void AddAttribute(uint32_t nameHash, uint32_t namePosition, uint32_t nameLength, uint32_t valuePosition,
                    uint32_t valueLength);
  uint32_t GetAttributeCount() const { return attributes_.GetCount(); }
  // The name (as written) and the value of the attribute at the index; false
  // past the end. Either pointer may be null.
  bool GetAttribute(uint32_t index, ZUVString* name, ZUVString* value) const;
  // The value of the occurrence-th attribute of that name; false if none.
  bool FindAttribute(const HashedName& name, uint32_t occurrence, ZUVString* value) const;
  // Convenience: the first attribute of the name (letter case ignored).
  bool FindAttribute(TextPiece name, ZUVString* value) const;
  // The value of the occurrence-th attribute whose name has that hash, as
  // bytes of the full text; false if none. Copies nothing.
  bool FindAttributeValue(uint32_t nameHash, uint32_t occurrence, TextPiece* value) const;
  // The same for the name's hash (letter case ignored), taken from an
  // attribute spelt like the name if there is one.
  bool FindAttributeValue(TextPiece name, uint32_t occurrence, TextPiece* value) const;

  // Where the module's writes go during the call; null: the call's result
  // text.
  void SetOutput(TagOutput* output) { output_ = output; }
  TagOutput* GetOutput() const { return output_; }

  // Left by a module for the error page if it then fails the tag.
  void SetErrorInformation(TextPiece explanation, TextPiece correctiveAction);
  const ZUVString& GetExplanation() const { return explanation_; }
  const ZUVString& GetCorrectiveAction() const { return correctiveAction_; }

 private:
  ZUVString Value(const ZUVTagAttributeList::Entry& attribute) const;

  TagCallContext context_;
  TextPiece text_;                  // the full text's bytes
  mutable ZUVString fullText_;      // made from text_ when first asked for, unless given
  mutable bool fullTextMade_;
  mutable std::optional<HashedName> name_;  // made when first asked for
  ZUVString explanation_;
  ZUVString correctiveAction_;
  TagOutput* output_ = nullptr;
  uint32_t namePosition_;
  uint32_t nameLength_;
  ZUVTagAttributeList attributes_;
  uint32_t bodyStart_ = 0;
  uint32_t bodyLength_ = 0;
};

}  // namespace zuv
