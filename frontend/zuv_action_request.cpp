#include "frontend/zuv_action_request.h"

#include "frontend/module_link.h"
#include "server/data_folder.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

ZUVString DatabaseFolderPath(const RequestSetup& setup) {
  if (setup.server == nullptr || !setup.domain || !setup.region) return ZUVString();
  try {
    ZUVString data = setup.server->GetFolder(kDataFolder, true).GetPath();
    return GetDataFolder(data, setup.domain->GetName(), setup.region->GetPath(), kDataFolderDatabase);
  } catch (const ZUVException&) {
    return ZUVString();  // the database layer reports a folder it cannot use
  }
}

bool ListEntry(const NameValueList& list, uint32_t index, ZUVString* name, ZUVString* text) {
  if (index >= list.GetCount()) return false;
  if (name != nullptr) *name = list.GetName(index).GetText();
  if (text != nullptr) *text = list.GetText(index);
  return true;
}

}  // namespace

ZUVActionRequest::ZUVActionRequest(const RequestSetup& setup, const ZUVString& requestPath,
                                   zuv_extension_control_block* controlBlock)
    : ZUVRequest(setup),
      requestPath_(requestPath),
      requestNumber_(setup.server ? setup.server->NextUniqueNumber() : 0),
      databaseFolderPath_(DatabaseFolderPath(setup)),
      controlBlock_(controlBlock) {}

ZUVActionRequest::~ZUVActionRequest() = default;

void ZUVActionRequest::Generate(ZUVString* text) { dispatched_ = DispatchModuleAction(*this, text); }

bool ZUVActionRequest::Write(const ZUVString& text) {
  ZUVServer* server = GetServer();
  if (server == nullptr || controlBlock_ == nullptr) return false;
  if (!server->WriteToClient(text, controlBlock_)) return false;
  bytesWritten_ += text.GetLength();
  return true;
}

void ZUVActionRequest::MapPath(ZUVString* path, const ZUVString& url) {
  ZUVServer* server = GetServer();
  if (server == nullptr || controlBlock_ == nullptr) {
    path->Clear();
    return;
  }
  server->MapUrlToPath(path, url, controlBlock_);
}

// --- the modules' view of the request ---

uint32_t ZUVActionRequest::GetFormCount() const { return GetFormVariables().GetCount(); }

bool ZUVActionRequest::GetFormVariable(uint32_t index, ZUVString* name, ZUVString* text) const {
  return ListEntry(GetFormVariables(), index, name, text);
}

bool ZUVActionRequest::FindFormVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const {
  return GetFormVariables().Find(name.GetText(), occurrence, text);
}

ZUVString ZUVActionRequest::LookupServerVariable(FourCharCode selector) const {
  return ZUVRequest::LookupServerVariable(selector);
}

ZUVString ZUVActionRequest::LookupHeader(FourCharCode selector) const { return ZUVRequest::LookupHeader(selector); }

uint32_t ZUVActionRequest::GetQueryCount() const { return GetQueryVariables().GetCount(); }

bool ZUVActionRequest::GetQueryVariable(uint32_t index, ZUVString* name, ZUVString* text) const {
  return ListEntry(GetQueryVariables(), index, name, text);
}

bool ZUVActionRequest::FindQueryVariable(const HashedName& name, uint32_t occurrence, ZUVString* text) const {
  return GetQueryVariables().Find(name.GetText(), occurrence, text);
}

ZUVString ZUVActionRequest::MapPath(const ZUVString& url) {
  ZUVString path;
  MapPath(&path, url);
  return path;
}

}  // namespace zuv
