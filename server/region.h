// Region: a URL path prefix of a domain (a `region` element, attribute
// path="..."), with the page-processing settings, the module switches and the
// modules' private preferences of that part of the URL space. Request threads
// read its settings; the administration pages change them. Thread-safe
// through the tree lock.
#pragma once

#include <cstdint>
#include <memory>

#include "server/preference_element.h"

namespace zuv {

// Language code of English, the default of every region.
constexpr uint32_t kDefaultLanguageCode = 0x01000000;
// Separator of the entries of list settings.
constexpr const char* kListSettingSeparator = " ||| ";

// The page-processing settings of a region, as its getters answer them.
struct RegionPageSettings {
  bool showUnprocessedTags = false;
  bool debugEmbeddedTags = false;
  bool useCustomErrorPage = false;
  ZUVString customErrorPagePath;
  int32_t maximumTagExpansions = 0;
  int32_t maximumPageOutputSize = 0;
  int32_t maximumPageSeconds = 0;
};

class Region : public PreferenceElement {
 public:
  Region(const ZUVString& attributes, std::shared_ptr<PreferenceTreeLock> lock);

  // The path attribute; begins and ends with "/" for regions made by AddRegion.
  ZUVString GetPath() const;

  bool GetShowUnprocessedTags() const;
  void SetShowUnprocessedTags(bool value);
  // A missing value is created as "no" by the first read.
  bool GetDebugEmbeddedTags();
  void SetDebugEmbeddedTags(bool value);
  uint32_t GetDefaultLanguage() const;
  void SetDefaultLanguage(uint32_t language);
  ZUVString GetDefaultWebPageList() const;
  void SetDefaultWebPageList(const ZUVString& list);
  ZUVString GetCustomErrorPage() const;
  // Leading spaces and slashes are removed.
  void SetCustomErrorPage(const ZUVString& page);
  bool GetUseCustomErrorPage() const;
  void SetUseCustomErrorPage(bool value);
  // The region's path followed by customErrorPage ("/" + page without a path).
  ZUVString GetCustomErrorPagePath() const;
  int32_t GetFileUploadMaxSize() const;
  void SetFileUploadMaxSize(int32_t size);
  ZUVString GetFileUploadPath() const;
  // Leading spaces and slashes removed; a "/" appended to a non-empty result.
  void SetFileUploadPath(const ZUVString& path);
  // Entries separated by " ||| ".
  ZUVString GetFileUploadPatterns() const;
  // From a multi-line text: one entry per line (see NormalizeListSetting).
  void SetFileUploadPatterns(const ZUVString& lines);
  ZUVString GetFileUploadIPs() const;
  void SetFileUploadIPs(const ZUVString& lines);

  // Bounds on the work of one page of the region; a value below 1 (or none)
  // is the default. Tag expansions of one page (maximumTagExpansions,
  // 100000), bytes its source and its tags produce (maximumPageOutputSize,
  // 67108864), seconds it may take (maximumPageSeconds, 60).
  static constexpr int32_t kDefaultMaximumTagExpansions = 100000;
  static constexpr int32_t kDefaultMaximumPageOutputSize = 64 * 1024 * 1024;
  static constexpr int32_t kDefaultMaximumPageSeconds = 60;
  int32_t GetMaximumTagExpansions() const;
  void SetMaximumTagExpansions(int32_t count);
  int32_t GetMaximumPageOutputSize() const;
  void SetMaximumPageOutputSize(int32_t bytes);
  int32_t GetMaximumPageSeconds() const;
  void SetMaximumPageSeconds(int32_t seconds);

  // All of the above that a page request reads, as the getters answer them
  // (debugEmbeddedTags is created as its getter does). Each thread reads
  // them anew only after a change to the preferences (PreferenceTreeLock's
  // generation), so a request pays no lock for them.
  RegionPageSettings GetPageSettings();

  // The `module` child of that library file name, created if missing.
  PreferenceElementPtr FindModuleEntry(const ZUVString& libraryFileName);
  // The entry's `enabled` (default true); creates nothing.
  bool IsModuleEnabled(const ZUVString& libraryFileName) const;
  void SetModuleEnabled(const ZUVString& libraryFileName, bool enabled);
  // The entry's `privatePreferences` child, both created if missing.
  PreferenceElementPtr GetPrivatePreferences(const ZUVString& libraryFileName);

  // Tabs become spaces, line ends become one CR, spaces and CRs are trimmed
  // from both ends, and every remaining CR becomes " ||| ".
  static ZUVString NormalizeListSetting(const ZUVString& lines);
  // The attribute text of a module entry: name="<file name>".
  static ZUVString ModuleEntryAttributes(const ZUVString& libraryFileName);
};

using RegionPtr = std::shared_ptr<Region>;

}  // namespace zuv
