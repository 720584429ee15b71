// ModuleRequestBase: a request context as the module service sees it, for
// the parts that every context answers alike: form, query and server
// variables, headers, path mapping and the request's database manager. The
// page and action contexts derive from it. Used on the request's thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "frontend/zuv_request.h"
#include "modules/module_request.h"

namespace zuv {

class ModuleRequestBase : public ZUVRequest, public ModuleRequest {
 public:
  explicit ModuleRequestBase(RequestSetup setup) : ZUVRequest(std::move(setup)) {}

  using ZUVRequest::MapPath;

  uint32_t GetFormCount() const override;
  bool GetFormVariable(uint32_t index, ZUVString* name, ZUVString* text) const override;
  bool FindFormVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const override;
  bool FindFormValue(TextPiece name, uint32_t occurrence, ZUVString* text) const override;
  bool ViewFormValue(TextPiece name, uint32_t occurrence, const ZUVString** text) const override;
  ZUVString LookupServerVariable(FourCharCode selector) const override;
  ZUVString LookupHeader(FourCharCode selector) const override;
  uint32_t GetQueryCount() const override;
  bool GetQueryVariable(uint32_t index, ZUVString* name, ZUVString* text) const override;
  bool FindQueryVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const override;
  bool FindQueryValue(TextPiece name, uint32_t occurrence, ZUVString* text) const override;
  bool ViewQueryValue(TextPiece name, uint32_t occurrence, const ZUVString** text) const override;
  // The physical path of url through the context's MapPath.
  ZUVString MapPath(const ZUVString& url) override;
  void* GetDatabaseManager() override { return GetRequestDatabaseManager(); }
};

// Entry index of list as a name and a text; false past the end.
bool GetListEntry(const NameValueList& list, uint32_t index, ZUVString* name, ZUVString* text);

}  // namespace zuv
