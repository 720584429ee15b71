#include "server/region_list.h"

#include <algorithm>
#include <memory>
#include <string>

#include "server/thread_table_copy.h"

namespace zuv {
namespace {

constexpr const char* kRegion = "region";

uint32_t PathHash(const ZUVString& path) { return HashedName::Hash(path, true); }

// Does no escaping: a quote in path would end the attribute early, which is why
// NormalizeRegionPath refuses one.
ZUVString RegionAttributes(const ZUVString& path) {
  return ZUVString(" path=\"") + path + "\"";
}

// The AddRegion form of a path, or the empty text when it is refused.
ZUVString NormalizeRegionPath(const ZUVString& path) {
  ZUVString result(path);
  // " shop " becomes "/shop/"; an empty text becomes "/", the root path.
  result.Trim(kWhitespace);
  if (!result.StartsWith("/")) result.Prepend("/");
  if (!result.EndsWith("/")) result.Append('/');
  uint32_t position;
  // Tested after the slashes are in place, so a ".." at either end is caught too: "shop/.." has
  // become "/shop/../".
  if (result.Find("/../", &position) || result.Find("//", &position)) return ZUVString();
  // A quote, a line break or NUL could not be written to the file and read back.
  for (char c : result.View()) {
    if (c == '"' || c == '\r' || c == '\n' || c == '\0') return ZUVString();
  }
  return result;
}

}  // namespace

RegionList::RegionList(std::shared_ptr<PreferenceTreeLock> lock)
    : PreferenceElement("regions", ZUVString(), std::move(lock)), tableVersion_(NewTableVersion()) {}

// Makes `region` children real Region objects; the casts in AddRegion and RebuildRegionTable
// depend on it.
PreferenceElementPtr RegionList::MakeChild(const ZUVString& name, const ZUVString& attributes) {
  if (name.EqualsIgnoreCase(kRegion)) return std::make_shared<Region>(attributes, GetLock());
  return PreferenceElement::MakeChild(name, attributes);
}

// Binary search, so table_ must be sorted by hash. A miss gives null rather than the root, which
// lets AddRegion and RemoveRegion tell a missing region from "/".
RegionPtr RegionList::LookUpLocked(uint32_t hash) const {
  auto it = std::lower_bound(table_.begin(), table_.end(), hash,
                             [](const Entry& entry, uint32_t wanted) { return entry.hash < wanted; });
  return (it != table_.end() && it->hash == hash) ? it->region : nullptr;
}

RegionPtr RegionList::AddRegion(const ZUVString& path, bool* created) {
  if (created) *created = false;
  ZUVString normalized = NormalizeRegionPath(path);
  if (normalized.IsEmpty()) return nullptr;
  // Held from the lookup through the rebuild, so two threads adding one path cannot both append
  // it. RebuildRegionTable locks it again, hence the recursive mutex.
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  {
    // Released before the rebuild, which takes tableLock_ exclusively and would deadlock against a
    // shared hold of this same thread.
    std::shared_lock<std::shared_mutex> hold(tableLock_);
    if (RegionPtr existing = LookUpLocked(PathHash(normalized))) return existing;
  }
  auto region = std::static_pointer_cast<Region>(MakeChild(kRegion, RegionAttributes(normalized)));
  region->SetShowUnprocessedTags(false);
  AppendChild(region);
  RebuildRegionTable();
  if (created) *created = true;
  return region;
}

RegionPtr RegionList::DuplicateRegion(const ZUVString& existingPath, const ZUVString& newPath) {
  RegionPtr source;
  {
    std::shared_lock<std::shared_mutex> hold(tableLock_);
    source = LookUpLocked(PathHash(existingPath));
  }
  if (!source) return nullptr;
  bool created = false;
  RegionPtr copy = AddRegion(newPath, &created);
  if (!copy || copy == source) return nullptr;
  copy->CopyFrom(*source);
  return copy;
}

bool RegionList::RemoveRegion(const ZUVString& path) {
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  RegionPtr region;
  {
    std::shared_lock<std::shared_mutex> hold(tableLock_);
    region = LookUpLocked(PathHash(path));
  }
  // root_ is read without tableLock_ here; its one writer, RebuildRegionTable, needs changeLock_,
  // which this thread holds.
  if (!region || region == root_) return false;
  // Every child of that path goes, so that an older duplicate cannot take its place.
  bool removed = false;
  for (const PreferenceElementPtr& child : GetChildren()) {
    auto candidate = std::dynamic_pointer_cast<Region>(child);
    if (candidate && PathHash(candidate->GetPath()) == PathHash(region->GetPath()))
      removed = RemoveChild(child) || removed;
  }
  RebuildRegionTable();
  return removed;
}

RegionPtr RegionList::FindRegionByPath(const ZUVString& path) const {
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  RegionPtr found = LookUpLocked(PathHash(path));
  return found ? found : root_;
}

// A thread's copy of a table: the paths and the regions (thread proxies)
// but the root's, and the root.
struct RegionList::ThreadCopy {
  struct Entry {
    ZUVString path;  // a text of the thread's own
    RegionPtr region;
  };
  const void* list = nullptr;
  uint64_t version = 0;
  std::vector<Entry> entries;
  RegionPtr root;
};

const RegionList::ThreadCopy* RegionList::CopyOfThread() const {
  return ThreadTableCopy<ThreadCopy>(this, tableVersion_, tableLock_, [this](ThreadCopy* copy) {
    if (table_.size() > kMaxThreadTableEntries) return false;
    for (const Entry& entry : table_) {
      if (entry.region == root_) continue;
      copy->entries.push_back({ZUVString(TextPiece(entry.path)), ThreadProxy(entry.region)});
    }
    copy->root = ThreadProxy(root_);
    return true;
  });
}

RegionPtr RegionList::FindRegionForPath(const ZUVString& urlPath) const {
  const ThreadCopy* copy = CopyOfThread();
  if (copy == nullptr) return FindRegionForPathLocked(urlPath);
  const RegionPtr* best = &copy->root;
  uint32_t bestLength = 0;
  for (const ThreadCopy::Entry& entry : copy->entries) {
    uint32_t length = entry.path.GetLength();
    if (length > bestLength && urlPath.StartsWith(entry.path, true)) {
      best = &entry.region;
      bestLength = length;
    }
  }
  return *best;
}

RegionPtr RegionList::FindRegionForPathLocked(const ZUVString& urlPath) const {
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  RegionPtr best = root_;
  uint32_t bestLength = 0;
  for (const Entry& entry : table_) {
    if (entry.region == root_) continue;
    uint32_t length = entry.path.GetLength();
    if (length > bestLength && urlPath.StartsWith(entry.path, true)) {
      best = entry.region;
      bestLength = length;
    }
  }
  return best;
}

RegionPtr RegionList::GetRootRegion() const {
  std::shared_lock<std::shared_mutex> hold(tableLock_);
  return root_;
}

std::vector<ZUVString> RegionList::ListRegionPaths() const {
  std::vector<std::string> paths;
  {
    std::shared_lock<std::shared_mutex> hold(tableLock_);
    for (const Entry& entry : table_) {
      std::string path = entry.path.ToStdString();
      std::replace(path.begin(), path.end(), '\\', '/');
      paths.push_back(path);
    }
  }
  std::sort(paths.begin(), paths.end());
  // Turning "\" into "/" can make two paths equal, such as "/a\b/" and "/a/b/"; the sort has put
  // them side by side, as unique needs.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<ZUVString> result;
  result.reserve(paths.size());
  for (const std::string& path : paths) result.emplace_back(TextPiece(path));
  return result;
}

void RegionList::RebuildRegionTable() {
  std::lock_guard<std::recursive_mutex> change(changeLock_);
  std::vector<Entry> table;
  for (const PreferenceElementPtr& child : GetChildren()) {
    auto region = std::dynamic_pointer_cast<Region>(child);
    if (!region) continue;
    ZUVString path = region->GetPath();
    table.push_back(Entry{PathHash(path), path, region});
  }
  std::stable_sort(table.begin(), table.end(),
                   [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  table.erase(std::unique(table.begin(), table.end(),
                          [](const Entry& a, const Entry& b) { return a.hash == b.hash; }),
              table.end());
  uint32_t rootHash = PathHash("/");
  auto rootIt = std::lower_bound(table.begin(), table.end(), rootHash,
                                 [](const Entry& entry, uint32_t wanted) { return entry.hash < wanted; });
  RegionPtr root = (rootIt != table.end() && rootIt->hash == rootHash) ? rootIt->region : nullptr;
  if (!root) {
    // Every domain has its root region; make it when a file or a copy left it out.
    root = std::static_pointer_cast<Region>(MakeChild(kRegion, RegionAttributes("/")));
    root->SetShowUnprocessedTags(false);
    AppendChild(root);
    table.insert(rootIt, Entry{rootHash, ZUVString("/"), root});
  }
  std::unique_lock<std::shared_mutex> hold(tableLock_);
  table_.swap(table);
  root_ = root;
  tableVersion_.store(NewTableVersion(), std::memory_order_release);
}

}  // namespace zuv
