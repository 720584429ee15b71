// The server's narrow view of the module manager. The server builds the
// manager during its construction (through a ModuleManagerFactory), asks it
// once in Start to scan the Modules folder, and destroys it first when the
// server itself is destroyed; destroying it terminates and unloads every
// module. Only the server calls these, on the thread that runs Start and
// deletes the server.
#pragma once

#include <functional>
#include <memory>

#include "server/module_section.h"

namespace zuv {

class ZUVFolderSpecification;
class ZUVServer;

class ServerModuleManager {
 public:
  ServerModuleManager() = default;
  ServerModuleManager(const ServerModuleManager&) = delete;
  ServerModuleManager& operator=(const ServerModuleManager&) = delete;
  // Terminates and unloads every module, then drops the registries.
  virtual ~ServerModuleManager() = default;

  // Acknowledges every module library of the Modules folder, loading and
  // enabling those the module preferences switch on. Failures are logged;
  // nothing is thrown. REQUIRES: called once, from ZUVServer::Start.
  virtual void LoadAllModules() = 0;
};

// Builds the module manager for a server under construction: the server (not
// yet started), the module section of its preferences and its Modules folder.
// The server keeps the answer for its whole life; an empty answer means the
// server runs without modules.
using ModuleManagerFactory = std::function<std::unique_ptr<ServerModuleManager>(
    ZUVServer& server, const ModuleSectionPtr& moduleSection,
    const ZUVFolderSpecification& modulesFolder)>;

}  // namespace zuv
