// ZUVActionRequest: the context of one action request (a path ending in
// ".zuvmodule"). Its Generate hands the request to the module that owns the
// action; the module writes its own response through Write. Built and used
// by the request front end on the request's thread only.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "frontend/module_request_base.h"
#include "sdk/include/zuv_extension.h"

namespace zuv {

class ZUVActionRequest : public ModuleRequestBase {
 public:
  ZUVActionRequest(const RequestSetup& setup, const ZUVString& requestPath,
                   zuv_extension_control_block* controlBlock);
  ~ZUVActionRequest() override;

  // Runs the action in the module that owns it; *text gets the module's
  // result text, which the front end does not write.
  void Generate(ZUVString* text) override;
  // Through the server's WriteToClient with this request's control block;
  // counts the bytes that reached the client.
  bool Write(const ZUVString& text) override;
  // Through the server's MapUrlToPath; the empty text when it fails.
  void MapPath(ZUVString* path, const ZUVString& url) override;

  const ZUVString& GetRequestPath() const { return requestPath_; }
  // The database folder of the request's domain and region (kind "Dbas");
  // the empty text without a server or a domain.
  const ZUVString& GetDatabaseFolderPath() const { return databaseFolderPath_; }
  zuv_extension_control_block* GetControlBlock() const { return controlBlock_; }

  // After Generate: whether a module owned the action.
  bool WasDispatched() const { return dispatched_; }
  // Bytes written to the client so far.
  uint64_t GetBytesWritten() const { return bytesWritten_; }

  // --- ModuleRequest (the request as modules see it) ---
  using ModuleRequestBase::MapPath;
  uint32_t GetRequestNumber() const override { return requestNumber_; }
  // Write under the module service's name.
  bool WriteToClient(const ZUVString& bytes) override { return Write(bytes); }

 private:
  ZUVString requestPath_;
  uint32_t requestNumber_;
  ZUVString databaseFolderPath_;
  zuv_extension_control_block* controlBlock_;
  bool dispatched_ = false;
  uint64_t bytesWritten_ = 0;
};

}  // namespace zuv
