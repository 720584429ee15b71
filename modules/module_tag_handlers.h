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
// module is still active; otherwise the registry is asked anew. The first
// kInlineHandlers handlers and kInlineSwitches modules' switches are kept in
// the object itself: a page that calls a few modules allocates nothing here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
  // Calls the registration's module for one tag, with this request's data.
  class Handler : public TagHandler {
   public:
    Handler(const TagRegistration& registration, ModuleTagHandlers* owner)
        : registration_(registration), owner_(owner) {}
    uint32_t GetProcessingOptions() const override { return registration_.options; }
    ResultCode ProcessTag(ZUVTagCall& call, ZUVString* output) override;
    bool IsModuleActive() const;
    bool Matches(const TagRegistration& other) const {
      return registration_.module == other.module && registration_.options == other.options;
    }

   private:
    TagRegistration registration_;
    ModuleTagHandlers* owner_;
  };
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
  static constexpr size_t kInlineHandlers = 4;
  static constexpr size_t kInlineSwitches = 4;

  TagHandler* Remember(uint32_t tagHash, uint64_t generation, Handler* handler);
  // The handler for found: one made before for the same module and options,
  // or a new one (which stays where it is until this object goes).
  Handler* HandlerFor(const TagRegistration& found);
  // Read at the first call.
  bool IsCallTraceOn();

  bool DomainEnables(ZUVModule* module) override;
  bool RegionEnables(ZUVModule* module) override;
  const Switches& SwitchesOf(ZUVModule* module);

  ModuleManager* manager_;
  ModuleRequest* request_;
  Domain* domain_;
  Region* region_;
  // One handler per (module, options): the first ones here, more on the heap.
  std::array<std::optional<Handler>, kInlineHandlers> inlineHandlers_;
  size_t inlineHandlerCount_ = 0;
  std::vector<std::unique_ptr<Handler>> moreHandlers_;
  // One entry per module asked about: the first ones here, more in the vector.
  std::array<Switches, kInlineSwitches> inlineSwitches_{};
  size_t inlineSwitchCount_ = 0;
  std::vector<Switches> moreSwitches_;
  int allDisabled_ = -1;  // unknown until the first lookup
  int callTrace_ = -1;    // unknown until the first call
  std::array<Remembered, kMaxRemembered> remembered_{};
  size_t rememberedCount_ = 0;
  size_t nextReplaced_ = 0;  // the entry a new one replaces when full
};

}  // namespace zuv
