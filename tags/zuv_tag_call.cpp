#include "tags/zuv_tag_call.h"

namespace zuv {

const ZUVTagAttribute* ZUVTagAttributeList::Get(uint32_t index) const {
  return index < entries_.size() ? &entries_[index] : nullptr;
}

const ZUVTagAttribute* ZUVTagAttributeList::Find(const HashedName& name, uint32_t occurrence) const {
  for (const ZUVTagAttribute& attribute : entries_) {
    if (attribute.name == name && occurrence-- == 0) return &attribute;
  }
  return nullptr;
}

ZUVTagCall::ZUVTagCall(const TagCallContext& context, const ZUVString& fullText, uint32_t namePosition,
                       uint32_t nameLength)
    : context_(context),
      name_(fullText.Substring(namePosition, nameLength), true),
      fullText_(fullText),
      namePosition_(namePosition),
      nameLength_(nameLength) {}

void ZUVTagCall::SetBody(uint32_t start, uint32_t length) {
  bodyStart_ = start;
  bodyLength_ = length;
}

ZUVString ZUVTagCall::GetBody() const {
  if (bodyLength_ == 0) return ZUVString();
  return fullText_.Substring(bodyStart_, bodyLength_);
}

ZUVString ZUVTagCall::Value(const ZUVTagAttribute& attribute) const {
  if (attribute.valueLength == 0) return ZUVString();
  return fullText_.Substring(attribute.valuePosition, attribute.valueLength);
}

bool ZUVTagCall::GetAttribute(uint32_t index, ZUVString* name, ZUVString* value) const {
  const ZUVTagAttribute* attribute = attributes_.Get(index);
  if (attribute == nullptr) return false;
  if (name != nullptr) *name = fullText_.Substring(attribute->namePosition, attribute->nameLength);
  if (value != nullptr) *value = Value(*attribute);
  return true;
}

bool ZUVTagCall::FindAttribute(const HashedName& name, uint32_t occurrence, ZUVString* value) const {
  const ZUVTagAttribute* attribute = attributes_.Find(name, occurrence);
  if (attribute == nullptr) return false;
  if (value != nullptr) *value = Value(*attribute);
  return true;
}

bool ZUVTagCall::FindAttribute(TextPiece name, ZUVString* value) const {
  return FindAttribute(HashedName(ZUVString(name), true), 0, value);
}

void ZUVTagCall::SetErrorInformation(TextPiece explanation, TextPiece correctiveAction) {
  explanation_.Assign(explanation);
  correctiveAction_.Assign(correctiveAction);
}

}  // namespace zuv
