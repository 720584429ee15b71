// The module manager and the module record with real module libraries:
// scanning, initialisation that fails, the call wrappers and their busy count.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "modules/module_manager.h"
#include "modules/zuv_module.h"
#include "tags/zuv_tag_call.h"
#include "tests/modules/module_test_support.h"

namespace zuv::testing {
namespace {

// Adds nothing to the base fixture and just gives these tests a suite name of their own. Tests of
// the startup scan put their libraries and settings in place before Start; the others call Start
// first and then bring in one library at a time with Add.
class ModuleManagerTest : public ModuleServerTest {};

// Builds a call for a tag written as in a page. Attributes are not parsed here, so a test that
// needs one adds it by hand with offsets into this same text.
ZUVTagCall MakeTagCall(const char* text) {
  ZUVString full(text);
  // The name starts at index 1, after the opening bracket, and runs to the first character that is
  // not a letter or digit: "<zuvProbe op=..." gives length 8, stopping at the space. The bounds
  // test comes first, so a text without an end is not read past its length.
  uint32_t nameLength = 0;
  while (1 + nameLength < full.GetLength() && isalnum(uint8_t(full.GetChar(1 + nameLength)))) ++nameLength;
  return ZUVTagCall(TagCallContext(), full, 1, nameLength);
}

TEST_F(ModuleManagerTest, ScanAcknowledgesOnlySharedLibrariesLetterCaseIgnored) {
  Install("SampleA");
  Install("SampleB", "UPPER.SO");
  Install("SampleA", "X.so.bak");
  Install("SampleA", "X.DLL.bak");
  Install("SampleA", "X.DLL");
  Start();
  std::vector<std::string> names;
  for (ZUVModule* module : Manager().GetModules()) names.push_back(module->GetFileName().ToStdString());
  // Sorting takes the order of the scan out of the comparison; that order has a test of its own.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SampleA.so", "UPPER.SO"}));
  for (ZUVModule* module : Manager().GetModules()) EXPECT_TRUE(module->IsActive());
  std::string log = EventLogText();
  EXPECT_NE(log.find("Loaded Module \"SampleA 1.0 test\" (Tests)."), std::string::npos) << log;
  EXPECT_TRUE(Shown("*** ZUV: Loaded Module \"SampleB 1.0 test\" (Tests)."));
}

TEST_F(ModuleManagerTest, TwoScansOfOneFileInAnotherLetterCaseUseOneRecord) {
  Start();
  ZUVModule* first = Add("SampleA");
  // The name differs from the installed file only in letter case, so getting the same pointer back
  // shows that records are matched without regard to case. A second record would mean one library
  // managed twice.
  ZUVModule* again = Manager().AcknowledgeModule(ZUVFileSpecification(ZUVString((ModulesPath() + "SAMPLEa.SO").c_str())));
  EXPECT_EQ(first, again);
  EXPECT_EQ(Manager().GetModules().size(), 1u);
  EXPECT_EQ(Manager().FindModuleByNumber(first->GetNumber()), first);
  EXPECT_EQ(Manager().FindModuleByNumber(first->GetNumber() + 1000), nullptr);
}

TEST_F(ModuleManagerTest, FailingInitializationUnloadsAndKeepsTheRecord) {
  Start();
  ZUVModule* module = Add("FailInit");
  // A failed load still leaves a record behind, so the module stays listed and can be found, but
  // it is not loaded.
  EXPECT_FALSE(module->IsLoaded());
  EXPECT_EQ(Manager().GetModules().size(), 1u);
  EXPECT_NE(EventLogText().find("ERROR:\tThe module \"FailInit\" failed initialization and was therefore unloaded."),
            std::string::npos);
  // Nothing it registered before failing routes work to it.
  TagRegistration found;
  EXPECT_FALSE(Manager().FindTagHandler(HashedName("zuvFailInit", true), nullptr, nullptr, &found));
  EXPECT_EQ(Manager().GetActionRegistry().FindActionOwner("Failing.zuvmodule"), nullptr);
  // Enabling needs a loaded module, so it is refused here.
  EXPECT_FALSE(module->Enable());
}

TEST_F(ModuleManagerTest, LibraryWithoutEntryPointIsNotLoaded) {
  Start();
  ZUVModule* module = Add("NoEntry");
  EXPECT_FALSE(module->IsLoaded());
  // It reported no name: its file name stands for it, and the file and the
  // loader's reason follow the message.
  const std::string path = ModulesPath() + "NoEntry.so";
  // The library itself opens, and it is the lookup of the entry point that fails. The part in
  // parentheses is the dynamic loader's own text, which repeats the path, so the path appears
  // twice.
  const std::string message = "The module \"NoEntry.so\" failed initialization and was therefore unloaded. File \"" +
                              path + "\": it does not export ProcessZUVRequest (" + path +
                              ": undefined symbol: ProcessZUVRequest).";
  EXPECT_NE(EventLogText().find(message), std::string::npos) << EventLogText();
  EXPECT_TRUE(Shown("*** ZUV: " + message));
}

// Every way a library can fail to load names the file and says why, in the
// event log and on the console.
TEST_F(ModuleManagerTest, LoadFailuresNameTheFileAndTheReason) {
  // The first two files are written directly and not through Install, so the directory has to
  // exist before them.
  std::filesystem::create_directories(ModulesPath());
  WriteWholeFile(ModulesPath() + "Junk.so", std::string(200, 'x'));  // long enough for an ELF header
  WriteWholeFile(ModulesPath() + "Empty.so", "");
  Install("FailInit");
  Start();
  // One bad library and the message expected for it, with <path> wherever the full file path
  // appears. In the last case the result code is shown both as text and as a number: the bytes 4D
  // 55 6E 6B are the characters M, U, n, k.
  struct Case {
    std::string file;
    std::string message;  // after the file's path
  } cases[] = {
      {"Junk.so", "The module library \"<path>\" could not be loaded: <path>: invalid ELF header."},
      {"Empty.so", "The module library \"<path>\" could not be loaded: <path>: file too short."},
      {"FailInit.so",
       "The module \"FailInit\" failed initialization and was therefore unloaded. File \"<path>\": its "
       "initialization answered 'MUnk' (0x4D556E6B, Unknown Error)."},
  };
  const std::string log = EventLogText();
  // Taken by value because the loop fills in the message.
  for (Case c : cases) {
    const std::string path = ModulesPath() + c.file;
    // Replaces one six-character <path> per pass until none is left. The first two messages hold
    // it twice, once from the server's wording and once from the loader's. The loop ends because
    // the real path does not contain the placeholder.
    for (size_t at; (at = c.message.find("<path>")) != std::string::npos;) c.message.replace(at, 6, path);
    EXPECT_NE(log.find("ERROR:\t" + c.message), std::string::npos) << c.message << "\n" << log;
    EXPECT_TRUE(Shown("*** ZUV: " + c.message)) << c.message;
    ZUVModule* module = Manager().FindModuleByFile(ZUVFileSpecification(ZUVString(path.c_str())));
    // The record must exist even though the load failed; the test stops here if it does not, since
    // the next line dereferences it.
    ASSERT_NE(module, nullptr) << c.file;
    EXPECT_FALSE(module->IsLoaded()) << c.file;
  }
}

TEST_F(ModuleManagerTest, ModuleWithoutANameIsShownByItsFileName) {
  Install("Nameless");
  Start();
  EXPECT_NE(EventLogText().find("Loaded Module \"Nameless.so 1.0 test\" (Tests)."), std::string::npos) << EventLogText();
}

TEST_F(ModuleManagerTest, ExceptionDuringInitializationIsContained) {
  Start();
  ZUVModule* module = Add("ThrowInit");
  EXPECT_FALSE(module->IsLoaded());
  // The module is called by the name "Thrower" although its file is ThrowInit.so, so the name had
  // been reported before the exception left the initialization.
  EXPECT_NE(EventLogText().find("Due to an exception while loading the module \"Thrower\", it was unloaded. File \"" +
                                ModulesPath() + "ThrowInit.so\": an exception left its initialization."),
            std::string::npos)
      << EventLogText();
}

TEST_F(ModuleManagerTest, LoadAndEnableSettingsAreHonoured) {
  // Both settings are keyed by file name and must be stored before Start, because the startup scan
  // applies them.
  Root().GetModules()->SetModuleLoad("SampleA.so", false);
  Root().GetModules()->SetModuleEnable("SampleB.so", false);
  Install("SampleA");
  Install("SampleB");
  Start();
  ZUVModule* a = Manager().FindModuleByFile(ZUVFileSpecification(ZUVString((ModulesPath() + "SampleA.so").c_str())));
  ZUVModule* b = Manager().FindModuleByFile(ZUVFileSpecification(ZUVString((ModulesPath() + "SampleB.so").c_str())));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->IsLoaded());
  // Ready and active are separate states: this module is loaded and initialised, but being
  // disabled keeps it from being active.
  EXPECT_TRUE(b->IsReady());
  EXPECT_FALSE(b->IsActive());
  // The load setting holds back the startup scan, not an explicit request to load.
  EXPECT_TRUE(Manager().LoadModule(a));
  EXPECT_TRUE(a->IsReady());
}

TEST_F(ModuleManagerTest, ModulesAreAcknowledgedInNameOrder) {
  // Installed out of order, with names the directory would list in any order.
  for (const char* name : {"Zeta", "Mid", "beta", "Alpha"}) Install("SampleA", std::string(name) + ".so");
  Start();
  std::vector<std::string> order;
  for (ZUVModule* module : Manager().GetModules()) {
    order.push_back(module->GetFileName().ToStdString());
  }
  // The order ignores letter case. Comparing bytes would put "beta.so" last, after "Zeta.so",
  // since lower-case letters follow upper-case ones.
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha.so", "beta.so", "Mid.so", "Zeta.so"}));
}

TEST_F(ModuleManagerTest, TerminateThenInitializeAgain) {
  Start();
  ZUVModule* module = Add("SampleA");
  ASSERT_TRUE(module->IsActive());
  EXPECT_FALSE(module->Initialize());  // loaded already
  EXPECT_TRUE(module->Terminate());
  EXPECT_FALSE(module->IsLoaded());
  EXPECT_FALSE(module->IsActive());
  // The name comes from the library, so it goes away with the unload and is back after the next
  // Initialize.
  EXPECT_TRUE(module->GetName().IsEmpty());
  EXPECT_FALSE(module->Terminate());  // not loaded
  EXPECT_FALSE(module->Enable());
  TagRegistration found;
  // Unloading must also withdraw the tag registration, or a lookup would lead to code that is no
  // longer mapped.
  EXPECT_FALSE(Manager().FindTagHandler(HashedName("zuvSample", true), nullptr, nullptr, &found));
  EXPECT_TRUE(module->Initialize());
  EXPECT_EQ(module->GetName(), "SampleA");
  EXPECT_TRUE(module->Enable());
  ASSERT_TRUE(Manager().FindTagHandler(HashedName("zuvSample", true), nullptr, nullptr, &found));
  EXPECT_EQ(found.module, module);
}

TEST_F(ModuleManagerTest, ForEachModuleByNameWalksInNameOrderUntilFalse) {
  Start();
  Add("SampleB");
  Add("Options");
  Add("SampleA");
  std::vector<std::string> seen;
  Manager().ForEachModuleByName([&](ZUVModule& module) {
    seen.push_back(module.GetFileName().ToStdString());
    // True after the first module and false after the second, so the walk stops before SampleB.
    // The modules were added in another order, which shows that the walk goes by name.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Options.so", "SampleA.so"}));
}

TEST_F(ModuleManagerTest, RemoveModuleShowsTheFileNameAndDropsItsRegistrations) {
  Start();
  ZUVModule* module = Add("Probe");
  Manager().RemoveModule(module);
  EXPECT_TRUE(Shown("*** ZUV: Ignoring Module \"Probe.so\"."));
  EXPECT_TRUE(Manager().GetModules().empty());
  TagRegistration found;
  EXPECT_FALSE(Manager().FindTagHandler(HashedName("zuvProbe", true), nullptr, nullptr, &found));
  EXPECT_EQ(Manager().GetActionRegistry().FindActionOwner("ProbeAction.zuvmodule"), nullptr);
}

TEST_F(ModuleManagerTest, ProcessTagCallsOnlyAnActiveModule) {
  Start();
  ZUVModule* module = Add("SampleA");
  FakeRequest request;
  ZUVTagCall call = MakeTagCall("<zuvSample>");
  ZUVString output;
  EXPECT_EQ(module->ProcessTag(&call, &request, nullptr, nullptr, &output), kSuccess);
  EXPECT_EQ(output, "A");
  module->Disable();
  // Emptied so that the last check shows the refused call wrote nothing, not even the "A" of the
  // call before.
  output.Clear();
  EXPECT_NE(module->ProcessTag(&call, &request, nullptr, nullptr, &output), kSuccess);
  EXPECT_TRUE(output.IsEmpty());
}

TEST_F(ModuleManagerTest, FailedTagOutputIsDroppedAndTheExplanationKept) {
  Start();
  ZUVModule* module = Add("Probe");
  FakeRequest request;
  ZUVTagCall call = MakeTagCall("<zuvProbe op=\"fail\">");
  // Offsets into the tag text: the name "op" is at 10 with length 2, and the value "fail" is at
  // 14, after the equals sign and the quote, with length 4.
  call.AddAttribute(ZUVTagAttribute{HashedName("op", true), 10, 2, 14, 4});
  ZUVString output;
  EXPECT_EQ(module->ProcessTag(&call, &request, nullptr, nullptr, &output), kMUnk);
  EXPECT_TRUE(output.IsEmpty());
  // The output of a failed call is thrown away, but what the module said about the failure stays
  // on the call for whoever reports it.
  EXPECT_EQ(call.GetExplanation(), "The probe failed.");
  EXPECT_EQ(call.GetCorrectiveAction(), "Do not ask it to.");
}

TEST_F(ModuleManagerTest, ExceptionInATagCallFailsTheCallAndIsLogged) {
  Start();
  ZUVModule* thrower = Add("Thrower");
  ZUVModule* sample = Add("SampleA");
  FakeRequest request;
  ZUVTagCall call = MakeTagCall("<zuvThrow>");
  ZUVString output;
  EXPECT_NE(thrower->ProcessTag(&call, &request, nullptr, nullptr, &output), kSuccess);
  // The busy count has to come down on the exception path too. If it stayed at 1, the module could
  // not be unloaded any more, because Terminate is refused while a call is counted.
  EXPECT_EQ(thrower->GetBusyCount(), 0);
  EXPECT_NE(EventLogText().find("ERROR:\tAn exception occurred during ProcessTag for the module \"Thrower\"."),
            std::string::npos);
  // The server goes on; the module stays loaded and callable.
  EXPECT_TRUE(thrower->IsActive());
  ZUVTagCall other = MakeTagCall("<zuvSample>");
  EXPECT_EQ(sample->ProcessTag(&other, &request, nullptr, nullptr, &output), kSuccess);
  EXPECT_EQ(output, "A");
}

TEST_F(ModuleManagerTest, TerminateIsRefusedWhileACallRuns) {
  Start();
  ZUVModule* module = Add("Probe");
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the functions
  // looked up below act on the same instance the server calls. The handle is a reference of its
  // own and keeps the library mapped until dlclose.
  void* handle = dlopen((ModulesPath() + "Probe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto entered = reinterpret_cast<int (*)()>(dlsym(handle, "ProbeEntered"));
  auto release = reinterpret_cast<void (*)()>(dlsym(handle, "ProbeRelease"));
  ASSERT_TRUE(entered && release);

  FakeRequest request;
  ZUVTagCall call = MakeTagCall("<zuvProbe op=\"block\">");
  // The value "block" starts at 14 and has length 5.
  call.AddAttribute(ZUVTagAttribute{HashedName("op", true), 10, 2, 14, 5});
  ZUVString output;
  ResultCode result = kMUnk;
  // The call blocks inside the module, so it needs its own thread. Polling ProbeEntered makes sure
  // the call is really inside before the busy count is checked; without it the checks could run
  // too early.
  std::thread caller([&] { result = module->ProcessTag(&call, &request, nullptr, nullptr, &output); });
  while (entered() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_EQ(module->GetBusyCount(), 1);
  // Refused and not waited for: Terminate returns at once and leaves the module active, so the
  // blocked call can still finish in mapped code.
  EXPECT_FALSE(module->Terminate());
  EXPECT_FALSE(module->Initialize());
  EXPECT_TRUE(module->IsActive());

  release();
  // The result and the output are written by the other thread and may be read only after the join.
  caller.join();
  EXPECT_EQ(result, kSuccess);
  EXPECT_EQ(output, "unblocked");
  // Given back before the last Terminate, so that this test's reference does not keep the library
  // mapped after the unload.
  dlclose(handle);
  EXPECT_TRUE(module->Terminate());
}

// 64 threads look the tag up and call it, as page requests do, while the
// module is disabled, unloaded, loaded and enabled again, round after round.
// Unloading waits until no call is inside (Terminate is refused until then),
// and no call enters the module once it is unloaded: a call into the
// unloaded library would crash the test, and a call made while the module
// is unloaded (it started after the unload and ended before the next load
// began) may not succeed.
TEST_F(ModuleManagerTest, SixtyFourThreadsCallingWhileTheModuleIsDisabledAndUnloaded) {
  Start();
  ZUVModule* module = Add("SampleA");
  ASSERT_TRUE(module->IsActive());
  constexpr int kThreads = 64;
  constexpr int kRounds = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> epoch{0};  // odd while the module is unloaded
  std::atomic<int64_t> succeeded{0}, refused{0}, wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      FakeRequest request;
      const uint32_t hash = HashedName::Hash("zuvSample", true);
      while (!stop.load()) {
        // Read before the lookup and the call, so that it can be compared with the value after the
        // call.
        const int before = epoch.load();
        ZUVTagCall call = MakeTagCall("<zuvSample>");
        ZUVString output;
        TagRegistration found;
        ResultCode result = kMUnk;
        // The module may be disabled or unloaded between this lookup and the call below, so a
        // registration that was found is no promise that the call gets in.
        if (Manager().FindTagHandler(hash, nullptr, &found)) {
          result = found.module->ProcessTag(&call, &request, nullptr, nullptr, &output);
        } else {
          // With no registration the module is called directly, so the unloaded state is tried as
          // well and ProcessTag itself has to refuse.
          result = module->ProcessTag(&call, &request, nullptr, nullptr, &output);
        }
        if (result == kSuccess) {
          ++succeeded;
          // An odd epoch that did not change means the whole call fell inside one unloaded period.
          // With 1 before and 1 after, a success is wrong; with 1 before and 2 after, the next
          // load may have begun, so a success is allowed.
          const bool whileUnloaded = before % 2 == 1 && epoch.load() == before;
          if (whileUnloaded || output != "A") ++wrong;
        } else {
          ++refused;
          if (!output.IsEmpty()) ++wrong;
        }
      }
    });
  }
  // Repeats the condition until it holds, or gives up after ten seconds. The conditions used below
  // are the attempts themselves, so Terminate and Initialize are simply tried again after each
  // refusal.
  auto WaitFor = [](auto condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    // Disabling first turns new calls away, so the calls already inside can drain and Terminate
    // gets its chance under constant load.
    module->Disable();
    EXPECT_FALSE(module->IsActive());
    ASSERT_TRUE(WaitFor([&] { return module->Terminate(); })) << "round " << round;
    // Raised after the unload has succeeded and again before the load is tried. The odd period
    // therefore lies wholly inside the unloaded time, and a call that succeeds early in the next
    // load is not counted as wrong.
    ++epoch;
    EXPECT_FALSE(module->IsLoaded());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++epoch;
    ASSERT_TRUE(WaitFor([&] { return module->Initialize(); })) << "round " << round;
    ASSERT_TRUE(module->Enable());
  }
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  // Both kinds of outcome must have occurred, or the threads never met the module in one of its
  // two states and the test proved nothing.
  EXPECT_GT(succeeded.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(module->GetBusyCount(), 0);
  EXPECT_TRUE(module->IsActive());
}

TEST_F(ModuleManagerTest, CallTraceShowsBeginAndEndLines) {
  Start();
  ZUVModule* module = Add("SampleA");
  FakeRequest request;
  request.headers[MemoryOrderCode("VHst")] = "www.example.com";
  request.variables[MemoryOrderCode("ScrN")] = "/a/page.zuv";
  ZUVTagCall call = MakeTagCall("<zuvSample>");
  ZUVString output;
  module->ProcessTag(&call, &request, nullptr, nullptr, &output);
  EXPECT_FALSE(Shown("BGN-TAG"));  // off by default
  Manager().SetCallTrace(true);
  module->ProcessTag(&call, &request, nullptr, nullptr, &output);
  // The host and the path at the end of the line are taken from the request's header and variable
  // set above.
  EXPECT_TRUE(Shown("7  BGN-TAG  zuvSample  www.example.com  /a/page.zuv"));
  EXPECT_TRUE(Shown("7  END-TAG  zuvSample  www.example.com  /a/page.zuv"));
}

TEST_F(ModuleManagerTest, ActionsAreDispatchedByTheLastPathSegment) {
  Start();
  Add("Probe");
  Manager().SetCallTrace(true);
  FakeRequest request;
  // The spelling differs from the registered "ProbeAction.zuvmodule", so the action is found
  // without regard to letter case, while the module still sees the segment as the request wrote
  // it.
  request.variables[MemoryOrderCode("ScrN")] = "/shop/PROBEACTION.zuvmodule";
  ZUVString output;
  Manager().DispatchAction(&output, &request, nullptr, nullptr);
  EXPECT_EQ(request.written, "action PROBEACTION.zuvmodule");
  EXPECT_TRUE(Shown("7  BGN-ACT  PROBEACTION  "));
  // Checked before the second dispatch, which puts this very message into the same log.
  EXPECT_EQ(EventLogText().find("failed to process its action"), std::string::npos);

  // A non-zero answer is logged as a warning.
  request.written.clear();
  request.query.emplace_back("result", "5");
  Manager().DispatchAction(&output, &request, nullptr, nullptr);
  EXPECT_EQ(request.written, "action PROBEACTION.zuvmodule");
  EXPECT_NE(EventLogText().find("WARNING:\tThe module \"Probe\" failed to process its action."), std::string::npos);

  // A key nobody owns reaches no module.
  request.written.clear();
  request.variables[MemoryOrderCode("ScrN")] = "/shop/Nobody.zuvmodule";
  Manager().DispatchAction(&output, &request, nullptr, nullptr);
  EXPECT_TRUE(output.IsEmpty());
  EXPECT_TRUE(request.written.empty());
}

TEST_F(ModuleManagerTest, PreferencesFormComesFromALoadedModule) {
  Start();
  ZUVModule* module = Add("Probe");
  ZUVString html;
  module->GetPreferencesHTML(&html, DefaultDomain().get(), RootRegion().get());
  EXPECT_EQ(html, "<p>probe preferences</p>");
  ASSERT_TRUE(module->Terminate());
  module->GetPreferencesHTML(&html, DefaultDomain().get(), RootRegion().get());
  // The string still held the form from the first call, so an unloaded module must clear it and
  // not just leave it alone.
  EXPECT_TRUE(html.IsEmpty());
}

}  // namespace
}  // namespace zuv::testing
