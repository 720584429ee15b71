#include "server/region.h"

#include <memory>

#include "server/kept_module_switches.h"

namespace zuv {
namespace {

// These texts are the keys under which values are stored in the tree and its file. After renaming
// one, values saved under the old key are no longer found and the getter falls back to its
// default.
constexpr const char* kShowUnprocessedTags = "showUnprocessedTags";
constexpr const char* kDebugEmbeddedTags = "debugEmbeddedTags";
constexpr const char* kDefaultLanguage = "defaultLanguage";
constexpr const char* kDefaultWebPageList = "defaultWebPageList";
constexpr const char* kCustomErrorPage = "customErrorPage";
constexpr const char* kUseCustomErrorPage = "useCustomErrorPage";
constexpr const char* kFileUploadMaxSize = "fileUploadMaxSize";
constexpr const char* kFileUploadPath = "fileUploadPath";
constexpr const char* kFileUploadPatterns = "fileUploadPatterns";
constexpr const char* kFileUploadIPs = "fileUploadIPs";
constexpr const char* kMaximumTagExpansions = "maximumTagExpansions";
constexpr const char* kMaximumPageOutputSize = "maximumPageOutputSize";
constexpr const char* kMaximumPageSeconds = "maximumPageSeconds";
constexpr const char* kModule = "module";
constexpr const char* kEnabled = "enabled";
constexpr const char* kPrivatePreferences = "privatePreferences";

// Leading spaces and slashes removed.
ZUVString WithoutLeadingSpacesAndSlashes(const ZUVString& text) {
  ZUVString result(text);
  result.TrimLeading(" /");
  return result;
}

}  // namespace

Region::Region(const ZUVString& attributes, std::shared_ptr<PreferenceTreeLock> lock)
    : PreferenceElement("region", attributes, std::move(lock)) {}

bool Region::GetShowUnprocessedTags() const { return GetBoolean(kShowUnprocessedTags, false); }
void Region::SetShowUnprocessedTags(bool value) { SetBoolean(kShowUnprocessedTags, value); }

// Not const, because reading a missing value stores it; GetPageSettings is not const for the same
// reason.
bool Region::GetDebugEmbeddedTags() { return GetOrCreateBoolean(kDebugEmbeddedTags, false); }
void Region::SetDebugEmbeddedTags(bool value) { SetBoolean(kDebugEmbeddedTags, value); }

namespace {

// What a thread keeps of a value of a few regions until the preferences
// change (their generation moves), the region read longest ago replaced
// first. One table per call site (each passes a lambda of its own type); on
// the heap, as the thread's own block of a loaded library is small.
template <typename Value, typename Read>
const Value& KeptOfRegion(const Region* region, Read read) {
  struct Kept {
    // A null region marks an unused entry: callers pass this, so a fresh entry cannot match.
    const Region* region = nullptr;
    uint64_t generation = 0;
    Value value{};
  };
  constexpr size_t kKeptRegions = 4;
  struct KeptTable {
    Kept kept[kKeptRegions];
    size_t next = 0;
  };
  thread_local std::unique_ptr<KeptTable> table;
  if (table == nullptr) table = std::make_unique<KeptTable>();
  const uint64_t generation = PreferenceTreeLock::Generation();
  for (const Kept& entry : table->kept) {
    if (entry.region == region && entry.generation == generation) return entry.value;
  }
  // Slots are filled in turn, whatever was hit in between: regions A to D take slots 0 to 3, and a
  // fifth replaces A in slot 0. A region whose generation is outdated also takes the next slot,
  // not its old one. The reference returned points into this table and is overwritten after
  // further misses, so callers copy the value at once.
  Kept& entry = table->kept[table->next];
  table->next = (table->next + 1) % kKeptRegions;
  entry.region = region;
  // Read after the generation: a change in between leaves a newer reading
  // under an older generation, which the next call reads again.
  entry.generation = generation;
  entry.value = read();
  return entry.value;
}

}  // namespace

// Each page-relative path a module resolves asks: each thread keeps a copy
// of its own, which no other thread counts (see KeptOfRegion).
ZUVString Region::GetPath() const {
  return KeptOfRegion<ZUVString>(this, [this] { return ZUVString(TextPiece(GetAttribute("path"))); });
}

// Every request asks: each thread keeps the answer (see KeptOfRegion).
uint32_t Region::GetDefaultLanguage() const {
  return KeptOfRegion<uint32_t>(this, [this] {
    // The default, 0x01000000, fits a signed 32-bit integer, so the casts leave it unchanged.
    return static_cast<uint32_t>(GetInteger(kDefaultLanguage, static_cast<int32_t>(kDefaultLanguageCode)));
  });
}
void Region::SetDefaultLanguage(uint32_t language) {
  SetValue(kDefaultLanguage, ZUVString::FromUnsigned(language));
}

ZUVString Region::GetDefaultWebPageList() const { return GetText(kDefaultWebPageList); }
void Region::SetDefaultWebPageList(const ZUVString& list) { SetValue(kDefaultWebPageList, list); }

ZUVString Region::GetCustomErrorPage() const { return GetText(kCustomErrorPage); }
void Region::SetCustomErrorPage(const ZUVString& page) {
  SetValue(kCustomErrorPage, WithoutLeadingSpacesAndSlashes(page));
}

bool Region::GetUseCustomErrorPage() const { return GetBoolean(kUseCustomErrorPage, false); }
void Region::SetUseCustomErrorPage(bool value) { SetBoolean(kUseCustomErrorPage, value); }

// Plain joining is enough because the setter strips leading slashes: path "/shop/" and page
// "/error.html" give "/shop/error.html". With no page set the result is the path alone.
ZUVString Region::GetCustomErrorPagePath() const {
  ZUVString path = GetPath();
  if (path.IsEmpty()) path = "/";
  return path + GetCustomErrorPage();
}

int32_t Region::GetFileUploadMaxSize() const { return GetInteger(kFileUploadMaxSize, 0); }
void Region::SetFileUploadMaxSize(int32_t size) { SetInteger(kFileUploadMaxSize, size); }

ZUVString Region::GetFileUploadPath() const { return GetText(kFileUploadPath); }
void Region::SetFileUploadPath(const ZUVString& path) {
  ZUVString stored = WithoutLeadingSpacesAndSlashes(path);
  // "/uploads" is stored as "uploads/". Input of only spaces and slashes stays empty, so it does
  // not turn into a lone "/".
  if (!stored.IsEmpty() && !stored.EndsWith("/")) stored.Append('/');
  SetValue(kFileUploadPath, stored);
}

ZUVString Region::GetFileUploadPatterns() const { return GetText(kFileUploadPatterns); }
// The getter answers the joined form, not the original lines: "*.jpg" and "*.png" on two lines
// come back as "*.jpg ||| *.png".
void Region::SetFileUploadPatterns(const ZUVString& lines) {
  SetValue(kFileUploadPatterns, NormalizeListSetting(lines));
}

ZUVString Region::GetFileUploadIPs() const { return GetText(kFileUploadIPs); }
void Region::SetFileUploadIPs(const ZUVString& lines) {
  SetValue(kFileUploadIPs, NormalizeListSetting(lines));
}

int32_t Region::GetMaximumTagExpansions() const {
  const int32_t count = GetInteger(kMaximumTagExpansions, kDefaultMaximumTagExpansions);
  // Checked here and not in the setter, so a value that came from the preferences file is covered
  // too. A stored 0 or -5 reads as 100000; it does not mean unlimited.
  return count >= 1 ? count : kDefaultMaximumTagExpansions;
}
void Region::SetMaximumTagExpansions(int32_t count) { SetInteger(kMaximumTagExpansions, count); }

int32_t Region::GetMaximumPageOutputSize() const {
  const int32_t bytes = GetInteger(kMaximumPageOutputSize, kDefaultMaximumPageOutputSize);
  return bytes >= 1 ? bytes : kDefaultMaximumPageOutputSize;
}
void Region::SetMaximumPageOutputSize(int32_t bytes) { SetInteger(kMaximumPageOutputSize, bytes); }

int32_t Region::GetMaximumPageSeconds() const {
  const int32_t seconds = GetInteger(kMaximumPageSeconds, kDefaultMaximumPageSeconds);
  return seconds >= 1 ? seconds : kDefaultMaximumPageSeconds;
}
void Region::SetMaximumPageSeconds(int32_t seconds) { SetInteger(kMaximumPageSeconds, seconds); }

RegionPageSettings Region::GetPageSettings() {
  // The struct is returned by value, so a later replacement of the kept entry does not alter
  // settings a request already holds. If creating debugEmbeddedTags moves the generation, this
  // entry is already outdated and the next call reads again.
  return KeptOfRegion<RegionPageSettings>(this, [this] {
    RegionPageSettings settings;
    settings.showUnprocessedTags = GetShowUnprocessedTags();
    settings.debugEmbeddedTags = GetDebugEmbeddedTags();
    settings.useCustomErrorPage = GetUseCustomErrorPage();
    // A copy of its own: the kept text is counted by this thread only.
    settings.customErrorPagePath = ZUVString(TextPiece(GetCustomErrorPagePath()));
    settings.maximumTagExpansions = GetMaximumTagExpansions();
    settings.maximumPageOutputSize = GetMaximumPageOutputSize();
    settings.maximumPageSeconds = GetMaximumPageSeconds();
    return settings;
  });
}

// Creating and looking up an entry both build the attribute text here, so the two agree; a change
// of format would also miss entries stored in the old one.
ZUVString Region::ModuleEntryAttributes(const ZUVString& libraryFileName) {
  return ZUVString(" name=\"") + libraryFileName + "\"";
}

PreferenceElementPtr Region::FindModuleEntry(const ZUVString& libraryFileName) {
  return FindOrAddChild(kModule, ModuleEntryAttributes(libraryFileName));
}

bool Region::IsModuleEnabled(const ZUVString& libraryFileName) const {
  // Uses FindChild, not FindModuleEntry, so asking about an unknown module adds no entry to the
  // tree. A missing entry and an entry without the value both count as enabled.
  auto lookup = [](const PreferenceElement& self, const ZUVString& name) {
    PreferenceElementPtr entry = self.FindChild(kModule, Region::ModuleEntryAttributes(name));
    return entry ? entry->GetBoolean(kEnabled, true) : true;
  };
  return KeptModuleSwitches::IsEnabled(*this, libraryFileName, lookup);
}

void Region::SetModuleEnabled(const ZUVString& libraryFileName, bool enabled) {
  // The entry is created when missing, so a module can be switched off before anything else has
  // been stored for it.
  FindModuleEntry(libraryFileName)->SetBoolean(kEnabled, enabled);
}

PreferenceElementPtr Region::GetPrivatePreferences(const ZUVString& libraryFileName) {
  return FindModuleEntry(libraryFileName)->FindOrAddChild(kPrivatePreferences);
}

ZUVString Region::NormalizeListSetting(const ZUVString& lines) {
  ZUVString text(lines);
  // Tabs go first so that the trim below also removes those at the ends.
  text.ReplaceAll("\t", " ");
  // CR LF must be reduced before the lone LF; the other way round each CR LF would become two CRs
  // and leave an empty entry between lines.
  text.ReplaceAll("\r\n", "\r");
  text.ReplaceAll("\n", "\r");
  // Trimming before the separators go in keeps the list from starting or ending with one. Only the
  // outer ends are trimmed: a blank line in the middle remains as an empty entry, and "a", "", "b"
  // become "a |||  ||| b".
  text.Trim(" \r");
  text.ReplaceAll("\r", kListSettingSeparator);
  return text;
}

}  // namespace zuv
