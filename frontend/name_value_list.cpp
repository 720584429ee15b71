#include "frontend/name_value_list.h"

namespace zuv {

namespace {

const HashedName& EmptyName() {
  static const HashedName empty(ZUVString(), true);
  return empty;
}

const ZUVString& EmptyText() {
  static const ZUVString empty;
  return empty;
}

}  // namespace

void NameValueList::Append(const ZUVString& name, const ZUVString& text) {
  Append(HashedName(name, true), text);
}

void NameValueList::Append(const HashedName& name, const ZUVString& text) {
  names_.push_back(name);
  texts_.push_back(text);
}

void NameValueList::Clear() {
  names_.clear();
  texts_.clear();
}

const HashedName& NameValueList::GetName(uint32_t index) const {
  return index < names_.size() ? names_[index] : EmptyName();
}

const ZUVString& NameValueList::GetText(uint32_t index) const {
  return index < texts_.size() ? texts_[index] : EmptyText();
}

bool NameValueList::Find(TextPiece name, uint32_t occurrence, ZUVString* text) const {
  const uint32_t hash = HashedName::Hash(name, true);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].GetHash() != hash) continue;
    if (occurrence == 0) {
      *text = texts_[i];
      return true;
    }
    --occurrence;
  }
  text->Clear();
  return false;
}

ZUVString NameValueList::Lookup(TextPiece name, uint32_t occurrence) const {
  ZUVString text;
  Find(name, occurrence, &text);
  return text;
}

uint32_t NameValueList::CountOf(TextPiece name) const {
  const uint32_t hash = HashedName::Hash(name, true);
  uint32_t count = 0;
  for (const HashedName& entry : names_) {
    if (entry.GetHash() == hash) ++count;
  }
  return count;
}

}  // namespace zuv
