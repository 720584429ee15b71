/*
 * Carries one action request between its module and the server: Generate passes this object to the
 * dispatcher, and the module's calls to Write and MapPath are forwarded to the server with the
 * request's control block. Both check for a missing server or control block first and then answer
 * false or the empty path.
 */
#include "frontend/zuv_action_request.h"

#include "frontend/module_link.h"
#include "server/data_folder.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

ZUVString DatabaseFolderPath(const RequestSetup& setup) {
  if (setup.server == nullptr || !setup.domain || !setup.region) return ZUVString();
  // This runs in the constructor's initializer list, where an escaping ZUVException would keep the
  // request object from being built.
  try {
    ZUVString data = setup.server->GetFolder(kDataFolder, true).GetPath();
    return GetDataFolder(data, setup.domain->GetName(), setup.region->GetPath(), kDataFolderDatabase);
  } catch (const ZUVException&) {
    return ZUVString();  // the database layer reports a folder it cannot use
  }
}

}  // namespace

ZUVActionRequest::ZUVActionRequest(const RequestSetup& setup, const ZUVString& requestPath,
                                   zuv_extension_control_block* controlBlock)
    : ModuleRequestBase(setup),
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
  // Counted only once the server has accepted the whole text; a failed write leaves the total as
  // it was.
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

}  // namespace zuv
