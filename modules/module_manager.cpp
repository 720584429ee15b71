/*
 * Keeps one record per module library and answers lookups of modules, tags and actions.
 * LoadAllModules passes the sorted files to AcknowledgeModule, which makes the record and, as the
 * settings say, loads and enables the module; RemoveModule undoes this. listLock_ guards the
 * record list only, and no module is initialized, called back or destroyed while it is held, since
 * such code may come back into the manager. The module pointers handed out stay valid until
 * RemoveModule deletes the record.
 */
#include "modules/module_manager.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "modules/module_messages.h"
#include "modules/module_request.h"
#include "modules/zuv_module.h"
#include "server/zuv_server.h"

namespace zuv {

namespace {

constexpr FourCharCode kScriptNameVariable = MemoryOrderCode("ScrN");

// Module numbers: process-wide, the first record gets 1.
std::atomic<uint32_t> moduleNumberCounter{0};

}  // namespace

bool IsModuleLibraryName(const ZUVString& name) { return name.EndsWith(".so", true); }

ModuleManager::ModuleManager(ZUVServer* server, const ModuleSectionPtr& moduleSection,
                             const ZUVFolderSpecification& modulesFolder)
    : server_(server),
      moduleSection_(moduleSection),
      modulesFolder_(modulesFolder),
      tagRegistry_(&server->GetEventLog()) {}

ModuleManager::~ModuleManager() {
  // The server destroys the manager from its own destructor, when its host
  // part is gone already: nothing may be shown from here on.
  destroying_ = true;
  // The lock covers only the look at the front: RemoveModule takes listLock_ itself, and a
  // std::mutex cannot be locked twice by one thread.
  for (;;) {
    ZUVModule* first;
    {
      std::lock_guard<std::mutex> hold(listLock_);
      if (modules_.empty()) break;
      first = modules_.front().get();
    }
    RemoveModule(first);
  }
}

ModuleManagerFactory ModuleManager::Factory(CallDatabaseManagerFactory databaseFactory) {
  return [databaseFactory](ZUVServer& server, const ModuleSectionPtr& section,
                           const ZUVFolderSpecification& folder) -> std::unique_ptr<ServerModuleManager> {
    // The database factory is in place before anyone can load a module, so an 'MIni' call can
    // already get a database manager.
    auto manager = std::make_unique<ModuleManager>(&server, section, folder);
    manager->SetCallDatabaseManagerFactory(databaseFactory);
    return manager;
  };
}

void ModuleManager::LoadAllModules() {
  std::vector<ZUVFileSystemItem> items;
  try {
    modulesFolder_.GetItems(&items, [](const FolderEntry& entry) {
      return !entry.isFolder && IsModuleLibraryName(entry.name);
    });
  } catch (...) {
    return;
  }
  // Folders list in no fixed order on Linux; by name, letter case ignored,
  // the load order (and so which of two modules registering one tag is found
  // first) is the same on every machine.
  std::sort(items.begin(), items.end(), [](const ZUVFileSystemItem& a, const ZUVFileSystemItem& b) {
    return a.GetName().Compare(b.GetName(), true) == kLess;
  });
  for (const ZUVFileSystemItem& item : items) {
    try {
      AcknowledgeModule(ZUVFileSpecification(item));
    } catch (...) {
      // An entry that is no file any more (or exhausted memory) is skipped.
    }
  }
}

ZUVModule* ModuleManager::AcknowledgeModule(const ZUVFileSpecification& libraryFile) {
  ZUVModule* module = FindModuleByFile(libraryFile);
  if (module == nullptr) {
    // fetch_add returns the old value: the first record gets 0 + 1 = 1. Removing a module does not
    // give its number back.
    uint32_t number = moduleNumberCounter.fetch_add(1) + 1;
    auto made = std::make_unique<ZUVModule>(server_, this, libraryFile, number);
    module = made.get();
    // The record is listed before it is loaded, and this lock ends with the block, so the module's
    // own initialization can look things up in the manager.
    std::lock_guard<std::mutex> hold(listLock_);
    modules_.push_back(std::move(made));
  }
  ZUVString fileName = module->GetFileName();
  // Without a module section every module is loaded and enabled. The record exists whatever the
  // settings say.
  if (moduleSection_ == nullptr || moduleSection_->GetModuleLoad(fileName)) {
    if (!module->IsLoaded()) LoadModule(module);
  }
  if (moduleSection_ == nullptr || moduleSection_->GetModuleEnable(fileName)) module->Enable();
  return module;
}

bool ModuleManager::LoadModule(ZUVModule* module) {
  // A failed initialization leaves the record in the list and writes no message here.
  if (!module->IsLoaded() && !module->Initialize()) return false;
  ZUVString text(kLoadedModuleMessage);
  // A module that reported no name is shown by its file name.
  const ZUVString name = module->GetName();
  ReplacePlaceholder(&text, kModuleNamePlaceholder, name.IsEmpty() ? module->GetFileName() : name);
  ReplacePlaceholder(&text, kModuleVersionPlaceholder, module->GetVersion());
  ReplacePlaceholder(&text, kModuleAuthorPlaceholder, module->GetAuthor());
  server_->GetEventLog().LogNote(text);
  server_->DisplayMessage(text, kDisplayStatus);
  return true;
}

ZUVModule* ModuleManager::FindModuleByFile(const ZUVFileSpecification& libraryFile) const {
  ZUVString name = libraryFile.GetName();
  std::lock_guard<std::mutex> hold(listLock_);
  // Compares file names without their folder, newest record first. The pointer survives later
  // growth of modules_, because the vector holds unique_ptrs and moves only those.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    if ((*it)->GetFileName().EqualsIgnoreCase(name)) return it->get();
  }
  return nullptr;
}

ZUVModule* ModuleManager::FindModuleByNumber(uint32_t number) const {
  std::lock_guard<std::mutex> hold(listLock_);
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    if ((*it)->GetNumber() == number) return it->get();
  }
  return nullptr;
}

void ModuleManager::RemoveModule(ZUVModule* module) {
  ZUVString text(kIgnoringModuleMessage);
  ReplacePlaceholder(&text, kModuleNamePlaceholder, module->GetFileName());
  if (!destroying_) server_->DisplayMessage(text, kDisplayStatus);
  std::unique_ptr<ZUVModule> record;
  {
    std::lock_guard<std::mutex> hold(listLock_);
    auto found = std::find_if(modules_.begin(), modules_.end(),
                              [module](const std::unique_ptr<ZUVModule>& m) { return m.get() == module; });
    if (found == modules_.end()) return;
    // Taking the record out under the lock hides it from lookups; it is destroyed later, outside
    // the lock, because termination runs module code.
    record = std::move(*found);
    modules_.erase(found);
  }
  // Registrations go before the library does, or a lookup could still find a handler whose code is
  // unloaded.
  tagRegistry_.RemoveModuleTags(module);
  actionRegistry_.RemoveModuleActions(module);
  record.reset();  // terminates and unloads
  // Whatever its 'MTrm' registered again must not outlive the record.
  tagRegistry_.RemoveModuleTags(module);
  actionRegistry_.RemoveModuleActions(module);
}

void ModuleManager::ForEachModuleByName(const std::function<bool(ZUVModule& module)>& callback) const {
  std::multimap<std::string, ZUVModule*> byName;
  {
    std::lock_guard<std::mutex> hold(listLock_);
    // The snapshot lets the callback run without the lock and call the manager. Names sort by
    // bytes here ("Z.so" before "a.so"), unlike the load order, and equal names are both kept. The
    // callback must not remove a module still to come: its pointer in the snapshot would dangle.
    for (const auto& module : modules_) byName.emplace(module->GetFileName().ToStdString(), module.get());
  }
  for (const auto& [name, module] : byName) {
    if (!callback(*module)) break;
  }
}

std::vector<ZUVModule*> ModuleManager::GetModules() const {
  std::lock_guard<std::mutex> hold(listLock_);
  std::vector<ZUVModule*> list;
  for (const auto& module : modules_) list.push_back(module.get());
  return list;
}

bool ModuleManager::FindTagHandler(const HashedName& tagName, Domain* domain, Region* region,
                                   TagRegistration* found) const {
  if (server_->IsShuttingDown()) return false;
  if (moduleSection_ != nullptr && moduleSection_->GetDisableAllModules()) return false;
  return tagRegistry_.FindTagHandler(tagName, domain, region, found);
}

bool ModuleManager::FindTagHandler(uint32_t tagHash, ModuleSwitches* switches, TagRegistration* found) const {
  // Unlike the other overload this does not look at disableAllModules; the caller must have done
  // so.
  if (server_->IsShuttingDown()) return false;
  return tagRegistry_.FindTagHandler(tagHash, switches, found);
}

bool ModuleManager::AreAllModulesDisabled() const {
  return moduleSection_ != nullptr && moduleSection_->GetDisableAllModules();
}

void ModuleManager::DispatchAction(ZUVString* output, ModuleRequest* request, Domain* domain,
                                   Region* region) {
  output->Clear();
  if (request == nullptr) return;
  try {
    ZUVString key = ActionKeyOfPath(request->LookupServerVariable(kScriptNameVariable));
    if (ZUVModule* owner = actionRegistry_.FindActionOwner(key)) {
      owner->ProcessAction(output, request, domain, region);
    }
  } catch (...) {
    // Whatever was written before the exception is dropped, so no half result goes out.
    output->Clear();
  }
}

bool ModuleManager::IsCallTraceOn() const {
  return callTrace_.load(std::memory_order_relaxed) || server_->IsCallTraceOn();
}

void ModuleManager::SetCallDatabaseManagerFactory(CallDatabaseManagerFactory factory) {
  // No lock protects databaseFactory_: set it before modules are loaded or calls run.
  databaseFactory_ = std::move(factory);
}

std::shared_ptr<void> ModuleManager::MakeCallDatabaseManager() const {
  if (!databaseFactory_) return nullptr;
  return databaseFactory_(*server_);
}

}  // namespace zuv
