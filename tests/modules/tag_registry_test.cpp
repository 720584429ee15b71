// The tag and action registries: newest registration first, the domain and
// region switches, the global switch, action keys and their owners.
#include <thread>

#include "modules/action_registry.h"
#include "modules/tag_registry.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

// Starts a server with two modules that registered the same tag in different letter case. The
// tests then switch, disable or unregister one of them and look at which module a lookup finds.
class TagRegistryTest : public ModuleServerTest {
 protected:
  void SetUp() override {
    ModuleServerTest::SetUp();
    Start();
    a_ = Add("SampleA");  // registers zuvSample
    b_ = Add("SampleB");  // registers ZUVSAMPLE, later, so it comes first
  }
  // Gives the module that would answer zuvSample, or null when the search finds none. The hash
  // ignores letter case, so it matches both registrations. Tests that are not about domain or
  // region switches pass null for both.
  ZUVModule* Handler(Domain* domain, Region* region) {
    TagRegistration found;
    if (!Manager().FindTagHandler(HashedName("zuvSample", true), domain, region, &found)) return nullptr;
    return found.module;
  }
  ZUVModule* a_ = nullptr;
  ZUVModule* b_ = nullptr;
};

// A disabled module keeps its place in the list and is passed over, so the answer moves from b_ to
// a_ and then to nothing.
TEST_F(TagRegistryTest, NewestActiveRegistrationAnswersLetterCaseIgnored) {
  EXPECT_EQ(Handler(nullptr, nullptr), b_);
  b_->Disable();
  EXPECT_EQ(Handler(nullptr, nullptr), a_);
  a_->Disable();
  EXPECT_EQ(Handler(nullptr, nullptr), nullptr);
}

// A domain switch works unlike a region switch: when the newest active registrant is off for the
// domain, the search stops with no handler, although SampleA is active and on.
TEST_F(TagRegistryTest, ModuleOffForTheDomainEndsTheSearch) {
  DefaultDomain()->SetModuleEnabled("SampleB.so", false);
  EXPECT_EQ(Handler(DefaultDomain().get(), RootRegion().get()), nullptr);
  // Once the newest registrant is not active at all, the older one answers.
  b_->Disable();
  EXPECT_EQ(Handler(DefaultDomain().get(), RootRegion().get()), a_);
}

// A region switch only skips the one module and the search goes on. Nothing is found until both
// are off for the region.
TEST_F(TagRegistryTest, ModuleOffForTheRegionFallsBackToTheOlderRegistration) {
  RootRegion()->SetModuleEnabled("SampleB.so", false);
  EXPECT_EQ(Handler(DefaultDomain().get(), RootRegion().get()), a_);
  RootRegion()->SetModuleEnabled("SampleA.so", false);
  EXPECT_EQ(Handler(DefaultDomain().get(), RootRegion().get()), nullptr);
}

TEST_F(TagRegistryTest, DisableAllModulesAndShutdownFindNothing) {
  Root().GetModules()->SetDisableAllModules(true);
  EXPECT_EQ(Handler(nullptr, nullptr), nullptr);
  // The global switch leaves the registrations alone, so SampleB answers again without registering
  // anew.
  Root().GetModules()->SetDisableAllModules(false);
  EXPECT_EQ(Handler(nullptr, nullptr), b_);
  // A lookup after the server has stopped must still be possible, and finds nothing.
  server_->Stop();
  EXPECT_EQ(Handler(nullptr, nullptr), nullptr);
}

// Lookups answer from the thread's copies of the lists: every change is
// seen by the next lookup on the same thread and on others.
TEST_F(TagRegistryTest, ChangesAreSeenByTheNextLookupOnEveryThread) {
  TagRegistry& registry = Manager().GetTagRegistry();
  const uint32_t hash = HashedName::Hash("zuvLater", true);
  auto lookup = [&](TagRegistration* found) { return registry.FindTagHandler(hash, nullptr, found); };
  TagRegistration found;
  // This miss is part of the test: it leaves the thread with a copy of the empty list, which the
  // registration below has to make out of date.
  EXPECT_FALSE(lookup(&found));  // copied as empty
  const uint64_t before = registry.GetGeneration();
  registry.RegisterTag(a_, "zuvLater", 5);
  // The generation is only required to differ; by how much it moves is not part of the rule.
  EXPECT_NE(registry.GetGeneration(), before);
  ASSERT_TRUE(lookup(&found));
  EXPECT_EQ(found.module, a_);
  EXPECT_EQ(found.options, 5u);
  // At this point the main thread's copy still has a_ in front. The new thread starts without a
  // copy, so the two lookups that follow reach b_ by different ways.
  registry.RegisterTag(b_, "ZUVLATER", 7);
  std::thread other([&] {
    TagRegistration seen;
    EXPECT_TRUE(lookup(&seen));
    EXPECT_EQ(seen.module, b_);
  });
  // Joined before the next change, since the other thread must find b_ still registered.
  other.join();
  ASSERT_TRUE(lookup(&found));
  EXPECT_EQ(found.module, b_);
  // The spelling differs from the one b_ registered with; the tag is matched without regard to
  // letter case.
  registry.UnregisterTag(b_, "zuvLater");
  ASSERT_TRUE(lookup(&found));
  EXPECT_EQ(found.module, a_);
  registry.RemoveModuleTags(a_);
  EXPECT_FALSE(lookup(&found));
}

TEST_F(TagRegistryTest, UnknownTagHasNoHandler) {
  TagRegistration found;
  EXPECT_FALSE(Manager().FindTagHandler(HashedName("zuvNobody", true), nullptr, nullptr, &found));
}

// The options are written as 32 binary digits: 2 ends in "10" for zuvRaw, and 32 ends in "100000"
// for zuvNoClose.
TEST_F(TagRegistryTest, RegistrationsAreLoggedWithTheirOptionsInBinary) {
  Add("Options");
  std::string log = EventLogText();
  EXPECT_NE(log.find("NOTE:\tThe module \"Options 1.0 test\" has registered its response to the <zuvRaw> tag "
                     "with the options 00000000000000000000000000000010."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("<zuvNoClose> tag with the options 00000000000000000000000000100000."), std::string::npos);
}

// The log line is written even when there was nothing to remove, so it is no proof that a
// registration existed.
TEST_F(TagRegistryTest, UnregisteringATagNeverRegisteredIsLoggedAndChangesNothing) {
  a_->UnregisterTag("zuvElsewhere");
  EXPECT_NE(EventLogText().find("The module \"SampleA 1.0 test\" has unregistered its response to the "
                                "<zuvElsewhere> tag."),
            std::string::npos);
  b_->UnregisterTag("zuvsample");
  EXPECT_EQ(Handler(nullptr, nullptr), a_);
}

// After the second registration the order is a_ with options 7, then b_, then the first entry of
// a_. One unregistration takes out the front entry and leaves b_ first. Had it taken the oldest
// entry, a_ would still answer.
TEST_F(TagRegistryTest, ATagRegisteredTwiceNeedsTwoUnregistrations) {
  a_->RegisterTag("zuvSample", 7);
  TagRegistration found;
  ASSERT_TRUE(Manager().FindTagHandler(HashedName("ZUVSample", true), nullptr, nullptr, &found));
  EXPECT_EQ(found.module, a_);
  EXPECT_EQ(found.options, 7u);  // passed through unchanged
  a_->UnregisterTag("zuvSample");
  EXPECT_EQ(Handler(nullptr, nullptr), b_);
}

TEST(OptionsAsBinaryTest, ThirtyTwoDigitsMostSignificantFirst) {
  EXPECT_EQ(TagRegistry::OptionsAsBinary(5), "00000000000000000000000000000101");
  // The highest bit alone must give the first digit, so the value has to be treated as unsigned
  // throughout.
  EXPECT_EQ(TagRegistry::OptionsAsBinary(0x80000000u), "10000000000000000000000000000000");
}

// Blanks, tabs and line breaks are dropped, a dot or comma becomes an underscore, and "&" and "="
// are percent-encoded, while "/", ":" and "~" stay. The ending is added even to an empty name.
TEST(MakeActionKeyTest, Table) {
  struct Row {
    const char* name;
    const char* key;
  } rows[] = {
      {"Save Order.v2", "SaveOrder_v2.zuvmodule"},
      {"a,b", "a_b.zuvmodule"},
      {"x\ty\r\nz", "xyz.zuvmodule"},
      {"a&b=c", "a%26b%3Dc.zuvmodule"},
      {"dir/x:y~z", "dir/x:y~z.zuvmodule"},
      {"", ".zuvmodule"},
  };
  for (const Row& row : rows) EXPECT_EQ(MakeActionKey(row.name), row.key) << row.name;
}

TEST(ActionKeyOfPathTest, LastSegment) {
  EXPECT_EQ(ActionKeyOfPath("/shop/cart.zuvmodule"), "cart.zuvmodule");
  EXPECT_EQ(ActionKeyOfPath("cart.zuvmodule"), "cart.zuvmodule");
}

// Two names can lead to one key: "Save Order" loses its blank and becomes the same key as
// "SaveOrder". The second caller gets the key back like the first, so the return value does not
// tell who owns it; FindActionOwner does.
TEST(ActionRegistryTest, FirstOwnerKeepsTheKey) {
  ActionRegistry registry;
  auto* first = reinterpret_cast<ZUVModule*>(0x1000);  // never dereferenced
  auto* second = reinterpret_cast<ZUVModule*>(0x2000);
  EXPECT_EQ(registry.RegisterAction(first, "Save Order"), "SaveOrder.zuvmodule");
  EXPECT_EQ(registry.RegisterAction(second, "SaveOrder"), "SaveOrder.zuvmodule");
  EXPECT_EQ(registry.FindActionOwner("SAVEORDER.ZUVMODULE"), first);
  // Only the owner can give up a key. The refused call must leave the first owner in place.
  EXPECT_FALSE(registry.UnregisterAction(second, "SaveOrder"));
  EXPECT_EQ(registry.FindActionOwner("saveorder.zuvmodule"), first);
  EXPECT_TRUE(registry.UnregisterAction(first, "SaveOrder"));
  EXPECT_EQ(registry.FindActionOwner("SaveOrder.zuvmodule"), nullptr);
  EXPECT_FALSE(registry.UnregisterAction(first, "SaveOrder"));
}

TEST(ActionRegistryTest, RemoveModuleActionsRemovesEveryKeyOfTheModule) {
  ActionRegistry registry;
  auto* first = reinterpret_cast<ZUVModule*>(0x1000);
  auto* second = reinterpret_cast<ZUVModule*>(0x2000);
  // Four keys in a row also cover a removal loop that steps over an entry after erasing the one
  // before it.
  for (const char* name : {"a", "b", "c", "d"}) registry.RegisterAction(first, name);
  registry.RegisterAction(second, "e");
  registry.RemoveModuleActions(first);
  EXPECT_EQ(registry.GetCount(), 1u);
  EXPECT_EQ(registry.FindActionOwner("e.zuvmodule"), second);
}

}  // namespace
}  // namespace zuv::testing
