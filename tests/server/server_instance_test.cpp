/*
 * Checks the life of the one server a process holds: CreateServer builds it through a factory and
 * starts it, later calls reuse it, and ShutDownServer stops and deletes it so that the next call
 * builds anew. A creation that fails leaves no server behind and does not block a later attempt.
 * The fixture's factory counts its calls and remembers the last server it made. As the server is
 * global state, every test of the fixture ends with a shutdown.
 */
#include "server/server_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/server/server_test_double.h"

namespace zuv {
namespace {

using testing::EventList;
using testing::ScratchFolder;
using testing::TestServer;

class ServerInstanceTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed. The global server points to events_ and
  // writes below scratch_, so it must be gone before they are.
  void TearDown() override { ShutDownServer(); }

  // The returned function refers to this fixture, so it may be called only while the test runs.
  ServerFactory Factory() {
    return [this](const ServerLocation& location) {
      ++built_;
      ServerSetup setup;
      setup.preferencesConfig.initialAdminPassword = "configured";
      auto server = std::make_unique<TestServer>(location, setup, &events_);
      last_ = server.get();
      return std::unique_ptr<ZUVServer>(std::move(server));
    };
  }

  ScratchFolder scratch_;
  EventList events_;
  int built_ = 0;
  // Not owned: the server belongs to the instance code, and the pointer dangles once
  // ShutDownServer has deleted it.
  TestServer* last_ = nullptr;
};

TEST_F(ServerInstanceTest, FirstCallCreatesAndStartsLaterCallsReuse) {
  ServerLocation location = testing::LocationIn(scratch_.Path());
  EXPECT_FALSE(IsServerStarted());
  ASSERT_TRUE(CreateServer(Factory(), location));
  EXPECT_EQ(GetServer(), last_);
  EXPECT_EQ(events_.Get().front(), "start hook");
  ASSERT_TRUE(CreateServer(Factory(), location));
  EXPECT_EQ(built_, 1);

  ShutDownServer();
  EXPECT_EQ(GetServer(), nullptr);
  EXPECT_EQ(events_.Get().back(), "stopped hook");
  ShutDownServer();  // nothing runs: nothing happens

  // After a shutdown the next entry call makes a new server.
  ASSERT_TRUE(CreateServer(Factory(), location));
  EXPECT_EQ(built_, 2);
}

TEST_F(ServerInstanceTest, FailedCreationLeavesNoServerAndIsRetried) {
  ServerLocation location = testing::LocationIn(scratch_.Path());
  // Throws where a null result would also be possible, so that CreateServer has to catch the
  // exception and report false.
  ServerFactory failing = [](const ServerLocation&) -> std::unique_ptr<ZUVServer> {
    throw ZUVFolderSpecification::ItemNotFound();
  };
  EXPECT_FALSE(CreateServer(failing, location));
  EXPECT_FALSE(IsServerStarted());
  EXPECT_TRUE(CreateServer(Factory(), location));
  EXPECT_TRUE(IsServerStarted());
}

TEST_F(ServerInstanceTest, UnusableFoldersFailTheCreation) {
  // "ZUV Files" cannot be made where a file of that name stands.
  const ServerLocation location = testing::LocationIn(scratch_.Path());
  // Written after the location was computed, because LocateServerFolders would itself fail on this
  // file and the test is about CreateServer.
  testing::WriteWholeFile(scratch_.Path() + "ZUV Files", "not a folder");
  EXPECT_FALSE(CreateServer(Factory(), location));
  EXPECT_FALSE(IsServerStarted());
  EXPECT_EQ(GetServerStartFailure().ToStdString(),
            "cannot use the folder \"" + scratch_.Path() + "ZUV Files\": Not a directory");
  // A later creation that succeeds clears the reason.
  std::filesystem::remove(scratch_.Path() + "ZUV Files");
  EXPECT_TRUE(CreateServer(Factory(), location));
  EXPECT_TRUE(GetServerStartFailure().IsEmpty());
}

TEST_F(ServerInstanceTest, ShutdownIgnoresAnExceptionFromStop) {
  ASSERT_TRUE(CreateServer(Factory(), testing::LocationIn(scratch_.Path())));
  last_->throwWhenStopping = true;
  ShutDownServer();
  EXPECT_FALSE(IsServerStarted());
}

TEST_F(ServerInstanceTest, CreationFindsTheFoldersItself) {
  std::string home = scratch_.Path() + "home";
  const char* old = getenv(kHomeVariable);
  // Copied before setenv, which may invalidate the text that old points to; old itself then only
  // tells whether there was a value.
  std::string saved = old ? old : "";
  setenv(kHomeVariable, home.c_str(), 1);
  bool created = CreateServer(Factory());
  // Put back before the ASSERT, which would leave the test early and let the changed home reach
  // later tests.
  if (old) setenv(kHomeVariable, saved.c_str(), 1); else unsetenv(kHomeVariable);
  ASSERT_TRUE(created);
  EXPECT_EQ(GetServer()->GetExtensionFolder().GetPath().ToStdString(), home + "/");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/ZUV Files/Modules"));
}

}  // namespace
}  // namespace zuv
