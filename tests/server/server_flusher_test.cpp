/*
 * Checks that lines given to a running server's logs reach the disk without help, and that
 * LogFlusher calls its callback at an interval until it is stopped. The first two tests run a
 * whole TestServer over a ScratchFolder and read its log files back; the last two drive LogFlusher
 * alone with a callback of their own. The server tests set the rotation to 0, because the fixed
 * file names they read depend on it. Scratch folder and event list are declared before the server,
 * so both outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "server/log_flusher.h"
#include "server/zuv_server.h"
#include "tests/server/server_test_double.h"

namespace zuv {
namespace {

using testing::EventList;
using testing::ScratchFolder;
using testing::TestServer;

// Polls path until it holds part or the generous deadline passes.
bool FileEventuallyContains(const std::string& path, const std::string& part) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testing::ReadWholeFile(path).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ServerLogFlusher, ALineReachesItsFileWithoutFurtherActivity) {
  ScratchFolder scratch;
  std::string files = scratch.Path() + "ZUV Files/";
  std::filesystem::create_directories(files);
  // Without this file the server would rotate monthly, under another file name, and its default
  // levels leave out TagUse, so the second line would be dropped. Both levels and both rotations
  // are therefore given here.
  testing::WriteWholeFile(files + "ZUV Preferences",
                          testing::PreferencesText({"logRotation=\"0\"", "tagUseLogRotation=\"0\"",
                                                    "loggingLevels=\"Error TagUse\""}));
  EventList events;
  ServerSetup setup;
  setup.preferencesConfig.initialAdminPassword = "configured";
  TestServer server(testing::LocationIn(scratch.Path()), setup, &events);
  server.Start();

  server.GetEventLog().LogError("written while running");
  server.GetTagUseLog().LogTagUse("zuvTest", "host.test", "/page.zuv");
  // Nothing else happens: no request, no FlushLogs, no Stop.
  EXPECT_TRUE(FileEventuallyContains(files + "Logs/ZUV.log", "ERROR:\twritten while running\r\n"));
  EXPECT_TRUE(FileEventuallyContains(files + "Logs/ZUV Tag Use.log", "zuvTest\thost.test\t/page.zuv\r\n"));
  server.Stop();
}

TEST(ServerLogFlusher, PendingLinesAreWrittenAtShutdown) {
  ScratchFolder scratch;
  std::string files = scratch.Path() + "ZUV Files/";
  std::filesystem::create_directories(files);
  testing::WriteWholeFile(files + "ZUV Preferences", testing::PreferencesText({"logRotation=\"0\""}));
  EventList events;
  ServerSetup setup;
  setup.preferencesConfig.initialAdminPassword = "configured";
  // Held by pointer so that the test can delete the server while the scratch folder still exists;
  // the deletion is what writes the pending line.
  auto server = std::make_unique<TestServer>(testing::LocationIn(scratch.Path()), setup, &events);
  server->Start();
  server->Stop();
  // After Stop the flusher has ended; lines now wait for the deletion.
  server->GetEventLog().LogError("written after stop");
  server->FlushLogs();  // does nothing once shutting down
  EXPECT_EQ(testing::ReadWholeFile(files + "Logs/ZUV.log").find("written after stop"), std::string::npos);
  server.reset();
  EXPECT_NE(testing::ReadWholeFile(files + "Logs/ZUV.log").find("ERROR:\twritten after stop\r\n"),
            std::string::npos);
}

TEST(ServerLogFlusher, RunsUntilStoppedAndNotAfter) {
  std::atomic<int> calls{0};
  // The callback runs on behalf of the flusher and refers to calls, so calls is atomic and
  // declared first, to be destroyed last.
  LogFlusher flusher([&] { ++calls; }, std::chrono::milliseconds(5));
  EXPECT_FALSE(flusher.IsRunning());
  flusher.Start();
  EXPECT_TRUE(flusher.IsRunning());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(calls.load(), 3);
  flusher.Stop();
  EXPECT_FALSE(flusher.IsRunning());
  // The count is taken only after Stop has returned. The 30 ms that follow would hold about six
  // rounds of 5 ms if anything still ran.
  int afterStop = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls.load(), afterStop);
  flusher.Stop();  // a second Stop does nothing
}

TEST(ServerLogFlusher, StopDoesNotWaitForTheInterval) {
  LogFlusher flusher([] {}, std::chrono::hours(1));
  flusher.Start();
  flusher.Stop();  // would hang for an hour if Stop waited for the next round
  EXPECT_FALSE(flusher.IsRunning());
}

}  // namespace
}  // namespace zuv
