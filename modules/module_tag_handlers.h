// ModuleTagHandlers: the tag processor's way into the modules for one
// request. Each lookup asks the module manager's tag registry (with the
// request's domain and region switches) and answers a TagHandler that calls
// the found module's ProcessTag. The request's page context owns one and
// forwards TagProcessorHost::FindTagHandler to it; used on the request's
// thread only. Handlers stay valid until this object is destroyed. The
// preferences are read once per request: the disableAllModules switch at the
// first lookup, each module's domain and region switches at its first, and
// the call trace switch at the first call. A found handler is remembered by
// the tag's hash: a page names the same few tags again and again. It serves
// again while the registry's generation is the one it was found at and its
// module is still active; otherwise the registry is asked anew.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/hashed_name.h"
#include "modules/tag_registry.h"
#include "tags/tag_handler.h"

namespace zuv {

class Domain;
class ModuleManager;
class ModuleRequest;
class Region;
class ZUVModule;

class ModuleTagHandlers : private ModuleSwitches {
 public:
  // Everything given outlives this object; request, domain and region may
  // be null (no request data, no switches).
  ModuleTagHandlers(ModuleManager* manager, ModuleRequest* request, Domain* domain, Region* region);
  ~ModuleTagHandlers() override;
  ModuleTagHandlers(const ModuleTagHandlers&) = delete;
  ModuleTagHandlers& operator=(const ModuleTagHandlers&) = delete;

  // The handler of the module that answers the tag now, or null.
  // tagHash: the name's hash, letter case ignored.
  TagHandler* FindTagHandler(uint32_t tagHash);

 private:
  class Handler;
  struct Switches {
    ZUVModule* module;
    bool domainEnables;
    bool regionEnables;
  };
  struct Remembered {
    uint32_t tagHash;
    uint64_t generation;  // the registry's when the handler was found
    Handler* handler;
  };
  static constexpr size_t kMaxRemembered = 16;

  TagHandler* Remember(uint32_t tagHash, uint64_t generation, Handler* handler);
  // Read at the first call.
  bool IsCallTraceOn();

  bool DomainEnables(ZUVModule* module) override;
  bool RegionEnables(ZUVModule* module) override;
  const Switches& SwitchesOf(ZUVModule* module);

  ModuleManager* manager_;
  ModuleRequest* request_;
  Domain* domain_;
  Region* region_;
  std::vector<std::unique_ptr<Handler>> handlers_;  // one per (module, options)
  std::vector<Switches> switches_;                  // one per module asked about
  int allDisabled_ = -1;                            // unknown until the first lookup
  int callTrace_ = -1;                              // unknown until the first call
  std::vector<Remembered> remembered_;              // at most kMaxRemembered
  size_t nextReplaced_ = 0;                         // the entry a new one replaces when full
};

}  // namespace zuv
