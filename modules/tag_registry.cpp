#include "modules/tag_registry.h"

#include <algorithm>

#include "logging/log_file.h"
#include "modules/module_messages.h"
#include "modules/zuv_module.h"
#include "server/domain.h"
#include "server/region.h"

namespace zuv {

TagRegistry::TagRegistry(LogFile* log) : log_(log) {}

TagRegistry::~TagRegistry() = default;

ZUVString TagRegistry::OptionsAsBinary(uint32_t options) {
  return ZUVString::FromUnsigned(options, 2, 32);
}

TagRegistry::RegistrationList* TagRegistry::FindListLocked(uint32_t hash, size_t* insertAt) const {
  auto position = std::lower_bound(hashes_.begin(), hashes_.end(), hash);
  size_t index = size_t(position - hashes_.begin());
  if (insertAt != nullptr) *insertAt = index;
  if (position != hashes_.end() && *position == hash) return lists_[index].get();
  return nullptr;
}

TagRegistry::RegistrationList* TagRegistry::FindList(const HashedName& name, bool create) {
  uint32_t hash = name.GetHash();
  {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (RegistrationList* list = FindListLocked(hash, nullptr)) return list;
  }
  if (!create) return nullptr;
  auto made = std::make_unique<RegistrationList>();
  std::unique_lock<std::shared_mutex> hold(lock_);
  size_t insertAt = 0;
  // Another thread may have inserted it meanwhile; its list is the one.
  if (RegistrationList* list = FindListLocked(hash, &insertAt)) return list;
  RegistrationList* list = made.get();
  hashes_.insert(hashes_.begin() + ptrdiff_t(insertAt), hash);
  lists_.insert(lists_.begin() + ptrdiff_t(insertAt), std::move(made));
  return list;
}

void TagRegistry::LogRegistration(const char* message, ZUVModule* module, const ZUVString& tagName,
                                  uint32_t options) {
  ZUVString text(message);
  ReplacePlaceholder(&text, kModuleNamePlaceholder, module->GetName());
  ReplacePlaceholder(&text, kModuleVersionPlaceholder, module->GetVersion());
  ReplacePlaceholder(&text, kTagNamePlaceholder, tagName);
  ReplacePlaceholder(&text, kTagOptionsPlaceholder, OptionsAsBinary(options));
  log_->LogNote(text);
}

void TagRegistry::RegisterTag(ZUVModule* module, const ZUVString& tagName, uint32_t options) {
  RegistrationList* list = FindList(HashedName(tagName, true), true);
  {
    std::lock_guard<std::mutex> hold(list->lock);
    list->entries.insert(list->entries.begin(), TagRegistration{module, options});
  }
  LogRegistration(kRegisteredTagMessage, module, tagName, options);
}

void TagRegistry::UnregisterTag(ZUVModule* module, const ZUVString& tagName) {
  // A name nobody registered gets no list: there is nothing to remove.
  if (RegistrationList* list = FindList(HashedName(tagName, true), false)) {
    std::lock_guard<std::mutex> hold(list->lock);
    auto found = std::find_if(list->entries.begin(), list->entries.end(),
                              [module](const TagRegistration& r) { return r.module == module; });
    if (found != list->entries.end()) list->entries.erase(found);
  }
  LogRegistration(kUnregisteredTagMessage, module, tagName, 0);
}

void TagRegistry::RemoveModuleTags(ZUVModule* module) {
  // Every registration goes (a module may have registered a tag twice): the
  // record is about to be deleted or its library unloaded.
  for (size_t index = 0;; ++index) {
    RegistrationList* list;
    {
      std::shared_lock<std::shared_mutex> hold(lock_);
      if (index >= lists_.size()) break;
      list = lists_[index].get();
    }
    std::lock_guard<std::mutex> hold(list->lock);
    std::erase_if(list->entries, [module](const TagRegistration& r) { return r.module == module; });
  }
}

bool TagRegistry::FindTagHandler(const HashedName& tagName, Domain* domain, Region* region,
                                 TagRegistration* found) const {
  RegistrationList* list;
  {
    std::shared_lock<std::shared_mutex> hold(lock_);
    list = FindListLocked(tagName.GetHash(), nullptr);
  }
  if (list == nullptr) return false;
  for (size_t index = 0;; ++index) {
    TagRegistration registration;
    {
      std::lock_guard<std::mutex> hold(list->lock);
      if (index >= list->entries.size()) return false;
      registration = list->entries[index];
    }
    if (!registration.module->IsActive()) continue;
    ZUVString fileName = registration.module->GetFileName();
    if (domain != nullptr && !domain->IsModuleEnabled(fileName)) return false;
    if (region == nullptr || region->IsModuleEnabled(fileName)) {
      *found = registration;
      return true;
    }
  }
}

}  // namespace zuv
