// A region's page settings as a page request reads them: the getters'
// answers, kept per thread only until the preferences change.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/preference_value.h"
#include "server/preferences_root.h"
#include "server/region.h"
#include "server/region_list.h"

namespace zuv {
namespace {

void ExpectAsTheGetters(Region& region, const std::string& label) {
  const RegionPageSettings settings = region.GetPageSettings();
  EXPECT_EQ(settings.showUnprocessedTags, region.GetShowUnprocessedTags()) << label;
  EXPECT_EQ(settings.debugEmbeddedTags, region.GetDebugEmbeddedTags()) << label;
  EXPECT_EQ(settings.useCustomErrorPage, region.GetUseCustomErrorPage()) << label;
  EXPECT_EQ(settings.customErrorPagePath, region.GetCustomErrorPagePath()) << label;
  EXPECT_EQ(settings.maximumTagExpansions, region.GetMaximumTagExpansions()) << label;
  EXPECT_EQ(settings.maximumPageOutputSize, region.GetMaximumPageOutputSize()) << label;
  EXPECT_EQ(settings.maximumPageSeconds, region.GetMaximumPageSeconds()) << label;
}

class RegionPageSettingsTest : public ::testing::Test {
 protected:
  PreferencesRoot root_{PreferencesConfig()};
  DomainPtr domain_ = root_.GetDomains()->GetDefaultDomain();
  RegionPtr region_ = domain_->GetRegionList()->AddRegion("/shop/");
};

// Every change through a setter is seen by the next reading on the thread
// that read before, and by a thread of its own.
TEST_F(RegionPageSettingsTest, EveryChangeIsSeenAtTheNextReading) {
  ASSERT_NE(region_, nullptr);
  ExpectAsTheGetters(*region_, "defaults");
  EXPECT_EQ(region_->FindValue("debugEmbeddedTags")->GetText(), "no");  // created as the getter does
  const std::vector<std::pair<std::string, std::function<void(Region&)>>> changes = {
      {"showUnprocessedTags", [](Region& r) { r.SetShowUnprocessedTags(true); }},
      {"debugEmbeddedTags", [](Region& r) { r.SetDebugEmbeddedTags(true); }},
      {"useCustomErrorPage", [](Region& r) { r.SetUseCustomErrorPage(true); }},
      {"customErrorPage", [](Region& r) { r.SetCustomErrorPage("oops.zuv"); }},
      {"maximumTagExpansions", [](Region& r) { r.SetMaximumTagExpansions(7); }},
      {"maximumPageOutputSize", [](Region& r) { r.SetMaximumPageOutputSize(4096); }},
      {"maximumPageSeconds", [](Region& r) { r.SetMaximumPageSeconds(3); }},
      {"maximumPageSeconds below 1", [](Region& r) { r.SetMaximumPageSeconds(0); }},
      {"value text replaced", [](Region& r) { r.FindValue("maximumTagExpansions")->SetText("9"); }},
      {"value removed", [](Region& r) { r.RemoveValue("customErrorPage"); }},
      {"defaultLanguage", [](Region& r) { r.SetDefaultLanguage(0x02000000); }},
      {"defaultLanguage text replaced", [](Region& r) { r.FindValue("defaultLanguage")->SetText("3"); }},
  };
  for (const auto& [name, change] : changes) {
    region_->GetPageSettings();  // kept by this thread
    const uint32_t before = region_->GetDefaultLanguage();
    change(*region_);
    ExpectAsTheGetters(*region_, name);
    EXPECT_EQ(region_->GetDefaultLanguage(),
              uint32_t(region_->GetInteger("defaultLanguage", int32_t(kDefaultLanguageCode))))
        << name << " (was " << before << ")";
    std::thread other([&, label = name] { ExpectAsTheGetters(*region_, label + " (other thread)"); });
    other.join();
  }
  EXPECT_EQ(region_->GetPageSettings().maximumTagExpansions, 9);
  EXPECT_EQ(region_->GetPageSettings().customErrorPagePath, "/shop/");
}

// Settings copied in from another tree (another lock) are seen as well.
TEST_F(RegionPageSettingsTest, ACopyFromAnotherTreeIsSeen) {
  PreferencesRoot other{PreferencesConfig()};
  RegionPtr source = other.GetDomains()->GetDefaultDomain()->GetRegionList()->AddRegion("/shop/");
  source->SetMaximumPageSeconds(5);
  EXPECT_EQ(region_->GetPageSettings().maximumPageSeconds, Region::kDefaultMaximumPageSeconds);
  ASSERT_TRUE(region_->CopyFrom(*source));
  EXPECT_EQ(region_->GetPageSettings().maximumPageSeconds, 5);
}

// A region made where one was destroyed answers its own settings.
TEST(RegionPageSettingsReuseTest, ANewRegionIsNotTakenForAnOldOne) {
  // Every other region is left with the defaults: nothing changes between
  // the reading of the one before and its own but the region itself.
  for (int round = 0; round < 20; ++round) {
    auto region = std::make_unique<Region>(" path=\"/a/\"", nullptr);
    if (round % 2 == 0) {
      region->SetDebugEmbeddedTags(false);
      region->SetMaximumTagExpansions(round + 1);
    }
    const int32_t expected = round % 2 == 0 ? round + 1 : Region::kDefaultMaximumTagExpansions;
    EXPECT_EQ(region->GetPageSettings().maximumTagExpansions, expected) << round;
  }
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// The region a request path finds follows every change of the domain's
// regions, on the thread that looked before and on another one.
TEST_F(RegionPageSettingsTest, TheRegionOfAPathFollowsTheDomainsRegions) {
  PreferencesRoot other{PreferencesConfig()};
  DomainPtr source = other.GetDomains()->GetDefaultDomain();
  source->GetRegionList()->AddRegion("/copied/");
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"region added", [&] { domain_->GetRegionList()->AddRegion("/shop/cart/"); }},
      {"region removed", [&] { domain_->GetRegionList()->RemoveRegion("/shop/cart/"); }},
      {"regions copied from another tree", [&] { ASSERT_TRUE(domain_->CopyFrom(*source)); }},
  };
  const std::vector<std::string> expected = {"/shop/cart/", "/shop/", "/"};
  for (size_t i = 0; i < changes.size(); ++i) {
    domain_->FindRegionForPath("/shop/cart/pay.zuv");  // kept by this thread
    changes[i].second();
    EXPECT_EQ(domain_->FindRegionForPath("/shop/cart/pay.zuv")->GetPath().ToStdString(), expected[i]) << changes[i].first;
    std::thread thread([&] {
      EXPECT_EQ(domain_->FindRegionForPath("/shop/cart/pay.zuv")->GetPath().ToStdString(), expected[i]) << changes[i].first;
    });
    thread.join();
  }
  EXPECT_EQ(domain_->FindRegionForPath("/copied/x.zuv")->GetPath(), "/copied/");
}

}  // namespace
}  // namespace zuv
