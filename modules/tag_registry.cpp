#include "modules/tag_registry.h"

#include <algorithm>
#include <unordered_map>

#include "logging/log_file.h"
#include "modules/module_messages.h"
#include "modules/zuv_module.h"
#include "server/domain.h"
#include "server/region.h"

namespace zuv {

namespace {

// Generations are drawn from one process-wide counter, so that a thread's
// copies of a registry that is gone never pass for those of a new one at the
// same address.
std::atomic<uint64_t> generationCounter{0};

uint64_t NextGeneration() { return generationCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

// A thread's copies of the registration lists it looked up. Bounded: past
// kMaxCopies names the copies are dropped and made again as needed.
struct ThreadCopies {
  static constexpr size_t kMaxCopies = 256;
  const void* registry = nullptr;
  uint64_t generation = 0;
  std::unordered_map<uint32_t, std::vector<TagRegistration>> lists;
};

}  // namespace

TagRegistry::TagRegistry(LogFile* log) : log_(log), generation_(NextGeneration()) {}

void TagRegistry::NewGeneration() { generation_.store(NextGeneration(), std::memory_order_release); }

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
  NewGeneration();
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
  NewGeneration();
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
  NewGeneration();
}

void TagRegistry::CopyRegistrations(uint32_t hash, std::vector<TagRegistration>* entries) const {
  entries->clear();
  RegistrationList* list;
  {
    std::shared_lock<std::shared_mutex> hold(lock_);
    list = FindListLocked(hash, nullptr);
  }
  if (list == nullptr) return;
  std::lock_guard<std::mutex> hold(list->lock);
  *entries = list->entries;
}

const std::vector<TagRegistration>& TagRegistry::Registrations(uint32_t hash) const {
  thread_local ThreadCopies copies;
  // Read before copying: a change during the copy leaves a newer generation
  // behind, and the next lookup copies again.
  const uint64_t generation = GetGeneration();
  if (copies.registry != this || copies.generation != generation ||
      copies.lists.size() >= ThreadCopies::kMaxCopies) {
    copies.lists.clear();
    copies.registry = this;
    copies.generation = generation;
  }
  auto found = copies.lists.find(hash);
  if (found != copies.lists.end()) return found->second;
  std::vector<TagRegistration>& entries = copies.lists[hash];
  CopyRegistrations(hash, &entries);
  return entries;
}

namespace {

// The switches read from the preferences at every question.
class PreferenceSwitches : public ModuleSwitches {
 public:
  PreferenceSwitches(Domain* domain, Region* region) : domain_(domain), region_(region) {}
  bool DomainEnables(ZUVModule* module) override {
    return domain_ == nullptr || domain_->IsModuleEnabled(module->GetFileName());
  }
  bool RegionEnables(ZUVModule* module) override {
    return region_ == nullptr || region_->IsModuleEnabled(module->GetFileName());
  }

 private:
  Domain* domain_;
  Region* region_;
};

}  // namespace

bool TagRegistry::FindTagHandler(const HashedName& tagName, Domain* domain, Region* region,
                                 TagRegistration* found) const {
  PreferenceSwitches switches(domain, region);
  return FindTagHandler(tagName.GetHash(), &switches, found);
}

bool TagRegistry::FindTagHandler(uint32_t tagHash, ModuleSwitches* switches, TagRegistration* found) const {
  // A registration removed after the copy was made may still be seen here,
  // as during a walk of the list itself; its module record lives on until
  // the manager is destroyed, and a call into it checks its state again.
  for (const TagRegistration& registration : Registrations(tagHash)) {
    if (!registration.module->IsActive()) continue;
    if (switches != nullptr && !switches->DomainEnables(registration.module)) return false;
    if (switches == nullptr || switches->RegionEnables(registration.module)) {
      *found = registration;
      return true;
    }
  }
  return false;
}

}  // namespace zuv
