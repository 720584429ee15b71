/*
 * Turns a tag hash into an object the tag processor can call, and passes that call on to the
 * module with the request, domain and region. A lookup tries the remembered hashes first, then the
 * manager, and reuses or creates a Handler for the answer. Handlers point back to their owner for
 * this shared state, so they must not outlive it.
 */
#include "modules/module_tag_handlers.h"

#include "modules/module_manager.h"
#include "server/domain.h"
#include "server/region.h"
#include "modules/zuv_module.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

class ModuleTagHandlers::Handler : public TagHandler {
 public:
  Handler(const TagRegistration& registration, ModuleTagHandlers* owner)
      : registration_(registration), owner_(owner) {}

  uint32_t GetProcessingOptions() const override { return registration_.options; }

  ResultCode ProcessTag(ZUVTagCall& call, ZUVString* output) override {
    return registration_.module->ProcessTag(&call, owner_->request_, owner_->domain_, owner_->region_, output,
                                            owner_->IsCallTraceOn());
  }

  bool IsModuleActive() const { return registration_.module->IsActive(); }

  // The tag hash is left out on purpose: two tags registered by one module with equal options
  // share one Handler.
  bool Matches(const TagRegistration& other) const {
    return registration_.module == other.module && registration_.options == other.options;
  }

 private:
  TagRegistration registration_;
  ModuleTagHandlers* owner_;
};

ModuleTagHandlers::ModuleTagHandlers(ModuleManager* manager, ModuleRequest* request, Domain* domain,
                                     Region* region)
    : manager_(manager), request_(request), domain_(domain), region_(region) {}

// Defaulted here because destroying the unique_ptrs needs the complete Handler type, which the
// header only declares.
ModuleTagHandlers::~ModuleTagHandlers() = default;

const ModuleTagHandlers::Switches& ModuleTagHandlers::SwitchesOf(ZUVModule* module) {
  for (const Switches& known : switches_) {
    if (known.module == module) return known;
  }
  const ZUVString fileName = module->GetFileName();
  // A null domain or region counts as enabled.
  switches_.push_back({module, domain_ == nullptr || domain_->IsModuleEnabled(fileName),
                       region_ == nullptr || region_->IsModuleEnabled(fileName)});
  // The reference is good only until the next push_back may move the vector; both callers copy one
  // bool out at once.
  return switches_.back();
}

bool ModuleTagHandlers::DomainEnables(ZUVModule* module) { return SwitchesOf(module).domainEnables; }

bool ModuleTagHandlers::RegionEnables(ZUVModule* module) { return SwitchesOf(module).regionEnables; }

bool ModuleTagHandlers::IsCallTraceOn() {
  // manager_ needs no null check, since only a Handler calls this and none is created without a
  // manager.
  if (callTrace_ < 0) callTrace_ = manager_->IsCallTraceOn() ? 1 : 0;
  return callTrace_ != 0;
}

TagHandler* ModuleTagHandlers::FindTagHandler(uint32_t tagHash) {
  if (manager_ == nullptr) return nullptr;
  if (allDisabled_ < 0) allDisabled_ = manager_->AreAllModulesDisabled() ? 1 : 0;
  if (allDisabled_ != 0) return nullptr;
  // Read before the lookup: a change during it leaves a newer generation
  // behind, and the next lookup asks again.
  const uint64_t generation = manager_->GetTagRegistry().GetGeneration();
  for (const Remembered& known : remembered_) {
    if (known.tagHash == tagHash) {
      if (known.generation == generation && known.handler->IsModuleActive()) return known.handler;
      break;
    }
  }
  TagRegistration found;
  // A miss is not remembered, so an unanswered tag asks the manager each time.
  if (!manager_->FindTagHandler(tagHash, this, &found)) return nullptr;
  for (const auto& handler : handlers_) {
    if (handler->Matches(found)) return Remember(tagHash, generation, handler.get());
  }
  handlers_.push_back(std::make_unique<Handler>(found, this));
  return Remember(tagHash, generation, handlers_.back().get());
}

TagHandler* ModuleTagHandlers::Remember(uint32_t tagHash, uint64_t generation, Handler* handler) {
  for (Remembered& known : remembered_) {
    if (known.tagHash == tagHash) {
      // Overwriting the stale entry keeps one entry per hash.
      known = {tagHash, generation, handler};
      return handler;
    }
  }
  if (remembered_.size() < kMaxRemembered) {
    remembered_.push_back({tagHash, generation, handler});
  } else {
    // Replacement goes round in order: the 17th hash takes slot 0, the 18th slot 1. The displaced
    // handler stays alive in handlers_, so pointers already given out remain valid.
    remembered_[nextReplaced_] = {tagHash, generation, handler};
    nextReplaced_ = (nextReplaced_ + 1) % kMaxRemembered;
  }
  return handler;
}

}  // namespace zuv
