/*
 * Looks up the properties of a page code and turns codes into the text used in links and forms and
 * back. FindPageCode answers from one constant table, while the text functions are independent of
 * it. A text that parses may therefore still have no table entry, and callers must test the lookup
 * for null.
 */
#include "admin/page_codes.h"

namespace zuv {

namespace {

// 4 | 8 = 12, so a region page lights up both sections.
constexpr uint32_t kRegionSections = kSectionDomains | kSectionRegions;

// The columns are code, serverOnly, changes and sections; a page that saves or acts needs true in
// the third.
constexpr PageCodeInfo kPageCodes[] = {
    {kPageHome, false, false, 0},
    {kPageSettings, true, false, kSectionSettings},
    {kPageSaveSettings, true, true, kSectionSettings},
    {kPageModuleList, true, false, kSectionModules},
    {kPageModuleAction, true, true, kSectionModules},
    {kPageAllModules, true, true, kSectionModules},
    {kPageVersionTracker, true, false, kSectionModules},
    {kPageDomainList, true, false, kSectionDomains},
    {kPageDomainAction, true, true, kSectionDomains},
    {kPageDeleteDomain, true, true, kSectionDomains},
    {kPageSaveDomain, true, true, kSectionDomains},
    {kPageDomainModule, true, true, kSectionDomains},
    {kPageRegionList, false, false, kRegionSections},
    {kPageRegionAction, false, true, kRegionSections},
    {kPageDeleteRegion, false, true, kRegionSections},
    {kPageSaveRegion, false, true, kRegionSections},
    {kPageRegionModule, false, true, kRegionSections},
    {kPageModulePreferences, false, true, kRegionSections},
    {kPageServerSecurity, true, false, kSectionSecurity},
    {kPageSaveServerSecurity, true, true, kSectionSecurity},
    {kPageDomainSecurity, false, false, kSectionDomainSecurity},
    {kPageSaveDomainSecurity, false, true, kSectionDomainSecurity},
};

}  // namespace

const PageCodeInfo* FindPageCode(FourCharCode code) {
  for (const PageCodeInfo& info : kPageCodes) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

ZUVString PageCodeToText(FourCharCode code) { return ZUVString::FromUnsigned(code, 36); }

bool PageCodeFromText(const ZUVString& text, FourCharCode* code) {
  ZUVString digits = text;
  digits.Trim();
  uint32_t start = 0;
  // A lone sign holds no digits: for "-" both start and the length are 1, so it fails like an
  // empty text.
  if (digits.GetLength() > 0 && (digits.GetChar(0) == '-' || digits.GetChar(0) == '+')) start = 1;
  if (start >= digits.GetLength()) return false;
  for (uint32_t i = start; i < digits.GetLength(); ++i) {
    const char c = digits.GetChar(i);
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!digit) return false;
  }
  *code = FourCharCode(uint32_t(digits.ToInteger(36)));
  return true;
}

}  // namespace zuv
