#include "modules/module_tag_handlers.h"

#include "modules/module_manager.h"
#include "modules/zuv_module.h"
#include "tags/zuv_tag_call.h"

namespace zuv {

class ModuleTagHandlers::Handler : public TagHandler {
 public:
  Handler(const TagRegistration& registration, const ModuleTagHandlers* owner)
      : registration_(registration), owner_(owner) {}

  uint32_t GetProcessingOptions() const override { return registration_.options; }

  ResultCode ProcessTag(ZUVTagCall& call, ZUVString* output) override {
    return registration_.module->ProcessTag(&call, owner_->request_, owner_->domain_,
                                            owner_->region_, output);
  }

  bool Matches(const TagRegistration& other) const {
    return registration_.module == other.module && registration_.options == other.options;
  }

 private:
  TagRegistration registration_;
  const ModuleTagHandlers* owner_;
};

ModuleTagHandlers::ModuleTagHandlers(ModuleManager* manager, ModuleRequest* request, Domain* domain,
                                     Region* region)
    : manager_(manager), request_(request), domain_(domain), region_(region) {}

ModuleTagHandlers::~ModuleTagHandlers() = default;

TagHandler* ModuleTagHandlers::FindTagHandler(const HashedName& tagName) {
  if (manager_ == nullptr) return nullptr;
  TagRegistration found;
  if (!manager_->FindTagHandler(tagName, domain_, region_, &found)) return nullptr;
  for (const auto& handler : handlers_) {
    if (handler->Matches(found)) return handler.get();
  }
  handlers_.push_back(std::make_unique<Handler>(found, this));
  return handlers_.back().get();
}

}  // namespace zuv
