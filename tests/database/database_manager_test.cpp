// The database manager: start and shutdown, the ODBC connection answer
// without a data source, listing, create, open, close and delete.
#include <set>

#include "database_test_support.h"

namespace zuv::testing {
namespace {

using DatabaseManagerTest = DatabaseTest;

// The fixture hands over a manager that is already started, so this start is the second one and
// answers success without doing harm to the running state. The rest pins down what a stopped
// manager answers.
TEST_F(DatabaseManagerTest, StartTwiceAnswersZeroAndShutdownTwiceMDNI) {
  EXPECT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess);
  EXPECT_EQ(manager_->ShutdownDatabaseSystem(), kSuccess);
  EXPECT_FALSE(manager_->IsStarted());
  // Once stopped, every call here that returns a status answers kMDNI, even an open that asks for
  // creation. The lookups without a status fall back to zero, an empty name or null.
  EXPECT_EQ(manager_->ShutdownDatabaseSystem(), kMDNI);
  Database* db = nullptr;
  EXPECT_EQ(manager_->OpenDatabaseByName("x", &db, kOpenModeShared, true), kMDNI);
  EXPECT_EQ(manager_->CreateDatabase("x"), kMDNI);
  EXPECT_EQ(manager_->DeleteDatabase("x"), kMDNI);
  EXPECT_EQ(manager_->CloseDatabaseByID(1), kMDNI);
  EXPECT_EQ(manager_->GetDatabaseCount(), 0u);
  EXPECT_TRUE(manager_->GetDatabaseName(0).IsEmpty());
  EXPECT_EQ(manager_->FindDatabaseByID(1), nullptr);
}

// A failed ODBC connection is reported once but does not stop the manager: it counts as started
// and goes on with internal databases in the data folder.
TEST_F(DatabaseManagerTest, UnreachableDataSourceAnswersMOCFAndInternalStillWorks) {
  DatabaseManager odbc(&owner_, log_.get(), true, "nosuchsource", "user", "secret");
  EXPECT_EQ(odbc.StartDatabaseSystem(DataFolder()), kMOCF);
  EXPECT_TRUE(odbc.IsStarted());
  EXPECT_NE(LogText().find("ODBC: Connection failed."), std::string::npos);
  // The password given to the constructor must stay out of the log, even when the connection
  // failure itself is logged.
  EXPECT_EQ(LogText().find("secret"), std::string::npos);
  // Settings are refused on a started manager; further down the same kind of call succeeds on one
  // that has not been started yet.
  EXPECT_FALSE(odbc.SetODBCSettings(false, "", "", ""));
  EXPECT_EQ(odbc.GetODBCCapabilities(), 0u);
  EXPECT_EQ(odbc.GetODBCTypeCount(), 0u);
  ZUVString type;
  // Starts at 1 so that the zero check proves the failing call really wrote its output.
  uint32_t descriptor = 1;
  EXPECT_EQ(odbc.GetODBCTypeByIndex(0, &type, &descriptor), kMODr);
  EXPECT_EQ(descriptor, 0u);
  EXPECT_EQ(odbc.StartDatabaseSystem(DataFolder()), kSuccess);  // no second attempt
  // The same manager serves internal databases after the failed connection.
  ASSERT_EQ(odbc.CreateDatabase("made after odbc"), kSuccess);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/Data/made after odbc.zuvdb/data.zuvdb"));
  Database* made = nullptr;
  ASSERT_EQ(odbc.OpenDatabaseByName("made after odbc", &made, kOpenModeShared, false), kSuccess);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->IsODBC());
  Database* opened = nullptr;
  ASSERT_EQ(odbc.OpenDatabaseByName("opened after odbc", &opened, kOpenModeShared, true), kSuccess);
  EXPECT_FALSE(opened->IsODBC());
  EXPECT_EQ(odbc.GetDatabaseCount(), 2u);
  // The database has to be closed before the delete, because deleting an open one answers kMDbO.
  EXPECT_EQ(odbc.CloseDatabaseByID(opened->GetID()), kSuccess);
  EXPECT_EQ(odbc.DeleteDatabase("opened after odbc"), kSuccess);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/Data/opened after odbc.zuvdb"));

  // This manager is configured before its start. The second call switches ODBC off again, so the
  // start answers kSuccess and not kMOCF, although an unreachable source was set first.
  DatabaseManager internal(&owner_, log_.get());
  EXPECT_TRUE(internal.SetODBCSettings(true, "nosuchsource", "", ""));
  EXPECT_TRUE(internal.SetODBCSettings(false, "", "", ""));
  ASSERT_EQ(internal.StartDatabaseSystem(DataFolder()), kSuccess);
  Database* db = nullptr;
  ASSERT_EQ(internal.OpenDatabaseByName("after odbc", &db, kOpenModeShared, true), kSuccess);
  EXPECT_FALSE(db->IsODBC());
}

TEST_F(DatabaseManagerTest, OpenWithCreateMakesTheFiles) {
  Database* db = nullptr;
  // Outer blanks are trimmed, while the inner space, the hyphen and the case survive. The folder
  // is the resulting name plus .zuvdb, with the data file inside it.
  ASSERT_EQ(manager_->OpenDatabaseByName("  My Db-1 ", &db, kOpenModeShared, true), kSuccess);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetName().GetText(), "My Db-1");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/Data/My Db-1.zuvdb"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/Data/My Db-1.zuvdb/data.zuvdb"));
  EXPECT_EQ(db->GetFieldCount(), 0u);
  EXPECT_TRUE(db->IsOpen());
  // Preset to a valid pointer, so the null check shows that a refused open clears its output. The
  // name differs only in case, yet it counts as the database that is already open.
  Database* again = db;
  EXPECT_EQ(manager_->OpenDatabaseByName("my db-1", &again, kOpenModeShared, true), kMDbO);
  EXPECT_EQ(again, nullptr);
  Database* missing = db;
  // Without the create flag an unknown name answers kMUnk, and again the output pointer is
  // cleared.
  EXPECT_EQ(manager_->OpenDatabaseByName("missing", &missing, kOpenModeShared, false), kMUnk);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(DatabaseManagerTest, NamesNeverLeaveTheDataFolder) {
  Database* db = nullptr;
  // Each dot and slash turns into an underscore, so the six characters of "../../" become six
  // underscores and the name remains a single folder below Data. The path checked next is where
  // the raw name would have led.
  ASSERT_EQ(manager_->OpenDatabaseByName("../../escape", &db, kOpenModeShared, true), kSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/Data/______escape.zuvdb"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/../escape.zuvdb"));
  // A name of blanks or tabs is empty after trimming and is refused with kMInv, by create and by
  // open alike.
  EXPECT_EQ(manager_->CreateDatabase("  "), kMInv);
  EXPECT_EQ(manager_->OpenDatabaseByName("\t", &db, kOpenModeShared, true), kMInv);
}

TEST_F(DatabaseManagerTest, ListsTheDataFolderAndDeletes) {
  ASSERT_EQ(manager_->CreateDatabase("one"), kSuccess);
  ASSERT_EQ(manager_->CreateDatabase("two"), kSuccess);
  // A folder without the .zuvdb ending must neither be listed nor be touched by the deletes below.
  std::filesystem::create_directories(root_ + "/Data/not a database");
  // The databases were created through the fixture's manager, so a second manager can know them
  // only by reading the folder at its start.
  DatabaseManager fresh(&owner_, log_.get());
  ASSERT_EQ(fresh.StartDatabaseSystem(DataFolder()), kSuccess);
  ASSERT_EQ(fresh.GetDatabaseCount(), 2u);
  // Collected in a set because the test does not depend on the order of the listing.
  std::set<std::string> names{fresh.GetDatabaseName(0).ToStdString(), fresh.GetDatabaseName(1).ToStdString()};
  EXPECT_EQ(names, (std::set<std::string>{"one", "two"}));
  EXPECT_TRUE(fresh.GetDatabaseName(2).IsEmpty());

  Database* db = nullptr;
  ASSERT_EQ(fresh.OpenDatabaseByName("one", &db, kOpenModeShared, false), kSuccess);
  EXPECT_EQ(fresh.DeleteDatabase("one"), kMDbO);
  EXPECT_EQ(fresh.DeleteDatabase("unknown"), kMNtF);
  ASSERT_EQ(fresh.CloseDatabaseByID(db->GetID()), kSuccess);
  EXPECT_EQ(fresh.CloseDatabaseByID(12345), kMDID);
  // Deletion finds the name in any case: "ONE" removes the folder one.zuvdb, and the count drops
  // from 2 to 1.
  ASSERT_EQ(fresh.DeleteDatabase("ONE"), kSuccess);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/Data/one.zuvdb"));
  EXPECT_EQ(fresh.GetDatabaseCount(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/Data/not a database"));
}

TEST_F(DatabaseManagerTest, ShutdownClosesEveryDatabase) {
  Database* db = MakeDatabase("closing", {{"n", MakeDescriptor(kTypeInteger, 0)}});
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  // The shutdown ends the use of the old db pointer; it is not read again until the next open has
  // replaced it.
  ASSERT_EQ(manager_->ShutdownDatabaseSystem(), kSuccess);
  ASSERT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess);
  // Opened exclusively before: a shutdown must have released it.
  ASSERT_EQ(manager_->OpenDatabaseByName("closing", &db, kOpenModeExclusive, false), kSuccess);
  // The record added before the shutdown must have reached the file and still be there after the
  // restart.
  EXPECT_EQ(db->GetRecordCount(), 1u);
}

}  // namespace
}  // namespace zuv::testing
