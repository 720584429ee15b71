/*
 * Answers a virtual host's settings from its element in the preference tree and supplies a
 * fallback where the element holds nothing: its own name or "*" for the hosts, the server's
 * credentials for the administrator, and "on" for modules. Region lookups by URL path use a region
 * list that each thread keeps until the tree lock's generation moves on, while the other region
 * calls fetch the list from the tree.
 */
#include "server/domain.h"

#include <memory>

#include "server/kept_module_switches.h"
#include "server/preferences_root.h"

namespace zuv {
namespace {

constexpr const char* kValidDomains = "validDomains";
constexpr const char* kDomainUsername = "domainUsername";
constexpr const char* kDomainPassword = "domainPassword";
constexpr const char* kRegions = "regions";
constexpr const char* kModule = "module";
constexpr const char* kEnabled = "enabled";

}  // namespace

Domain::Domain(const ZUVString& attributes, const PreferencesRoot* root,
               std::shared_ptr<PreferenceTreeLock> lock)
    : PreferenceElement("domain", attributes, std::move(lock)), root_(root) {}

PreferenceElementPtr Domain::MakeChild(const ZUVString& name, const ZUVString& attributes) {
  // GetRegionList casts the `regions` child to RegionList, which works only because the element is
  // made with that type here. One that carries attributes becomes an ordinary element.
  if (name.EqualsIgnoreCase(kRegions) && attributes.IsEmpty())
    return std::make_shared<RegionList>(GetLock());
  return PreferenceElement::MakeChild(name, attributes);
}

ZUVString Domain::GetName() const { return GetAttribute("name"); }

bool Domain::IsDefaultDomain() const { return GetName().EqualsIgnoreCase(kDefaultDomainName); }

ZUVString Domain::GetValidDomains() const {
  return GetText(kValidDomains, IsDefaultDomain() ? ZUVString("*") : GetName());
}

void Domain::SetValidDomains(const ZUVString& hosts) {
  SetValue(kValidDomains, NormalizeValidDomains(hosts));
}

ZUVString Domain::NormalizeValidDomains(const ZUVString& hosts) {
  ZUVString text(hosts);
  text.ReplaceAll("\t", " ");
  text.ReplaceAll("\r", " ");
  text.ReplaceAll("\n", " ");
  text.Trim(" \r");
  // One pass can leave a pair behind, as four spaces may shrink to two, so the passes repeat until
  // nothing is replaced.
  while (text.ReplaceAll("  ", " ") > 0) {
  }
  return text;
}

ZUVString Domain::GetDomainUsername() const {
  ZUVString name;
  if (GetTextIfPresent(kDomainUsername, &name)) return name;
  return root_->GetAdminUsername();
}

void Domain::SetDomainUsername(const ZUVString& name) { SetValue(kDomainUsername, name); }

ZUVString Domain::GetDomainPassword() const {
  ZUVString stored;
  ZUVString plain;
  // Name and password fall back separately, so a domain with only a user name of its own is paired
  // with the server's password.
  if (GetTextIfPresent(kDomainPassword, &stored) && root_->DecryptSetting(stored, &plain)) return plain;
  return root_->GetAdminPassword();
}

void Domain::SetDomainPassword(const ZUVString& password) {
  SetValue(kDomainPassword, root_->EncryptSetting(password));
}

PreferenceElementPtr Domain::FindModuleEntry(const ZUVString& libraryFileName) {
  return FindOrAddChild(kModule, Region::ModuleEntryAttributes(libraryFileName));
}

bool Domain::IsModuleEnabled(const ZUVString& libraryFileName) const {
  // Captures nothing, because KeptModuleSwitches takes a plain function pointer; the domain and
  // the name arrive as arguments.
  auto lookup = [](const PreferenceElement& self, const ZUVString& name) {
    PreferenceElementPtr entry = self.FindChild(kModule, Region::ModuleEntryAttributes(name));
    return entry ? entry->GetBoolean(kEnabled, true) : true;
  };
  return KeptModuleSwitches::IsEnabled(*this, libraryFileName, lookup);
}

void Domain::SetModuleEnabled(const ZUVString& libraryFileName, bool enabled) {
  FindModuleEntry(libraryFileName)->SetBoolean(kEnabled, enabled);
}

RegionListPtr Domain::GetRegionList() {
  auto regions = std::dynamic_pointer_cast<RegionList>(FindOrAddChild(kRegions));
  if (regions && !regions->GetRootRegion()) regions->RebuildRegionTable();
  return regions;
}

RegionPtr Domain::GetRootRegion() { return GetRegionList()->GetRootRegion(); }

RegionList& Domain::KnownRegionList() {
  struct Known {
    const Domain* domain = nullptr;
    uint64_t generation = 0;
    RegionListPtr regions;  // kept alive while known
  };
  // On the heap: the thread's own block of a loaded library is small.
  thread_local std::unique_ptr<Known> known;
  if (known == nullptr) known = std::make_unique<Known>();
  const uint64_t generation = PreferenceTreeLock::Generation();
  // Each thread has one slot, so calls that alternate between two domains fetch the list each
  // time. The returned reference stays valid only until this thread refills the slot.
  if (known->domain != this || known->generation != generation || known->regions == nullptr) {
    // Found after the generation was read: a change in between is found
    // again at the next call.
    known->regions = GetRegionList();
    known->domain = this;
    known->generation = generation;
  }
  return *known->regions;
}

RegionPtr Domain::FindRegionForPath(const ZUVString& urlPath) { return KnownRegionList().FindRegionForPath(urlPath); }

RegionPtr Domain::FindRegionByPath(const ZUVString& path) {
  return GetRegionList()->FindRegionByPath(path);
}

}  // namespace zuv
