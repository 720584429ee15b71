/*
 * Answers the module interface's questions about form, query, server variables and headers by
 * forwarding them to the request base class. Access by position goes through GetListEntry, access
 * by name through the list's own hashed lookup.
 */
#include "frontend/module_request_base.h"

namespace zuv {

// Either output may be null when the caller wants only the other; past the end both stay
// untouched.
bool GetListEntry(const NameValueList& list, uint32_t index, ZUVString* name, ZUVString* text) {
  if (index >= list.GetCount()) return false;
  if (name != nullptr) *name = list.GetName(index).GetText();
  if (text != nullptr) *text = list.GetText(index);
  return true;
}

uint32_t ModuleRequestBase::GetFormCount() const { return GetFormVariables().GetCount(); }

bool ModuleRequestBase::GetFormVariable(uint32_t index, ZUVString* name, ZUVString* text) const {
  return GetListEntry(GetFormVariables(), index, name, text);
}

// Unlike the access by position, text must not be null: Find clears it when the entry is missing.
bool ModuleRequestBase::FindFormVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const {
  return GetFormVariables().Find(name.GetText(), occurrence, text);
}

ZUVString ModuleRequestBase::LookupServerVariable(FourCharCode selector) const {
  // The qualified call is needed: an unqualified one would find this override and recurse without
  // end.
  return ZUVRequest::LookupServerVariable(selector);
}

ZUVString ModuleRequestBase::LookupHeader(FourCharCode selector) const { return ZUVRequest::LookupHeader(selector); }

uint32_t ModuleRequestBase::GetQueryCount() const { return GetQueryVariables().GetCount(); }

bool ModuleRequestBase::GetQueryVariable(uint32_t index, ZUVString* name, ZUVString* text) const {
  return GetListEntry(GetQueryVariables(), index, name, text);
}

bool ModuleRequestBase::FindFormValue(TextPiece name, uint32_t occurrence, ZUVString* text) const {
  return GetFormVariables().Find(name, occurrence, text);
}

bool ModuleRequestBase::FindQueryValue(TextPiece name, uint32_t occurrence, ZUVString* text) const {
  return GetQueryVariables().Find(name, occurrence, text);
}

// Answers true even for a missing entry; the caller tells that case by the null in *text. A
// pointer that is set refers to the list's own text and is valid until the list changes.
bool ModuleRequestBase::ViewFormValue(TextPiece name, uint32_t occurrence, const ZUVString** text) const {
  *text = GetFormVariables().FindText(name, occurrence);
  return true;
}

bool ModuleRequestBase::ViewQueryValue(TextPiece name, uint32_t occurrence, const ZUVString** text) const {
  *text = GetQueryVariables().FindText(name, occurrence);
  return true;
}

bool ModuleRequestBase::FindQueryVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const {
  return GetQueryVariables().Find(name.GetText(), occurrence, text);
}

ZUVString ModuleRequestBase::MapPath(const ZUVString& url) {
  ZUVString path;
  // The two-argument overload comes from ZUVRequest through the using declaration in the class,
  // without which this one-argument version would hide it.
  MapPath(&path, url);
  return path;
}

}  // namespace zuv
