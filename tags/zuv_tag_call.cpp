/*
 * Keeps one tag as a single text, text_, plus byte ranges into it, and cuts the name, the
 * attributes and the body out of that text on request. Whoever builds the call gives the text
 * first and then adds body and attributes; the stored positions are used unchecked, so they must
 * fit that text. A lookup finds an entry by its name's hash and turns the entry's range into a
 * slice or a string of its own. The const getters for name and full text fill mutable members on
 * first use, so even reading needs one thread at a time.
 */
#include "tags/zuv_tag_call.h"

#include "tags/name_hash.h"

namespace zuv {

namespace {

// The value's bytes in text.
TextPiece ValueBytes(const ZUVTagAttributeList::Entry& attribute, TextPiece text) {
  // An empty value gives an empty piece without its position being used.
  if (attribute.valueLength == 0) return TextPiece();
  return TextPiece(text.data() + attribute.valuePosition, attribute.valueLength);
}

// Equal bytes once lower-cased as HashedName::Hash lower-cases them.
bool SameLettersIgnoringCase(const char* a, const char* b, uint32_t length) {
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (uint32_t i = 0; i < length; ++i) {
    if (kLowerCaseMap[uint8_t(a[i])] != kLowerCaseMap[uint8_t(b[i])]) return false;
  }
  return true;
}

}  // namespace

void ZUVTagAttributeList::Add(const Entry& entry) {
  // The ninth entry (count_ is 8) becomes more_[0], where Get(8) looks for it.
  if (count_ < kInline) {
    inline_[count_] = entry;
  } else {
    more_.push_back(entry);
  }
  ++count_;
}

const ZUVTagAttributeList::Entry* ZUVTagAttributeList::Find(uint32_t nameHash, uint32_t occurrence) const {
  for (uint32_t index = 0; index < count_; ++index) {
    const Entry* entry = Get(index);
    // occurrence counts down on matching hashes only, as && skips the rest otherwise. For hashes A
    // B A and occurrence 1, index 0 lowers it to 0 and index 2 is returned.
    if (entry->nameHash == nameHash && occurrence-- == 0) return entry;
  }
  return nullptr;
}

ZUVTagCall::ZUVTagCall(const TagCallContext& context, const ZUVString& fullText, uint32_t namePosition,
                       uint32_t nameLength)
    : context_(context),
      fullText_(fullText),
      fullTextMade_(true),
      namePosition_(namePosition),
      nameLength_(nameLength) {
  // Taken from the member, not the argument, so text_ points into a string that lives as long as
  // the call.
  text_ = fullText_;
}

ZUVTagCall::ZUVTagCall(const TagCallContext& context, TextPiece fullText, uint32_t namePosition,
                       uint32_t nameLength, KeptBytes)
    : context_(context),
      text_(fullText),
      fullTextMade_(false),
      namePosition_(namePosition),
      nameLength_(nameLength) {}

const HashedName& ZUVTagCall::GetTagName() const {
  if (!name_) name_.emplace(ZUVString(TextPiece(text_.data() + namePosition_, nameLength_)), true);
  return *name_;
}

const ZUVString& ZUVTagCall::GetFullText() const {
  // A flag, not a test for emptiness, so an empty text also counts as made.
  if (!fullTextMade_) {
    fullText_ = ZUVString(text_);
    fullTextMade_ = true;
  }
  return fullText_;
}

void ZUVTagCall::SetBody(uint32_t start, uint32_t length) {
  bodyStart_ = start;
  bodyLength_ = length;
}

TextPiece ZUVTagCall::GetBodyPiece() const {
  if (bodyLength_ == 0) return TextPiece();
  return TextPiece(text_.data() + bodyStart_, bodyLength_);
}

ZUVString ZUVTagCall::GetBody() const { return ZUVString(GetBodyPiece()); }

void ZUVTagCall::AddAttribute(const ZUVTagAttribute& attribute) {
  AddAttribute(attribute.name.GetHash(), attribute.namePosition, attribute.nameLength, attribute.valuePosition,
               attribute.valueLength);
}

void ZUVTagCall::AddAttribute(uint32_t nameHash, uint32_t namePosition, uint32_t nameLength,
                              uint32_t valuePosition, uint32_t valueLength) {
  attributes_.Add({nameHash, namePosition, nameLength, valuePosition, valueLength});
}

ZUVString ZUVTagCall::Value(const ZUVTagAttributeList::Entry& attribute) const {
  if (attribute.valueLength == 0) return ZUVString();
  return ZUVString(TextPiece(text_.data() + attribute.valuePosition, attribute.valueLength));
}

bool ZUVTagCall::GetAttribute(uint32_t index, ZUVString* name, ZUVString* value) const {
  const ZUVTagAttributeList::Entry* attribute = attributes_.Get(index);
  // On a miss neither output is written.
  if (attribute == nullptr) return false;
  if (name != nullptr) *name = ZUVString(TextPiece(text_.data() + attribute->namePosition, attribute->nameLength));
  if (value != nullptr) *value = Value(*attribute);
  return true;
}

bool ZUVTagCall::FindAttribute(const HashedName& name, uint32_t occurrence, ZUVString* value) const {
  const ZUVTagAttributeList::Entry* attribute = attributes_.Find(name.GetHash(), occurrence);
  if (attribute == nullptr) return false;
  if (value != nullptr) *value = Value(*attribute);
  return true;
}

bool ZUVTagCall::FindAttribute(TextPiece name, ZUVString* value) const {
  return FindAttribute(HashedName(ZUVString(name), true), 0, value);
}

bool ZUVTagCall::FindAttributeValue(uint32_t nameHash, uint32_t occurrence, TextPiece* value) const {
  const ZUVTagAttributeList::Entry* attribute = attributes_.Find(nameHash, occurrence);
  // *value stays as it was on a miss; on a hit it is written without a null test.
  if (attribute == nullptr) return false;
  *value = ValueBytes(*attribute, text_);
  return true;
}

bool ZUVTagCall::FindAttributeValue(TextPiece name, uint32_t occurrence, TextPiece* value) const {
  // An attribute spelt like the name has the name's hash: only a name spelt
  // like none of them is hashed.
  const uint32_t count = attributes_.GetCount();
  uint32_t index = 0;
  for (; index < count; ++index) {
    const ZUVTagAttributeList::Entry* attribute = attributes_.Get(index);
    // Lengths are compared first, so the letter comparison stays inside both names.
    if (attribute->nameLength == name.size() &&
        SameLettersIgnoringCase(text_.data() + attribute->namePosition, name.data(), name.size())) {
      break;
    }
  }
  // The entry found only lends its hash; the occurrences are counted from the first attribute
  // again. index equal to count means that no spelling matched.
  return FindAttributeValue(index < count ? attributes_.Get(index)->nameHash : NameHash(name), occurrence, value);
}

void ZUVTagCall::SetErrorInformation(TextPiece explanation, TextPiece correctiveAction) {
  explanation_.Assign(explanation);
  correctiveAction_.Assign(correctiveAction);
}

}  // namespace zuv
