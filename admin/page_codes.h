// The page codes of the administration pages: four-character codes (memory
// order) written in URLs and forms as their 32-bit value in base 36. The
// table says which scope a page belongs to, whether it changes anything and
// which navigation section it lights up. Pure data and functions; any thread.
#pragma once

#include <cstdint>

#include "core/result_code.h"
#include "core/zuv_string.h"

namespace zuv {

constexpr FourCharCode kPageHome = MemoryOrderCode("Home");
constexpr FourCharCode kPageSettings = MemoryOrderCode("DSet");
constexpr FourCharCode kPageSaveSettings = MemoryOrderCode("MSet");
constexpr FourCharCode kPageModuleList = MemoryOrderCode("DMdL");
constexpr FourCharCode kPageModuleAction = MemoryOrderCode("MMdS");
constexpr FourCharCode kPageAllModules = MemoryOrderCode("MGlP");
constexpr FourCharCode kPageVersionTracker = MemoryOrderCode("DMVT");
constexpr FourCharCode kPageDomainList = MemoryOrderCode("DmnL");
constexpr FourCharCode kPageDomainAction = MemoryOrderCode("MDmn");
constexpr FourCharCode kPageDeleteDomain = MemoryOrderCode("VDmD");
constexpr FourCharCode kPageSaveDomain = MemoryOrderCode("MDmP");
constexpr FourCharCode kPageDomainModule = MemoryOrderCode("MMDP");
constexpr FourCharCode kPageRegionList = MemoryOrderCode("RgnL");
constexpr FourCharCode kPageRegionAction = MemoryOrderCode("MRgn");
constexpr FourCharCode kPageDeleteRegion = MemoryOrderCode("VRgD");
constexpr FourCharCode kPageSaveRegion = MemoryOrderCode("MRgP");
constexpr FourCharCode kPageRegionModule = MemoryOrderCode("MMRP");
constexpr FourCharCode kPageModulePreferences = MemoryOrderCode("MMPP");
constexpr FourCharCode kPageServerSecurity = MemoryOrderCode("DGSP");
constexpr FourCharCode kPageSaveServerSecurity = MemoryOrderCode("MGSP");
constexpr FourCharCode kPageDomainSecurity = MemoryOrderCode("DDSP");
constexpr FourCharCode kPageSaveDomainSecurity = MemoryOrderCode("MDSP");

// Navigation sections a page lights up (bits).
constexpr uint32_t kSectionSettings = 1;
constexpr uint32_t kSectionModules = 2;
constexpr uint32_t kSectionDomains = 4;
constexpr uint32_t kSectionRegions = 8;
constexpr uint32_t kSectionSecurity = 16;
// The domain security pages: the domain scope's own security image, the
// Domains section in server scope.
constexpr uint32_t kSectionDomainSecurity = 32;

struct PageCodeInfo {
  FourCharCode code;
  bool serverOnly;  // not a page of the domain administration page
  bool changes;     // saves or acts: only for same-site POST requests
  uint32_t sections;
};

// The table entry of code; null for a code outside the table.
const PageCodeInfo* FindPageCode(FourCharCode code);

// The code's 32-bit value in base 36: digits, then upper-case letters, no
// leading zeros ("0" for zero).
ZUVString PageCodeToText(FourCharCode code);
// The value of a base-36 text (either case, an optional sign, 32-bit
// wrapping); false for an empty text or one with other characters.
bool PageCodeFromText(const ZUVString& text, FourCharCode* code);

}  // namespace zuv
