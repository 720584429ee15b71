#include "frontend/module_link.h"

#include "frontend/zuv_action_request.h"
#include "frontend/zuv_page_request.h"
#include "modules/action_registry.h"
#include "modules/module_database_calls.h"
#include "modules/module_manager.h"
#include "modules/module_tag_handlers.h"

namespace zuv {

// The module manager plugs in here. The server holds it as a
// ServerModuleManager (server/module_manager_hooks.h); these three functions
// are the only parts of the front end that look behind that interface. A
// server built without it (or with another kind) has no modules: every
// answer below is then "none".

namespace {

ModuleManager* ModuleManagerOf(const ZUVRequest& request) {
  return dynamic_cast<ModuleManager*>(request.GetModuleManager());
}

// The tag lookup of one page request over the module manager's registry.
class ModuleManagerPageLink : public PageModuleLink {
 public:
  ModuleManagerPageLink(ModuleManager* manager, ZUVPageRequest& request)
      : handlers_(manager, &request, request.GetDomain().get(), request.GetRegion().get()) {}

  TagHandler* FindTagHandler(uint32_t tagHash) override { return handlers_.FindTagHandler(tagHash); }

 private:
  ModuleTagHandlers handlers_;
};

}  // namespace

ModuleManagerFactory GetExtensionModuleManagerFactory(bool callTrace) {
  // Calls outside a request ('MIni', 'MTrm', 'MGPr', 'MSPr') get a database
  // manager of their own.
  ModuleManagerFactory make = ModuleManager::Factory(ModuleCallDatabaseManagerFactory());
  if (!callTrace) return make;
  return [make](ZUVServer& server, const ModuleSectionPtr& section,
                const ZUVFolderSpecification& folder) -> std::unique_ptr<ServerModuleManager> {
    std::unique_ptr<ServerModuleManager> manager = make(server, section, folder);
    if (auto* modules = dynamic_cast<ModuleManager*>(manager.get())) modules->SetCallTrace(true);
    return manager;
  };
}

std::unique_ptr<PageModuleLink> MakePageModuleLink(ZUVPageRequest& request) {
  ModuleManager* manager = ModuleManagerOf(request);
  if (manager == nullptr) return nullptr;
  return std::make_unique<ModuleManagerPageLink>(manager, request);
}

bool DispatchModuleAction(ZUVActionRequest& request, ZUVString* output) {
  output->Clear();
  ModuleManager* manager = ModuleManagerOf(request);
  if (manager == nullptr) return false;
  if (manager->GetActionRegistry().FindActionOwner(ActionKeyOfPath(request.GetRequestPath())) == nullptr) {
    return false;
  }
  manager->DispatchAction(output, &request, request.GetDomain().get(), request.GetRegion().get());
  return true;
}

}  // namespace zuv
