#include "modules/module_tag_handlers.h"

#include "modules/module_manager.h"
#include "server/domain.h"
#include "server/region.h"
#include "modules/zuv_module.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

ResultCode ModuleTagHandlers::Handler::ProcessTag(ZUVTagCall& call, ZUVString* output) {
  return registration_.module->ProcessTag(&call, owner_->request_, owner_->domain_, owner_->region_, output,
                                          owner_->IsCallTraceOn());
}

bool ModuleTagHandlers::Handler::IsModuleActive() const { return registration_.module->IsActive(); }

ModuleTagHandlers::ModuleTagHandlers(ModuleManager* manager, ModuleRequest* request, Domain* domain,
                                     Region* region)
    : manager_(manager), request_(request), domain_(domain), region_(region) {}

// Defaulted here because destroying the unique_ptrs needs the complete Handler type, which the
// header only declares.
ModuleTagHandlers::~ModuleTagHandlers() = default;

const ModuleTagHandlers::Switches& ModuleTagHandlers::SwitchesOf(ZUVModule* module) {
  for (size_t i = 0; i < inlineSwitchCount_; ++i) {
    if (inlineSwitches_[i].module == module) return inlineSwitches_[i];
  }
  for (const Switches& known : moreSwitches_) {
    if (known.module == module) return known;
  }
  const ZUVString fileName = module->GetFileName();
  const Switches made{module, domain_ == nullptr || domain_->IsModuleEnabled(fileName),
                      region_ == nullptr || region_->IsModuleEnabled(fileName)};
  if (inlineSwitchCount_ < kInlineSwitches) return inlineSwitches_[inlineSwitchCount_++] = made;
  moreSwitches_.push_back(made);
  return moreSwitches_.back();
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
  for (size_t i = 0; i < rememberedCount_; ++i) {
    const Remembered& known = remembered_[i];
    if (known.tagHash == tagHash) {
      if (known.generation == generation && known.handler->IsModuleActive()) return known.handler;
      break;
    }
  }
  TagRegistration found;
  if (!manager_->FindTagHandler(tagHash, this, &found)) return nullptr;
  return Remember(tagHash, generation, HandlerFor(found));
}

ModuleTagHandlers::Handler* ModuleTagHandlers::HandlerFor(const TagRegistration& found) {
  for (size_t i = 0; i < inlineHandlerCount_; ++i) {
    if (inlineHandlers_[i]->Matches(found)) return &*inlineHandlers_[i];
  }
  for (const auto& handler : moreHandlers_) {
    if (handler->Matches(found)) return handler.get();
  }
  if (inlineHandlerCount_ < kInlineHandlers) return &inlineHandlers_[inlineHandlerCount_++].emplace(found, this);
  moreHandlers_.push_back(std::make_unique<Handler>(found, this));
  return moreHandlers_.back().get();
}

TagHandler* ModuleTagHandlers::Remember(uint32_t tagHash, uint64_t generation, Handler* handler) {
  for (size_t i = 0; i < rememberedCount_; ++i) {
    if (remembered_[i].tagHash == tagHash) {
      remembered_[i] = {tagHash, generation, handler};
      return handler;
    }
  }
  if (rememberedCount_ < kMaxRemembered) {
    remembered_[rememberedCount_++] = {tagHash, generation, handler};
  } else {
    remembered_[nextReplaced_] = {tagHash, generation, handler};
    nextReplaced_ = (nextReplaced_ + 1) % kMaxRemembered;
  }
  return handler;
}

}  // namespace zuv
