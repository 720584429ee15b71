// Connections across managers and failures of the data source: connections
// are reused through the pool and the idle ones are bounded; a statement
// that runs past its time-out answers an error with the driver's SQLSTATE
// and the connection serves on; a server that went away breaks the leased
// connection, which the pool drops with its idle ones, and the next manager
// connects anew.
#include <atomic>
#include <chrono>
#include <thread>

#include "odbc_test_support.h"
#include "tests/host/http_test_client.h"

namespace zuv::testing {
namespace {

class ODBCFaultsTest : public ODBCDatabaseTest {
 protected:
  Database* OpenTable(const std::string& table) {
    Database* db = nullptr;
    EXPECT_EQ(manager_->OpenDatabaseByName(table.c_str(), &db, kOpenModeShared, true), kSuccess) << LogText();
    if (db != nullptr && db->GetFieldCount() < 2) {
      EXPECT_EQ(db->AddField("name", MakeDescriptor(kTypeText, 20)), kSuccess);
    }
    return db;
  }
  ResultCode AddName(Database* db, const char* name) {
    db->ClearRecord();
    db->SetFieldValue("name", name, 0, kBufferTerminatedText);
    return db->AddNewRecord();
  }
};

TEST_F(ODBCFaultsTest, ConnectionsAreReusedAndIdleOnesBounded) {
  StartODBC(kPostgresSource);
  manager_.reset();
  EXPECT_EQ(pool_.GetConnectCount(), 1u);
  EXPECT_EQ(pool_.GetIdleCount(), 1u);
  for (int i = 0; i < 3; ++i) {
    auto manager = MakeODBCManager(kPostgresSource);
    ASSERT_EQ(manager->StartDatabaseSystem(DataFolder()), kSuccess);
  }
  EXPECT_EQ(pool_.GetConnectCount(), 1u) << "one connection served every manager in turn";

  pool_.SetMaxIdlePerSource(2);
  std::vector<std::unique_ptr<DatabaseManager>> together;
  for (int i = 0; i < 4; ++i) {
    together.push_back(MakeODBCManager(kPostgresSource));
    ASSERT_EQ(together.back()->StartDatabaseSystem(DataFolder()), kSuccess);
  }
  EXPECT_EQ(pool_.GetConnectCount(), 4u);
  EXPECT_EQ(pool_.GetIdleCount(), 0u);
  together.clear();
  EXPECT_EQ(pool_.GetIdleCount(), 2u);
}

TEST_F(ODBCFaultsTest, StatementPastItsTimeOutIsAnErrorAndTheConnectionServesOn) {
  pool_.SetStatementTimeout(1);
  StartODBC(kPostgresSource);
  const std::string table = UniqueTableName("locked");
  Database* db = OpenTable(table);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(AddName(db, "first"), kSuccess) << db->GetErrorText().GetCString();

  PlainODBC holder;
  ASSERT_TRUE(holder.Connect(kPostgresSource));
  holder.SetAutocommit(false);
  ASSERT_EQ(holder.Exec("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE"), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(AddName(db, "blocked"), kMODr);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(20));
  const std::string error = db->GetErrorText().ToStdString();
  EXPECT_TRUE(error.find("57014") != std::string::npos || error.find("HYT00") != std::string::npos) << error;
  EXPECT_NE(LogText().find("Function: AddNewRecord"), std::string::npos);
  holder.Rollback();

  EXPECT_EQ(AddName(db, "second"), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(db->GetRecordCount(), 2u);
  manager_.reset();
  holder.Exec("DROP TABLE " + table);
  holder.Exec("COMMIT");
}

// Two servers sharing a database define the same table and field at once:
// the second definition finds the first one's and takes it as made.
TEST_F(ODBCFaultsTest, DefinitionsAnotherManagerMadeMeanwhileAreTakenAsMade) {
  StartODBC(kPostgresSource);
  const std::string table = UniqueTableName("Shared");
  auto other = MakeODBCManager(kPostgresSource);
  ASSERT_EQ(other->StartDatabaseSystem(DataFolder()), kSuccess);
  Database* mine = nullptr;
  Database* theirs = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName(table.c_str(), &mine, kOpenModeShared, true), kSuccess) << LogText();
  // The other manager listed the tables before this one was made.
  ASSERT_EQ(other->OpenDatabaseByName(table.c_str(), &theirs, kOpenModeShared, true), kSuccess) << LogText();
  ASSERT_EQ(mine->AddField("name", MakeDescriptor(kTypeText, 20)), kSuccess);
  ASSERT_EQ(theirs->GetFieldCount(), 1u);
  EXPECT_EQ(theirs->AddField("name", MakeDescriptor(kTypeText, 20)), kSuccess) << theirs->GetErrorText().GetCString();
  EXPECT_EQ(theirs->GetFieldCount(), 2u);
  EXPECT_EQ(AddName(theirs, "via the other"), kSuccess) << theirs->GetErrorText().GetCString();
  EXPECT_EQ(AddName(mine, "via this one"), kSuccess) << mine->GetErrorText().GetCString();
  EXPECT_EQ(mine->GetRecordCount(), 2u);
  other.reset();
  ASSERT_EQ(manager_->CloseDatabaseByID(mine->GetID()), kSuccess);
  EXPECT_EQ(manager_->DeleteDatabase(table.c_str()), kSuccess);
}

// A definition that fails on the server answers with the driver's SQLSTATE
// and message in the error text.
TEST_F(ODBCFaultsTest, FailedDefinitionTellsTheDriversDiagnostic) {
  StartODBC(kPostgresSource);
  const std::string table = UniqueTableName("dropped");
  Database* db = OpenTable(table);
  ASSERT_NE(db, nullptr);
  PlainODBC plain;
  ASSERT_TRUE(plain.Connect(kPostgresSource));
  ASSERT_EQ(plain.Exec("DROP TABLE " + table), "");
  EXPECT_EQ(db->AddField("more", MakeDescriptor(kTypeInteger, 0)), kMODr);
  EXPECT_EQ(db->GetErrorText().ToStdString().rfind("42P01 ", 0), 0u) << db->GetErrorText().GetCString();
  EXPECT_NE(LogText().find("ODBC: (AddField) 42P01"), std::string::npos) << LogText();
}

// Managers on several threads add records to one table at once, as the
// servers of a scale-out do: every record gets an ID of its own.
TEST_F(ODBCFaultsTest, ConcurrentAddsEachGetANewID) {
  StartODBC(kPostgresSource);
  const std::string table = UniqueTableName("busy");
  ASSERT_NE(OpenTable(table), nullptr);
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto manager = MakeODBCManager(kPostgresSource);
      if (manager->StartDatabaseSystem(DataFolder()) != kSuccess) {
        failures += kEach;
        return;
      }
      Database* db = nullptr;
      if (manager->OpenDatabaseByName(table.c_str(), &db, kOpenModeShared, false) != kSuccess) {
        failures += kEach;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "t" + std::to_string(t) + "n" + std::to_string(i);
        if (AddName(db, name.c_str()) != kSuccess) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << LogText();
  PlainODBC plain;
  ASSERT_TRUE(plain.Connect(kPostgresSource));
  EXPECT_EQ(plain.Scalar("SELECT count(DISTINCT \"ZUVIDFIELD\") FROM " + table), std::to_string(kThreads * kEach));
  manager_.reset();
  plain.Exec("DROP TABLE " + table);
}

TEST_F(ODBCFaultsTest, ServerThatWentAwayBreaksTheConnectionAndTheNextManagerReconnects) {
  TemporaryFolder stateFolder;
  const std::string state = stateFolder.path() + "/pg";
  // The server's watcher follows this test process, not the shell of system().
  const std::string script =
      "ZUV_PG_RUNNER=" + std::to_string(getpid()) + " bash " + ZUV_ODBC_POSTGRES_SCRIPT + " ";
  ASSERT_EQ(system((script + "start " + state + " >/dev/null").c_str()), 0);
  struct Stop {
    std::string command;
    ~Stop() { (void)system(command.c_str()); }
  } stop{script + "stop " + state};
  const int port = PostgresPort(state);
  ASSERT_NE(port, 0);
  ODBCSourceParams own = kPostgresSource;
  const std::string name = "zuvpgfault" + std::to_string(port);
  own.dataSource = name.c_str();
  ODBCConfiguration::Get().AddPostgresSource(name, port);

  StartODBC(own);
  Database* db = OpenTable("Survivors");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(AddName(db, "before"), kSuccess);
  manager_.reset();
  // Two idle connections, both of the server that goes away.
  {
    auto first = MakeODBCManager(own);
    auto second = MakeODBCManager(own);
    ASSERT_EQ(first->StartDatabaseSystem(DataFolder()), kSuccess);
    ASSERT_EQ(second->StartDatabaseSystem(DataFolder()), kSuccess);
  }
  ASSERT_EQ(pool_.GetIdleCount(), 2u);
  const uint64_t connectsBefore = pool_.GetConnectCount();

  ASSERT_EQ(system((script + "pause " + state).c_str()), 0);
  {
    auto manager = MakeODBCManager(own);
    manager->StartDatabaseSystem(DataFolder());
    Database* gone = nullptr;
    EXPECT_NE(manager->OpenDatabaseByName("Survivors", &gone, kOpenModeShared, false), kSuccess);
  }
  EXPECT_EQ(pool_.GetIdleCount(), 0u) << "the broken connection took the idle ones with it";
  ASSERT_EQ(system((script + "resume " + state).c_str()), 0);

  manager_ = MakeODBCManager(own);
  ASSERT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess) << LogText();
  EXPECT_GT(pool_.GetConnectCount(), connectsBefore);
  db = OpenTable("Survivors");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(AddName(db, "after"), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(db->GetRecordCount(), 2u);
}

}  // namespace
}  // namespace zuv::testing
