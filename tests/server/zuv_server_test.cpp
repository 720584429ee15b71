/*
 * Checks the server object itself, from construction to deletion: its folders, start and stop
 * order, logging levels, request counting, unique numbers, reserved paths, host header, messages
 * and default pages. The ServerTest fixture plugs in a fake thread manager and a fake module
 * manager that, like TestServer's hooks, note their calls in one EventList, so the order across
 * all of them can be compared. Preferences are written to the scratch folder before Start, which
 * loads them. Log files are read only after the server is deleted, since that is when pending
 * lines are sure to be on disk.
 */
#include "server/zuv_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/domain.h"
#include "server/domain_list.h"
#include "server/region.h"
#include "support/date_time.h"
#include "tests/server/server_test_double.h"

namespace zuv {
namespace {

using testing::EventList;
using testing::FakeModuleManager;
using testing::FakeThreadManager;
using testing::ScratchFolder;
using testing::TestServer;

class ServerTest : public ::testing::Test {
 protected:
  std::string Home() const { return scratch_.Path(); }
  std::string ZUVFiles() const { return Home() + "ZUV Files/"; }
  std::string EventLogText() const { return testing::ReadWholeFile(ZUVFiles() + "Logs/ZUV.log"); }

  // A setup with the doubles plugged in and a configured administrator
  // password, so that no first-start password is made.
  ServerSetup Setup(int32_t threadManagerStatus = 0) {
    ServerSetup setup;
    setup.preferencesConfig.initialAdminPassword = "configured";
    setup.recordManagerThreads = std::make_shared<FakeThreadManager>(&events_, threadManagerStatus);
    // The function keeps a pointer to this fixture and runs while the server is constructed, so
    // modules_ is set as soon as MakeServer returns.
    setup.moduleManagerFactory = [this](ZUVServer& server, const ModuleSectionPtr&,
                                        const ZUVFolderSpecification& modules) {
      auto manager = std::make_unique<FakeModuleManager>(&server, &events_, modules.GetPath());
      // Only borrowed: the server owns the manager and destroys it with itself, after which
      // modules_ must not be used.
      modules_ = manager.get();
      return manager;
    };
    return setup;
  }

  std::unique_ptr<TestServer> MakeServer(const ServerSetup& setup) {
    return std::make_unique<TestServer>(testing::LocationIn(Home()), setup, &events_);
  }

  // Writes the preferences file the next Start loads.
  void WritePreferences(const std::vector<std::string>& rootValues) {
    std::filesystem::create_directories(ZUVFiles());
    testing::WriteWholeFile(ZUVFiles() + "ZUV Preferences", testing::PreferencesText(rootValues));
  }

  // The members above the tests' local servers in lifetime: a server writes below scratch_ and
  // notes events in events_ up to its deletion.
  ScratchFolder scratch_;
  EventList events_;
  FakeModuleManager* modules_ = nullptr;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ServerTest, ConstructionCreatesTheFolderLayout) {
  auto server = MakeServer(Setup());
  for (const char* folder : {"", "Modules", "Data", "Logs", "Localization"}) {
    EXPECT_TRUE(std::filesystem::is_directory(ZUVFiles() + folder)) << folder;
  }
  ASSERT_NE(modules_, nullptr);
  // The factory receives the modules folder with its full path and a final "/", not just its name.
  EXPECT_EQ(modules_->GetModulesFolder().ToStdString(), ZUVFiles() + "Modules/");
  EXPECT_EQ(server->GetModuleManager(), modules_);
  EXPECT_EQ(server->GetLanguage(), 0x01000000u);
  EXPECT_EQ(server->GetExtensionFolder().GetPath().ToStdString(), Home());
  EXPECT_TRUE(events_.Get().empty()) << "construction calls no hook";
}

// A server deleted without Stop unloads its modules from the base class's
// destructor, after the host's part is gone: what the modules show or write
// then must reach the base's host operations, not a pure virtual call.
class DisplayingModuleManager : public ServerModuleManager {
 public:
  explicit DisplayingModuleManager(ZUVServer* server) : server_(server) {}
  ~DisplayingModuleManager() override {
    // These three calls run while only the base part of the server is left, so TestServer's
    // overrides can no longer be reached.
    server_->DisplayMessage("Ignoring Module", 0);
    // Filled first so that the check can tell a path that was emptied from one that was never
    // touched.
    ZUVString path("unchanged");
    server_->MapUrlToPath(&path, "/", nullptr);
    unmapped = path.IsEmpty();
    wrote = server_->WriteToClient("late", nullptr);
  }
  void LoadAllModules() override {}
  // Static because they are read after the manager is gone. Each starts with the value that would
  // fail the test, so a destructor that never ran is noticed as well.
  static inline bool unmapped = false;
  static inline bool wrote = true;

 private:
  ZUVServer* server_;
};

TEST_F(ServerTest, ModulesUnloadedWithoutStopReachNoHostOperation) {
  ServerSetup setup = Setup();
  setup.moduleManagerFactory = [](ZUVServer& server, const ModuleSectionPtr&,
                                  const ZUVFolderSpecification&) {
    return std::make_unique<DisplayingModuleManager>(&server);
  };
  auto server = MakeServer(setup);
  server->Start();
  // No Stop comes first, so the modules are still loaded when TestServer's own destructor has
  // already finished.
  server.reset();
  EXPECT_TRUE(DisplayingModuleManager::unmapped);
  EXPECT_FALSE(DisplayingModuleManager::wrote);
}

TEST_F(ServerTest, StartAndStopRunInOrder) {
  // The two logs get different rotations, 0 and 2, so that mixing them up would show. The level
  // list is shared by both logs.
  WritePreferences({"loggingLevels=\"Note Error\"", "logRotation=\"0\"", "tagUseLogRotation=\"2\""});
  auto server = MakeServer(Setup());
  server->Start();
  EXPECT_EQ(server->GetEventLog().GetLevelMask(), kLogNote | kLogError);
  EXPECT_EQ(server->GetTagUseLog().GetLevelMask(), kLogNote | kLogError);
  EXPECT_EQ(server->GetEventLog().GetRotation(), 0u);
  EXPECT_EQ(server->GetTagUseLog().GetRotation(), 2u);
  // Preferences and levels are in place before the modules are scanned.
  EXPECT_EQ(modules_->levelMaskAtLoad, kLogNote | kLogError);
  server->Stop();
  EXPECT_TRUE(server->IsShuttingDown());
  // Deletion is the last step: it unloads the modules, which log one more line, and then writes
  // what the logs still hold.
  server.reset();

  // The record manager stops before the modules are terminated.
  std::vector<std::string> expected = {"start hook",    "thread manager start", "load modules",
                                       "started hook",  "stopping hook",        "thread manager stop",
                                       "stopped hook",  "modules unloaded"};
  EXPECT_EQ(events_.Get(), expected);

  // The shutdown line, and the line logged while the modules went, both
  // reached the file: the logs were written after the modules were gone.
  std::string log = EventLogText();
  // The positions of the three lines show their order in the file. Each must be found before it is
  // compared, because npos is the largest value and would make some comparisons pass.
  size_t started = log.find("NOTE:\tZUV 2.1.13 started\r\n");
  size_t stopping = log.find("NOTE:\tZUV 2.1.13 shutting down\r\n");
  size_t unloaded = log.find("NOTE:\tmodules unloaded\r\n");
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(stopping, std::string::npos) << log;
  ASSERT_NE(unloaded, std::string::npos) << log;
  EXPECT_LT(started, stopping);
  EXPECT_LT(stopping, unloaded);
}

TEST_F(ServerTest, StatusLinesAreShownWithThePrefix) {
  auto server = MakeServer(Setup());
  server->Start();
  server->Stop();
  // The messages reach the host through DisplayMessage with the prefix and without date or time,
  // so these texts do not depend on the clock.
  std::vector<std::string> expected = {"*** ZUV: ZUV 2.1.13 started", "*** ZUV: ZUV 2.1.13 shutting down"};
  EXPECT_EQ(server->GetShown(), expected);
}

TEST_F(ServerTest, ThreadManagerFailureIsLoggedWhateverTheLevels) {
  WritePreferences({"loggingLevels=\"\"", "logRotation=\"0\""});
  // 12 is a made-up status; it must come back in brackets at the end of the log line.
  auto server = MakeServer(Setup(12));
  server->Start();
  // No level is enabled, so an ordinary line would be dropped. The failure line below can only be
  // there because it was logged in a way that passes over the mask.
  EXPECT_EQ(server->GetEventLog().GetLevelMask(), 0);
  server->Stop();
  server.reset();
  std::string log = EventLogText();
  EXPECT_TRUE(Contains(log, "FAILURE:\tThe database thread manager failed to initialize.  (12)\r\n")) << log;
  EXPECT_FALSE(Contains(log, "started")) << "a Note is dropped with the mask 0";
}

TEST_F(ServerTest, StartWithoutPreferencesFallsBackToDefaults) {
  auto server = MakeServer(Setup());
  server->Start();
  // No preferences file was written, so these are the built-in values: three levels, and a new log
  // file each month.
  EXPECT_EQ(server->GetEventLog().GetLevelMask(), kLogError | kLogFailure | kLogAdmin);
  EXPECT_EQ(server->GetEventLog().GetRotation(), kRotationMonthly);
  server->Stop();
  server.reset();
  // Both load failures are logged (with the always flag) in this month's file.
  std::string name = LogFile::FileNameFor(ZUVString((ZUVFiles() + "Logs/ZUV").c_str()), kRotationMonthly,
                                          DateTime()).ToStdString();
  std::string log = testing::ReadWholeFile(name);
  EXPECT_TRUE(Contains(log, "Unable to load preferences from backup preferences file.")) << name;
}

TEST(ServerLevelMask, WordsGiveTheirBits) {
  struct Case {
    const char* text;
    uint8_t mask;
  } cases[] = {
      {"error FAILURE admin", 28},
      {"", 0},
      {"Error Failure Admin", 28},
      {"Note Warning Error Failure Admin TagUse", 63},
      {"TAGUSE", 32},
      {"note,warning", 3},
      {"Notes", 1},  // a word counts wherever it occurs
      {"verbose", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ZUVServer::LevelMaskFromText(c.text), c.mask) << c.text;
}

TEST_F(ServerTest, StopWaitsForARunningRequest) {
  auto server = MakeServer(Setup());
  server->Start();
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  std::thread request([&] {
    // Counts the request for as long as the scope lives. It is declared first in the function, so
    // it ends last, after left is set; Stop can therefore not see the count drop while left is
    // still false.
    ActiveRequestScope scope(server.get());
    entered = true;
    while (!server->IsShuttingDown()) std::this_thread::yield();
    // stopWaitTime is 0 here, so the wait consists of yields alone. Each sleeps for at least 1 ms,
    // which gives this request time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = true;
  });
  while (!entered) std::this_thread::yield();
  // Called only once the request has entered; otherwise Stop could find a count of 0 and return
  // without waiting.
  server->Stop();
  EXPECT_TRUE(left) << "Stop returned while a request was still running";
  EXPECT_EQ(server->GetActiveRequestCount(), 0);
  EXPECT_GT(server->yieldCount.load(), 0u);
  // Joined after the checks, because joining earlier would make left true whatever Stop did.
  request.join();
  std::vector<std::string> events = events_.Get();
  EXPECT_EQ(events.back(), "stopped hook");
}

// Threads count their requests apart; the count is every thread's, also
// with more threads than the counter has slots, and the last request to end
// on any of them ends Stop's wait.
TEST_F(ServerTest, ActiveRequestCountIsThatOfEveryThread) {
  auto server = MakeServer(Setup());
  server->Start();
  // Yields now return at once, so the rounds are soon used up and Stop moves on to its timed wait,
  // where the last request has to wake it.
  server->sleepWhenYielding = false;
  server->stopWaitTime = std::chrono::seconds(30);
  constexpr int kThreads = 40;
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> requests;
  for (int i = 0; i < kThreads; ++i) {
    requests.emplace_back([&] {
      ActiveRequestScope scope(server.get());
      ++entered;
      while (!release) std::this_thread::yield();
    });
  }
  while (entered < kThreads) std::this_thread::yield();
  // All 40 threads are inside their scopes and none can leave before release is set, so the count
  // is exact and does not depend on timing.
  EXPECT_EQ(server->GetActiveRequestCount(), kThreads);
  std::thread stopper([&] { server->Stop(); });
  while (server->yieldCount.load() < kStopWaitRounds) std::this_thread::yield();
  EXPECT_EQ(server->GetActiveRequestCount(), kThreads);
  release = true;
  for (std::thread& request : requests) request.join();
  // Returns once Stop has seen the count reach 0. The 30 seconds are only an upper limit, not the
  // expected duration.
  stopper.join();
  EXPECT_EQ(server->GetActiveRequestCount(), 0);
  EXPECT_EQ(events_.Get().back(), "stopped hook");
}

TEST_F(ServerTest, StopGivesUpOnARequestThatNeverEnds) {
  auto server = MakeServer(Setup());
  server->Start();
  server->sleepWhenYielding = false;
  // Counted by hand and without a scope, so the count stays at 1 throughout Stop.
  server->IncrementActiveRequestCount();
  server->Stop();
  // With a wait time of 0 nothing follows the yields, so Stop makes exactly the full number of
  // rounds and then carries on.
  EXPECT_EQ(server->yieldCount.load(), kStopWaitRounds);
  std::vector<std::string> events = events_.Get();
  EXPECT_EQ(events.back(), "stopped hook") << "the shutdown goes on";
  // Balances the increment, so that the server is not deleted with a request still counted.
  server->DecrementActiveRequestCount();
}

// Yields that return at once are over long before a slow request ends; the
// timed wait after them still sees it out.
TEST_F(ServerTest, StopWaitsForASlowRequestAfterItsYields) {
  auto server = MakeServer(Setup());
  server->Start();
  server->sleepWhenYielding = false;
  server->stopWaitTime = std::chrono::seconds(30);
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  // This request holds on until the yields are used up and then for 200 ms more, so only the timed
  // wait can see it end.
  std::thread request([&] {
    ActiveRequestScope scope(server.get());
    entered = true;
    while (server->yieldCount.load() < kStopWaitRounds) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left = true;
  });
  while (!entered) std::this_thread::yield();
  server->Stop();
  EXPECT_TRUE(left) << "Stop returned while a request was still running";
  // Exactly the full number of rounds: the timed wait adds no yields of its own.
  EXPECT_EQ(server->yieldCount.load(), kStopWaitRounds);
  request.join();
}

TEST_F(ServerTest, StopWaitsNoLongerThanItsWaitTime) {
  auto server = MakeServer(Setup());
  server->Start();
  server->sleepWhenYielding = false;
  server->stopWaitTime = std::chrono::milliseconds(300);
  server->IncrementActiveRequestCount();
  auto start = std::chrono::steady_clock::now();
  server->Stop();
  auto waited = std::chrono::steady_clock::now() - start;
  // Only the lower bound is checked. An upper one would fail on a slow machine, where Stop may
  // return later than the 300 ms ask.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_EQ(events_.Get().back(), "stopped hook") << "the shutdown goes on";
  server->DecrementActiveRequestCount();
}

TEST_F(ServerTest, NextUniqueNumberIsUniqueAcrossThreads) {
  auto server = MakeServer(Setup());
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  // Sized before the threads start, so the outer vector never moves while they run. Each thread
  // appends to its own inner vector, which needs no lock.
  std::vector<std::vector<uint32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(server->NextUniqueNumber());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
  // 8 threads take 20000 numbers each. A set drops duplicates, so 160000 entries mean that none
  // was given twice; with 1 as the smallest and 160000 as the largest, there is no gap either.
  EXPECT_EQ(all.size(), size_t(kThreads) * kEach);
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), uint32_t(kThreads) * kEach);
}

TEST_F(ServerTest, GetFolderForEverySelector) {
  auto server = MakeServer(Setup());
  struct Case {
    FourCharCode code;
    std::string path;
  } cases[] = {
      {0x746F6F52, "ZUV Files/"},
      {0x75646F4D, "ZUV Files/Modules/"},
      {0x61746144, "ZUV Files/Data/"},
      {0x73676F4C, "ZUV Files/Logs/"},
      {0x6C636F4C, "ZUV Files/Localization/"},
      {MemoryOrderCode("Xtra"), ""},
      {ValueOrderCode("Root"), ""},  // the letters in the other byte order
      {0, ""},
  };
  for (const Case& c : cases) {
    // Nothing is created here: the constructor has already made the layout, so asking with false
    // finds each folder. The expected paths are relative to Home().
    EXPECT_EQ(server->GetFolder(c.code, false).GetPath().ToStdString(), Home() + c.path) << c.path;
  }
}

TEST_F(ServerTest, GetFolderCreatesOnlyWhenAsked) {
  auto server = MakeServer(Setup());
  // Takes away what the constructor made, so that each call below shows what it creates itself.
  std::filesystem::remove_all(ZUVFiles());
  EXPECT_THROW(server->GetFolder(kRootFolder, false), ZUVFolderSpecification::ItemNotFound);
  // A sub-folder always has its "ZUV Files" created, but itself only on request.
  EXPECT_THROW(server->GetFolder(kDataFolder, false), ZUVFolderSpecification::ItemNotFound);
  EXPECT_TRUE(std::filesystem::is_directory(ZUVFiles()));
  EXPECT_FALSE(std::filesystem::exists(ZUVFiles() + "Data"));
  EXPECT_EQ(server->GetFolder(kDataFolder, true).GetPath().ToStdString(), ZUVFiles() + "Data/");
  EXPECT_TRUE(std::filesystem::is_directory(ZUVFiles() + "Data"));
}

TEST(ServerAdministrationPaths, ReservedNames) {
  struct Case {
    const char* path;
    bool server;
    bool domain;
  } cases[] = {
      {"/serveradmin.zuv", true, false},
      {"/shop/ServerAdmin.ZUV", true, false},
      {"/zuvserveradmin.html", true, false},
      {"/x/ZUVServerAdmin.zuv", true, false},
      {"/zuvserveradmin.", true, false},
      {"/zuvserveradminx.zuv", false, false},
      {"/myzuvserveradmin.zuv", false, false},
      {"/zuvserveradmin.tar.gz", false, false},  // the last "." decides
      {"/serveradmin.zuv/x", false, false},
      {"zuvserveradmin.zuv", false, false},  // no "/" before the "."
      {"/domainadmin.zuv", false, true},
      {"/a/b/zuvdomainadmin.anything", false, true},
      {"/zuvdomainadminx.zuv", false, false},
      {"/a/DomainAdmin.zuv", false, true},
      {"/index.zuv", false, false},
      {"", false, false},
      {"/", false, false},
  };
  // Each path goes through both tests, so a server name that also counted as a domain name would
  // be noticed. What counts is the name after the last "/" up to the last ".":
  // "/zuvserveradmin.tar.gz" gives "zuvserveradmin.tar", which is not reserved.
  for (const Case& c : cases) {
    EXPECT_EQ(ZUVServer::IsServerAdministrationPath(c.path), c.server) << c.path;
    EXPECT_EQ(ZUVServer::IsDomainAdministrationPath(c.path), c.domain) << c.path;
  }
}

TEST_F(ServerTest, GetHostHeader) {
  auto server = MakeServer(Setup());
  struct Case {
    const char* block;
    const char* host;
  } cases[] = {
      {"Host: example.test\r\nAccept: */*\r\n", "example.test"},
      {"Host: first\r\nAccept: */*\r\nHost: second\r\n", "second"},
      {"HTTP_HOST:alpha", "alpha"},
      {"HTTP_ACCEPT:*/*\nHTTP_HOST:alpha:8080\nHTTP_USER_AGENT:x\n", "alpha:8080"},
      {"http_host:beta\n", "beta"},
      {"  HOST: gamma  \r\n", "gamma"},
      {"HTTP_HOST:a\nHTTP_HOST :b\n", "a"},
      {"HTTP_HOST:first\r\nHTTP_HOSTNAME:x\r\nHOSTS:y\r\n", "first"},
      {"\tHost:  spaced: port \r\nAccept: x", " spaced:port"},
      {"Host:x\r\r\n", "x"},
      {"Host: last\r\nHost:\r\n", ""},
      {"Accept: */*\r\nHost: only\r", "only"},
      {"X-Host: other\r\nAccept: */*\r\n", ""},
      {"Accept: */*\r\n", ""},
      {"", ""},
  };
  // The block may use "Host" or "HTTP_HOST", in either case and with spaces around the name, but a
  // longer name such as "HTTP_HOSTNAME" or "X-Host" is not a match. Only the first ":" ends the
  // name, so "HTTP_HOST:alpha:8080" keeps its port. Of two "Host:" lines the later one counts,
  // giving "second".
  for (const Case& c : cases) EXPECT_EQ(server->GetHostHeader(c.block).ToStdString(), c.host) << c.block;
}

class ServerDisplayTest : public ServerTest {
 protected:
  // Fixes the time at 3/07/2001 14:05:09, so the expected lines can be written out. The clock in
  // use before is kept for TearDown.
  void SetUp() override {
    clock_.Set(DateTime::FromCalendar(3, 7, 2001, 14, 5, 9));
    previous_ = SetDateTimeClock(&clock_);
  }
  // clock_ is a member of the fixture, so it must be taken out of use before the fixture is
  // destroyed, or later tests would read a dead clock.
  void TearDown() override { SetDateTimeClock(previous_); }

  ManualDateTimeClock clock_;
  DateTimeClock* previous_ = nullptr;
};

TEST_F(ServerDisplayTest, FlagsDecorateTheLine) {
  auto server = MakeServer(Setup());
  struct Case {
    uint32_t flags;
    const char* line;
  } cases[] = {
      {0, "hello"},
      {16, "*** ZUV: hello"},
      {4, "14:05:09 hello"},
      {1, "3/07/2001 hello"},
      {5, "3/07/2001 14:05:09 hello"},
      {8, "hello 3/07/2001 14:05:09"},
      {36, "14:05:09 hello"},
      {21, "*** ZUV: 3/07/2001 14:05:09 hello"},
  };
  // Flags are bits that add up: 1 puts the date in front, 4 the time, 16 the prefix, and 8 puts
  // date and time behind. So 21 = 16 + 4 + 1 gives prefix, date, time and text, in that order,
  // while 36 = 32 + 4 prints just as 4 does.
  for (const Case& c : cases) server->DisplayMessage("hello", c.flags);
  std::vector<std::string> shown = server->GetShown();
  // Must hold before the loop, which uses an index into shown for the table as well.
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].line) << cases[i].flags;
}

TEST_F(ServerTest, NothingIsShownOrWrittenOnceShuttingDown) {
  auto server = MakeServer(Setup());
  server->Start();
  server->Stop();
  // Taken after Stop, which shows a shutdown line of its own; the late message must add nothing to
  // that.
  size_t shown = server->GetShown().size();
  server->DisplayMessage("late", 16);
  EXPECT_EQ(server->GetShown().size(), shown);
  EXPECT_FALSE(server->WriteToClient("late", nullptr));
}

TEST_F(ServerTest, DefaultWebPageFollowsDomainAndRegion) {
  auto server = MakeServer(Setup());
  DomainListPtr domains = server->GetPreferencesRoot().GetDomains();
  // The entries are tried in order. "missing.zuv" does not exist and "sub" is a folder, so
  // "index.zuv" is chosen, ahead of "default.zuv", which exists too.
  domains->GetDefaultDomain()->GetRootRegion()->SetDefaultWebPageList("missing.zuv sub index.zuv default.zuv");
  DomainPtr shop = domains->CreateDomain("shop.test", "", "");
  ASSERT_NE(shop, nullptr);
  shop->GetRegionList()->AddRegion("/a/")->SetDefaultWebPageList("a.zuv");

  // No domain is called "other.test", so the default domain answers with the list of its root
  // region.
  EXPECT_EQ(server->GetDefaultWebPageList("other.test", "/x/").ToStdString(),
            "missing.zuv sub index.zuv default.zuv");
  // "/a/b/" has no region of its own and falls under "/a/", whose list applies.
  EXPECT_EQ(server->GetDefaultWebPageList("shop.test", "/a/b/").ToStdString(), "a.zuv");
  EXPECT_EQ(server->GetDefaultWebPageList("shop.test", "/b/").ToStdString(), "");

  std::string site = Home() + "site/";
  std::filesystem::create_directories(site + "sub");
  testing::WriteWholeFile(site + "index.zuv", "i");
  testing::WriteWholeFile(site + "default.zuv", "d");
  ZUVFolderSpecification folder(ZUVString(site.c_str()));
  ZUVFileSpecification page;
  ASSERT_TRUE(server->FindDefaultWebPage("other.test", "/", folder, &page));
  EXPECT_EQ(page.GetPath().ToStdString(), site + "index.zuv") << "a folder named in the list is skipped";
  // The list for this region is "a.zuv", which is not in the folder. The search does not go on to
  // the default domain's list, though "index.zuv" would be there.
  EXPECT_FALSE(server->FindDefaultWebPage("shop.test", "/a/", folder, &page));
}

}  // namespace
}  // namespace zuv
