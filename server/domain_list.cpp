#include "server/domain_list.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/split_text.h"
#include "server/thread_table_copy.h"

namespace zuv {
namespace {

constexpr const char* kDomain = "domain";
constexpr const char* kRegions = "regions";

// Table entries carry this hash in place of the name, so filling and searching the tables must
// both go through this function.
uint32_t NameHash(const ZUVString& name) { return HashedName::Hash(name, true); }

// Names that the file could not carry inside name="...".
bool IsStorableName(const ZUVString& name) {
  if (name.IsEmpty()) return false;
  for (char c : name.View()) {
    // DomainAttributes puts the name between double quotes as it stands, so a quote inside it
    // would end the value early.
    if (c == '"' || c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

DomainList::DomainList(const PreferencesRoot* root, std::shared_ptr<PreferenceTreeLock> lock)
    : PreferenceElement("domains", ZUVString(), std::move(lock)), root_(root), tableVersion_(NewTableVersion()) {}

ZUVString DomainList::DomainAttributes(const ZUVString& name) {
  return NormalizeAttributes(ZUVString(" name=\"") + name + "\"");
}

PreferenceElementPtr DomainList::MakeChild(const ZUVString& name, const ZUVString& attributes) {
  if (name.EqualsIgnoreCase(kDomain)) return std::make_shared<Domain>(attributes, root_, GetLock());
  return PreferenceElement::MakeChild(name, attributes);
}

PreferenceElementPtr DomainList::AddChildForLoading(const ZUVString& name, const ZUVString& attributes) {
  if (!name.EqualsIgnoreCase(kDomain)) return PreferenceElement::AddChildForLoading(name, attributes);
  // The name is the text after name= with its quotes removed.
  ZUVString domainName(attributes);
  domainName.Trim(kWhitespace);
  // For example, name="Shop" loses its first five characters, then both quotes, and leaves Shop.
  if (domainName.StartsWith("name=", true)) domainName.RemoveFirst(5);
  domainName.Trim(kWhitespace);
  if (domainName.StartsWith("\"")) domainName.RemoveFirst(1);
  if (domainName.EndsWith("\"")) domainName.RemoveLast(1);
  bool created = false;
  DomainPtr domain = CreateDomain(domainName, ZUVString(), ZUVString(), &created);
  // CreateDomain answers null for a name that exists, and the file's contents then go into the
  // existing domain. This happens even on a first load: creating "Shop" rebuilds the tables, which
  // adds a missing "Default Domain" before the file's own element of that name is reached.
  if (!domain) domain = FindDomainByNameExactly(domainName);
  return domain;
}

DomainPtr DomainList::LookUp(const std::vector<Entry>& table, uint32_t hash) {
  auto it = std::lower_bound(table.begin(), table.end(), hash,
                             [](const Entry& entry, uint32_t wanted) { return entry.hash < wanted; });
  // The search stops at the first hash that is not smaller, which need not be equal: with 10, 20
  // and 30 in the table, 25 lands on 30 and must be answered with null.
  return (it != table.end() && it->hash == hash) ? it->domain : nullptr;
}

// A thread's copy of the host table: the domains are thread proxies.
struct DomainList::ThreadCopy {
  const void* list = nullptr;
  uint64_t version = 0;
  std::vector<Entry> hosts;  // sorted by hash
  DomainPtr defaultDomain;
};

const DomainList::ThreadCopy* DomainList::CopyOfThread() const {
  return ThreadTableCopy<ThreadCopy>(this, tableVersion_, tableLock_, [this](ThreadCopy* copy) {
    if (hosts_.size() > kMaxThreadTableEntries) return false;
    // One proxy for each domain, however many hosts it has.
    std::vector<std::pair<const Domain*, DomainPtr>> proxies;
    auto proxyOf = [&proxies](const DomainPtr& domain) {
      for (const auto& [known, proxy] : proxies) {
        if (known == domain.get()) return proxy;
      }
      proxies.emplace_back(domain.get(), ThreadProxy(domain));
      return proxies.back().second;
    };
    for (const Entry& entry : hosts_) copy->hosts.push_back(Entry{entry.hash, proxyOf(entry.domain)});
    copy->defaultDomain = proxyOf(default_);
    return true;
  });
}

DomainPtr DomainList::FindDomainForHost(const ZUVString& hostName) const {
  const uint32_t hash = NameHash(hostName);
  if (const ThreadCopy* copy = CopyOfThread()) {
    DomainPtr found = LookUp(copy->hosts, hash);
    return found ? found : copy->defaultDomain;
  }
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  DomainPtr found = LookUp(hosts_, hash);
  return found ? found : default_;
}

DomainPtr DomainList::FindDomainByName(const ZUVString& name) const {
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  DomainPtr found = LookUp(names_, NameHash(name));
  return found ? found : default_;
}

DomainPtr DomainList::FindDomainByNameExactly(const ZUVString& name) const {
  ZUVString trimmed(name);
  trimmed.Trim(kWhitespace);
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  return LookUp(names_, NameHash(trimmed));
}

DomainPtr DomainList::GetDefaultDomain() const {
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  return default_;
}

DomainPtr DomainList::CreateDomain(const ZUVString& name, const ZUVString& userName,
                                   const ZUVString& password, bool* created) {
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  return CreateDomainLocked(name, userName, password, created);
}

DomainPtr DomainList::CreateDomainLocked(const ZUVString& name, const ZUVString& userName,
                                         const ZUVString& password, bool* created) {
  if (created) *created = false;
  ZUVString trimmed(name);
  trimmed.Trim(kWhitespace);
  if (!IsStorableName(trimmed)) return nullptr;
  // Looks in the name table, not at the children, so it relies on each earlier change having
  // rebuilt the tables before releasing changeLock_.
  if (FindDomainByNameExactly(trimmed)) return nullptr;

  // Built completely before it is appended, so readers never see it half made.
  auto domain = std::static_pointer_cast<Domain>(MakeChild(kDomain, DomainAttributes(trimmed)));
  domain->SetValue("validDomains", trimmed.EqualsIgnoreCase(kDefaultDomainName) ? ZUVString("*") : trimmed);
  auto regions = std::dynamic_pointer_cast<RegionList>(domain->FindOrAddChild(kRegions));
  regions->AddRegion("/");
  AppendChild(domain);
  // Has to follow AppendChild, because the rebuild reads the children.
  RebuildDomainTables();
  // Without a user name the password is ignored too, and the new domain uses the server's
  // credentials.
  if (!userName.IsEmpty()) {
    domain->SetDomainUsername(userName);
    domain->SetDomainPassword(password);
  }
  if (created) *created = true;
  return domain;
}

DomainPtr DomainList::DuplicateDomain(const ZUVString& existingName, const ZUVString& newName) {
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  DomainPtr source = FindDomainByNameExactly(existingName);
  if (!source) return nullptr;
  DomainPtr copy = CreateDomainLocked(newName, ZUVString(), ZUVString(), nullptr);
  if (!copy) return nullptr;
  copy->CopyFrom(*source);
  // The copied contents include the source's host list. The earlier domain would keep those hosts
  // in the table, so the copy answers to its own name instead.
  copy->SetValidDomains(copy->GetName());
  copy->GetRegionList();  // makes the root region should the source lack one
  RebuildDomainTables();
  return copy;
}

bool DomainList::RemoveDomain(const ZUVString& name) {
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  DomainPtr domain = FindDomainByNameExactly(name);
  // The default domain stays because lookups that find nothing answer with it.
  if (!domain || domain->IsDefaultDomain()) return false;
  bool removed = RemoveChild(domain);
  RebuildDomainTables();
  return removed;
}

std::vector<ZUVString> DomainList::ListDomainNames() const {
  std::vector<std::string> names;
  for (const PreferenceElementPtr& child : GetChildren()) {
    if (auto domain = std::dynamic_pointer_cast<Domain>(child)) names.push_back(domain->GetName().ToStdString());
  }
  // Sorting comes first because std::unique drops only neighbouring duplicates.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<ZUVString> result;
  result.reserve(names.size());
  for (const std::string& name : names) result.emplace_back(TextPiece(name));
  return result;
}

void DomainList::RebuildDomainTables() {
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  std::vector<Entry> names;
  std::vector<Entry> hosts;
  DomainPtr defaultDomain;
  for (const PreferenceElementPtr& child : GetChildren()) {
    auto domain = std::dynamic_pointer_cast<Domain>(child);
    if (!domain) continue;
    ZUVString name = domain->GetName();
    names.push_back(Entry{NameHash(name), domain});
    if (!defaultDomain && name.EqualsIgnoreCase(kDefaultDomainName)) defaultDomain = domain;
    SplitText pieces(domain->GetValidDomains(), " ");
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
      ZUVString host = pieces.GetPiece(i);
      if (!host.IsEmpty()) hosts.push_back(Entry{NameHash(host), domain});
    }
  }
  auto byHash = [](const Entry& a, const Entry& b) { return a.hash < b.hash; };
  auto sameHash = [](const Entry& a, const Entry& b) { return a.hash == b.hash; };
  std::stable_sort(names.begin(), names.end(), byHash);
  names.erase(std::unique(names.begin(), names.end(), sameHash), names.end());
  std::stable_sort(hosts.begin(), hosts.end(), byHash);
  hosts.erase(std::unique(hosts.begin(), hosts.end(), sameHash), hosts.end());
  {
    std::unique_lock<std::shared_mutex> hold(tableLock_);
    names_.swap(names);
    hosts_.swap(hosts);
    default_ = defaultDomain;
    tableVersion_.store(NewTableVersion(), std::memory_order_release);
  }
  // The default domain exists always; CreateDomain rebuilds again.
  if (!defaultDomain) CreateDomainLocked(kDefaultDomainName, ZUVString(), ZUVString(), nullptr);
}

}  // namespace zuv
