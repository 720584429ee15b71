// ModuleRequest: the request as the module service sees it: server variables,
// headers, query and form arguments, page variables, the response, path
// mapping and the client connection. The request front end implements it for
// its page and action contexts; ModuleFormData alone is what the
// administration pages hand over with a submitted preference form. Used only
// on the request's own thread, during a module call.
#pragma once

#include <cstdint>

#include "core/hashed_name.h"
#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

// A list of named texts in order of arrival (form arguments).
class ModuleFormData {
 public:
  virtual ~ModuleFormData() = default;

  virtual uint32_t GetFormCount() const = 0;
  // The entry at the 0-based index; false past the end. Either pointer may be
  // null.
  virtual bool GetFormVariable(uint32_t index, ZUVString* name, ZUVString* text) const = 0;
  // The occurrence-th (0 for the first) entry called name (letter case
  // ignored); false when there are fewer.
  virtual bool FindFormVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const = 0;
  // The same for a name given as bytes; a list that can find by the bytes
  // answers without making a HashedName.
  virtual bool FindFormValue(TextPiece name, uint32_t occurrence, ZUVString* text) const {
    return FindFormVariable(HashedName(ZUVString(name), true), occurrence, text);
  }
  // The same without a copy, for a list that keeps its entries during the
  // call: true, and *text the entry's text or null when there are fewer.
  // False when the list does not offer that: FindFormValue answers then.
  virtual bool ViewFormValue(TextPiece /*name*/, uint32_t /*occurrence*/, const ZUVString** /*text*/) const {
    return false;
  }
};

class ModuleRequest : public ModuleFormData {
 public:
  // --- every request ---
  // The server variable of a memory-order selector (SSft, ScrN, ...); empty
  // when absent.
  virtual ZUVString LookupServerVariable(FourCharCode selector) const = 0;
  // The header of a memory-order header selector (VHst, Cook, ...); empty
  // when absent.
  virtual ZUVString LookupHeader(FourCharCode selector) const = 0;
  virtual uint32_t GetQueryCount() const = 0;
  virtual bool GetQueryVariable(uint32_t index, ZUVString* name, ZUVString* text) const = 0;
  virtual bool FindQueryVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const = 0;
  // The same for a name given as bytes (see FindFormValue).
  virtual bool FindQueryValue(TextPiece name, uint32_t occurrence, ZUVString* text) const {
    return FindQueryVariable(HashedName(ZUVString(name), true), occurrence, text);
  }
  // The same without a copy (see ViewFormValue).
  virtual bool ViewQueryValue(TextPiece /*name*/, uint32_t /*occurrence*/, const ZUVString** /*text*/) const {
    return false;
  }
  // The physical path the web server maps the URL path to; empty when it
  // cannot be mapped.
  virtual ZUVString MapPath(const ZUVString& url) = 0;
  // The non-zero request number.
  virtual uint32_t GetRequestNumber() const = 0;
  // The request's database manager (opaque here); may be null.
  virtual void* GetDatabaseManager() = 0;

  // --- page requests (defaults answer as a request without a page) ---
  // The physical path of the page file being processed.
  virtual ZUVString GetPagePath() const { return ZUVString(); }
  virtual uint32_t GetPageVariableCount() const { return 0; }
  // Page variables in index (hash) order.
  virtual bool GetPageVariable(uint32_t /*index*/, ZUVString* /*name*/, ZUVString* /*text*/) const {
    return false;
  }
  virtual bool FindPageVariable(const HashedName& /*name*/, ZUVString* /*text*/) const { return false; }
  // False when the variable cannot be set.
  virtual bool SetPageVariable(const HashedName& /*name*/, const ZUVString& /*text*/) { return false; }
  virtual void AddResponseHeader(const ZUVString& /*name*/, const ZUVString& /*value*/) {}
  // code is 200, 302, 401 or 404; an empty reason keeps the standard phrase.
  virtual void SetResponseStatus(uint32_t /*code*/, const ZUVString& /*reason*/) {}
  virtual void SetRedirectURL(const ZUVString& /*url*/) {}

  // --- action requests ---
  // Writes the bytes to the client at once; false when the write fails.
  virtual bool WriteToClient(const ZUVString& /*bytes*/) { return false; }
};

}  // namespace zuv
