// ModuleManager: finds the module libraries of the Modules folder, keeps one
// record per library and both registries, and routes tags and actions to the
// modules. Owned by the server; start-up, the administration pages and
// shutdown change the module list, request threads look up tags and actions
// concurrently.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/hashed_name.h"
#include "core/zuv_string.h"
#include "modules/action_registry.h"
#include "modules/tag_registry.h"
#include "server/module_manager_hooks.h"
#include "server/module_section.h"
#include "support/zuv_file_spec.h"
#include "support/zuv_folder_spec.h"

namespace zuv {

class Domain;
class ModuleRequest;
class Region;
class ZUVModule;
class ZUVServer;

// Makes the database manager of one module call outside a request ('MIni',
// 'MTrm', 'MGPr', 'MSPr'); it lives until the call returns. Empty: none.
using CallDatabaseManagerFactory = std::function<std::shared_ptr<void>(ZUVServer& server)>;

// Whether a folder entry's name is a module library: it ends in ".so",
// letter case ignored.
bool IsModuleLibraryName(const ZUVString& name);

class ModuleManager : public ServerModuleManager {
 public:
  // server and its preferences outlive the manager.
  ModuleManager(ZUVServer* server, const ModuleSectionPtr& moduleSection,
                const ZUVFolderSpecification& modulesFolder);
  // Removes every module (terminating and unloading it), first to last,
  // without showing anything (the server is being destroyed).
  ~ModuleManager() override;

  // What the server plugs into its setup to get a module manager.
  static ModuleManagerFactory Factory(CallDatabaseManagerFactory databaseFactory = nullptr);

  // Acknowledges every module library of the Modules folder in listing order.
  void LoadAllModules() override;
  // The record of the file (made and appended when new); loads it when its
  // `load` setting is on and enables it when `enable` is on.
  ZUVModule* AcknowledgeModule(const ZUVFileSpecification& libraryFile);
  // True if the module is loaded already or Initialize succeeds; then logs
  // and shows "Loaded Module ...".
  bool LoadModule(ZUVModule* module);
  // Letter case of the file name ignored; null when none.
  ZUVModule* FindModuleByFile(const ZUVFileSpecification& libraryFile) const;
  ZUVModule* FindModuleByNumber(uint32_t number) const;
  // Shows "Ignoring Module ...", drops the module's registrations and deletes
  // the record. REQUIRES: module belongs to this manager.
  void RemoveModule(ZUVModule* module);
  // Calls back for each module in ascending file-name order until the
  // callback answers false. The callback may change the module's state.
  void ForEachModuleByName(const std::function<bool(ZUVModule& module)>& callback) const;
  // The modules in the order they were first acknowledged.
  std::vector<ZUVModule*> GetModules() const;

  TagRegistry& GetTagRegistry() { return tagRegistry_; }
  ActionRegistry& GetActionRegistry() { return actionRegistry_; }
  // None while the server shuts down or disableAllModules is on; else the
  // registry's answer for the domain and region switches.
  bool FindTagHandler(const HashedName& tagName, Domain* domain, Region* region,
                      TagRegistration* found) const;
  // The same for a request that asked AreAllModulesDisabled once and keeps
  // the switches' answers: no preference is read and no lock taken.
  bool FindTagHandler(uint32_t tagHash, ModuleSwitches* switches, TagRegistration* found) const;
  // The disableAllModules switch of the module preferences.
  bool AreAllModulesDisabled() const;
  // Runs the action of the request's key (the last segment of its path) in
  // its owner; *output gets the module's result text, empty when no module
  // owns the key. Never throws.
  void DispatchAction(ZUVString* output, ModuleRequest* request, Domain* domain, Region* region);

  // The call trace: begin and end lines of every tag and action call shown
  // through the server's DisplayMessage. On when switched on here or when
  // the server says so; off by default.
  void SetCallTrace(bool on) { callTrace_.store(on, std::memory_order_relaxed); }
  bool IsCallTraceOn() const;

  void SetCallDatabaseManagerFactory(CallDatabaseManagerFactory factory);
  // A database manager for one call outside a request, or null.
  std::shared_ptr<void> MakeCallDatabaseManager() const;

  ZUVServer& GetServer() const { return *server_; }
  const ModuleSectionPtr& GetModuleSection() const { return moduleSection_; }
  const ZUVFolderSpecification& GetModulesFolder() const { return modulesFolder_; }

 private:
  ZUVServer* const server_;
  const ModuleSectionPtr moduleSection_;
  const ZUVFolderSpecification modulesFolder_;

  mutable std::mutex listLock_;  // guards modules_
  std::vector<std::unique_ptr<ZUVModule>> modules_;
  TagRegistry tagRegistry_;
  ActionRegistry actionRegistry_;
  std::atomic<bool> callTrace_{false};
  bool destroying_ = false;  // set by the destructor, read on its thread
  CallDatabaseManagerFactory databaseFactory_;
};

}  // namespace zuv
