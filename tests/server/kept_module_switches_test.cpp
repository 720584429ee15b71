// Module switches of domains and regions as requests read them: kept per
// thread only until the preferences change.
#include "server/kept_module_switches.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/preferences_root.h"
#include "server/region.h"
#include "server/region_list.h"

namespace zuv {
namespace {

// The members are initialised in the order they are declared: the tree first, then its default
// domain, then a region added to that domain. Moving root_ down would make the others use a tree
// that does not exist yet.
class KeptModuleSwitchesTest : public ::testing::Test {
 protected:
  PreferencesRoot root_{PreferencesConfig()};
  DomainPtr domain_ = root_.GetDomains()->GetDefaultDomain();
  RegionPtr region_ = domain_->GetRegionList()->AddRegion("/shop/");
};

TEST_F(KeptModuleSwitchesTest, ASwitchChangedMidRunIsSeenAtOnce) {
  ASSERT_NE(region_, nullptr);
  struct Step {
    std::string what;
    std::function<void()> change;
    bool domainOn, regionOn;
  };
  // Each row starts from the state the row above left. "region on" still has the domain off, and
  // the row after it turns the domain on again by editing the entry's value directly, a change
  // that does not go through SetModuleEnabled.
  const std::vector<Step> steps = {
      {"nothing set", [] {}, true, true},
      {"region off", [&] { region_->SetModuleEnabled("Shop.so", false); }, true, false},
      {"domain off", [&] { domain_->SetModuleEnabled("Shop.so", false); }, false, false},
      {"region on", [&] { region_->SetModuleEnabled("Shop.so", true); }, false, true},
      {"entry's value edited", [&] { domain_->FindModuleEntry("Shop.so")->SetBoolean("enabled", true); }, true, true},
      {"entry removed", [&] {
         // The switch is set to off and read, so that the thread has kept "off" before the entry
         // goes. Without an entry the answer is "on" again.
         region_->SetModuleEnabled("Shop.so", false);
         region_->IsModuleEnabled("Shop.so");
         region_->RemoveChild(region_->FindModuleEntry("Shop.so"));
       }, true, true},
  };
  for (const Step& step : steps) {
    domain_->IsModuleEnabled("Shop.so");  // kept by this thread
    region_->IsModuleEnabled("Shop.so");
    step.change();
    EXPECT_EQ(domain_->IsModuleEnabled("Shop.so"), step.domainOn) << step.what;
    EXPECT_EQ(region_->IsModuleEnabled("Shop.so"), step.regionOn) << step.what;
    // A fresh thread in each step has nothing kept, so it checks the stored state while the main
    // thread checks that its kept answer was given up.
    std::thread other([&] {
      EXPECT_EQ(domain_->IsModuleEnabled("Shop.so"), step.domainOn) << step.what << " (other thread)";
      EXPECT_EQ(region_->IsModuleEnabled("Shop.so"), step.regionOn) << step.what << " (other thread)";
    });
    other.join();
  }
}

// Domain and region each answer for themselves: a module off in one is still on in the other, and
// the root region does not follow "/shop/".
TEST_F(KeptModuleSwitchesTest, EachModuleAndPlaceHasItsOwnSwitch) {
  region_->SetModuleEnabled("A.so", false);
  domain_->SetModuleEnabled("B.so", false);
  for (int round = 0; round < 3; ++round) {  // the later rounds from what was kept
    EXPECT_FALSE(region_->IsModuleEnabled("A.so"));
    EXPECT_TRUE(region_->IsModuleEnabled("B.so"));
    EXPECT_TRUE(domain_->IsModuleEnabled("A.so"));
    EXPECT_FALSE(domain_->IsModuleEnabled("B.so"));
    EXPECT_TRUE(domain_->GetRootRegion()->IsModuleEnabled("A.so"));
  }
  // More switches than a thread keeps: the answers stay right.
  for (int i = 0; i < 40; ++i) {
    const ZUVString name = ZUVString("M") + ZUVString::FromUnsigned(uint32_t(i)) + ".so";
    // Every third name is switched off, from M0 to M39, which makes fourteen. The others have no
    // entry and count as on.
    if (i % 3 == 0) region_->SetModuleEnabled(name, false);
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      const ZUVString name = ZUVString("M") + ZUVString::FromUnsigned(uint32_t(i)) + ".so";
      EXPECT_EQ(region_->IsModuleEnabled(name), i % 3 != 0) << i;
    }
  }
}

}  // namespace
}  // namespace zuv
