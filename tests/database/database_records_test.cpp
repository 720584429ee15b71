// Records of the internal back end: every field type stored and read back,
// unique indexes, long text keys, every record move, deletion and field
// definitions after reopening.
#include <atomic>
#include <string>
#include <thread>

#include "database/internal_back_end.h"
#include "database_test_support.h"

namespace zuv::testing {
namespace {

// Drives databases of the internal back end through the fixture's manager and checks what is
// stored and what is answered. Values go into the record buffer as typed data or text,
// AddNewRecord and UpdateRecord write that buffer, and a move refills it, so the tests move before
// reading when they want the stored value. Some checks go one layer down, to the rm functions, to
// look at the record layout and the index keys directly.
class DatabaseRecordsTest : public DatabaseTest {
 protected:
  Database* People() {
    return MakeDatabase("people", {{"name", MakeDescriptor(kTypeText, 20, kFieldIndexed)},
                                   {"age", MakeDescriptor(kTypeInteger, 0, kFieldIndexed)}});
  }
  // Clears the buffer first so that no value of the person before is carried over. The ID is read
  // from the buffer after the add, so it means something only when the add succeeded. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value.
  uint32_t AddPerson(Database* db, const char* name, int32_t age) {
    db->ClearRecord();
    EXPECT_EQ(SetText(db, "name", name), kSuccess);
    EXPECT_EQ(db->SetFieldValue("age", &age, 0, kBufferSigned), kSuccess);
    EXPECT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText();
    return CurrentID(db);
  }
  static int16_t LongTextIndex(Database* db) {
    return int16_t(db->FindField("notes")->GetIndexNumber());
  }
};

TEST_F(DatabaseRecordsTest, EveryTypeSurvivesCloseAndReopen) {
  Database* db = MakeDatabase("all", {{"flag", MakeDescriptor(kTypeBoolean, 0)},
                                      {"count", MakeDescriptor(kTypeInteger, 0)},
                                      {"total", MakeDescriptor(kTypeUInteger, 0)},
                                      {"ratio", MakeDescriptor(kTypeFloat, 0)},
                                      {"price", MakeDescriptor(kTypeNumber, 2)},
                                      {"name", MakeDescriptor(kTypeText, 0)},
                                      {"notes", MakeDescriptor(kTypeLongText, 0)},
                                      {"memo", MakeDescriptor(kTypeLongText, 0)}});
  ASSERT_NE(db, nullptr);
  const std::string longText(3000, 'q');
  ASSERT_EQ(SetText(db, "flag", "y"), kSuccess);
  ASSERT_EQ(SetText(db, "count", "-42"), kSuccess);
  // Above 2147483647, the largest signed 32-bit value, but below 4294967295, so it comes back
  // intact only from an unsigned field.
  ASSERT_EQ(SetText(db, "total", "4000000000"), kSuccess);
  ASSERT_EQ(SetText(db, "ratio", "0.125"), kSuccess);
  // One decimal place more than the field keeps: with 2 places it reads back as -1234567.89.
  ASSERT_EQ(SetText(db, "price", "-1234567.891"), kSuccess);
  ASSERT_EQ(SetText(db, "name", std::string(30, 'n')), kSuccess);
  ASSERT_EQ(SetText(db, "notes", longText), kSuccess);
  ASSERT_EQ(SetText(db, "memo", "tab\there"), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText();
  const uint32_t id = CurrentID(db);
  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  EXPECT_FALSE(db->IsOpen());
  Database* reopened = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName("all", &reopened, kOpenModeShared, true), kSuccess);
  EXPECT_EQ(reopened->GetFieldCount(), 8u);
  ASSERT_EQ(reopened->MoveToRecord(&id, 0, kBufferUnsigned), kSuccess);
  EXPECT_EQ(Text(reopened, "flag"), "1");
  EXPECT_EQ(Text(reopened, "count"), "-42");
  EXPECT_EQ(Text(reopened, "total"), "4000000000");
  EXPECT_EQ(Text(reopened, "ratio"), "0.125000");
  EXPECT_EQ(Text(reopened, "price"), "-1234567.89");
  EXPECT_EQ(Text(reopened, "name"), std::string(25, 'n').c_str());  // size 0 became 25
  EXPECT_EQ(Text(reopened, "notes"), longText.c_str());
  EXPECT_EQ(Text(reopened, "memo"), "tab\there");
  EXPECT_EQ(reopened->GetFieldType("price"), MakeDescriptor(kTypeNumber, 2));
}

TEST_F(DatabaseRecordsTest, LayoutLimitsAreApplied) {
  Database* db = MakeDatabase("limits", {{"places", MakeDescriptor(kTypeNumber, 30)},
                                         {"wide", MakeDescriptor(kTypeText, 400)},
                                         {"yes", MakeDescriptor(kTypeBoolean, 0, kFieldUnique)}});
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetFieldType("places"), MakeDescriptor(kTypeNumber, 25));
  EXPECT_EQ(db->GetFieldType("wide"), MakeDescriptor(kTypeText, 250));
  // A unique Boolean is indexed with duplicates allowed.
  EXPECT_EQ(db->GetFieldType("yes"), MakeDescriptor(kTypeBoolean, 0, kFieldIndexed));
  // Both rounds store T; the second add would be refused if the index were really unique.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SetText(db, "yes", "T"), kSuccess);
    EXPECT_EQ(db->AddNewRecord(), kSuccess);
  }
  std::vector<rm::LayoutEntry> layout;
  auto& backEnd = static_cast<InternalBackEnd&>(db->GetBackEnd());
  ASSERT_EQ(rm::GetRecordLayout(backEnd.GetFileNumber(), &layout), rm::kOk);
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout[0].name, "ZUVDELFLAG");
  EXPECT_EQ(layout[1].name, "ZUVIDFIELD");
  // The stored column name carries the number of places, already cut from 30 to 25.
  EXPECT_EQ(layout[2].name, "places_25");
  EXPECT_EQ(layout[2].type, 0xA0);
  EXPECT_EQ(layout[3].length, 251u);
}

TEST_F(DatabaseRecordsTest, UniqueIndexRefusesDuplicatesOnAddAndUpdate) {
  Database* db = MakeDatabase("unique", {{"code", MakeDescriptor(kTypeText, 8, kFieldUnique)}});
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(SetText(db, "code", "one"), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  ASSERT_EQ(SetText(db, "code", "two"), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  const uint32_t second = CurrentID(db);
  // Differs from the first record only in case, yet is refused, so unique text keys are compared
  // without regard to case.
  ASSERT_EQ(SetText(db, "code", "ONE"), kSuccess);
  EXPECT_EQ(db->AddNewRecord(), kMUnq);
  EXPECT_EQ(db->GetErrorText(), "Key value already exists in index.  Function:  AddNewRecord");
  // UpdateRecord changes the record the buffer was loaded from, so the second record is loaded
  // again after the refused add.
  ASSERT_EQ(db->MoveToRecord(&second, 0, kBufferUnsigned), kSuccess);
  ASSERT_EQ(SetText(db, "code", "one"), kSuccess);
  EXPECT_EQ(db->UpdateRecord(), kMUnq);
  EXPECT_EQ(db->GetRecordCount(), 2u);
  // The refused update leaves the second record current, so another value can be tried without a
  // new move.
  ASSERT_EQ(SetText(db, "code", "three"), kSuccess);
  EXPECT_EQ(db->UpdateRecord(), kSuccess);
  ASSERT_EQ(db->MoveToRecord(&second, 0, kBufferUnsigned), kSuccess);
  EXPECT_EQ(Text(db, "code"), "three");
}

TEST_F(DatabaseRecordsTest, LongTextKeysFollowTheRecord) {
  Database* db = MakeDatabase("texts", {{"notes", MakeDescriptor(kTypeLongText, 0, kFieldIndexed)}});
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/Data/texts.zuvdb/notes.zuvdx"));
  ASSERT_EQ(SetText(db, "notes", std::string(500, 'a')), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  const uint32_t id = CurrentID(db);
  uint32_t keys = 0;
  ASSERT_EQ(rm::EntryCount(LongTextIndex(db), &keys), rm::kOk);
  // One text gives several keys: the 500 letters are spread over three.
  EXPECT_EQ(keys, 3u);
  uint8_t key[kLongTextKeyLength];
  uint32_t position = 0;
  ASSERT_EQ(rm::LastKey(LongTextIndex(db), key, &position), rm::kOk);
  EXPECT_EQ(key[4], 3);
  EXPECT_EQ(key[5], 2);
  // The last key holds the 4 letters left over, so the two before it cover 496, and the letters
  // are stored as capitals. The zero byte is appended separately because a std::string built from
  // a literal stops at the first zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 6), 5), std::string("AAAA") + '\0');

  ASSERT_EQ(SetText(db, "notes", "short"), kSuccess);
  ASSERT_EQ(db->UpdateRecord(), kSuccess);
  ASSERT_EQ(rm::EntryCount(LongTextIndex(db), &keys), rm::kOk);
  // The shorter text needs one key; a count of 4 would mean the three old keys had stayed behind.
  EXPECT_EQ(keys, 1u);
  ASSERT_EQ(db->DeleteRecordByID(&id, 0, kBufferUnsigned), kSuccess);
  ASSERT_EQ(rm::EntryCount(LongTextIndex(db), &keys), rm::kOk);
  EXPECT_EQ(keys, 0u);
}

TEST_F(DatabaseRecordsTest, EveryMoveWalksInIDOrder) {
  Database* db = People();
  ASSERT_NE(db, nullptr);
  const uint32_t a = AddPerson(db, "a", 1);
  const uint32_t b = AddPerson(db, "b", 2);
  const uint32_t c = AddPerson(db, "c", 3);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db), a);
  ASSERT_EQ(db->MoveNextRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db), b);
  ASSERT_EQ(db->MoveNextRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db), c);
  // Going past an end has a code for each side, kMEOF here and kMBOF before the first record, and
  // MoveLastRecord works again right after it.
  EXPECT_EQ(db->MoveNextRecord(), kMEOF);
  ASSERT_EQ(db->MoveLastRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db), c);
  ASSERT_EQ(db->MovePrevRecord(), kSuccess);
  EXPECT_EQ(Text(db, "name"), "b");
  ASSERT_EQ(db->MovePrevRecord(), kSuccess);
  EXPECT_EQ(db->MovePrevRecord(), kMBOF);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  // Jump counts from the current record: two on from a is c, and 0 stays where it is.
  ASSERT_EQ(db->Jump(2), kSuccess);
  EXPECT_EQ(CurrentID(db), c);
  EXPECT_EQ(db->Jump(0), kSuccess);
  EXPECT_EQ(CurrentID(db), c);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(db->Jump(3), kMEOF);
  const char* text = "2";
  ASSERT_EQ(db->MoveToRecord(&b, 0, kBufferUnsigned), kSuccess);
  EXPECT_EQ(Text(db, "name"), "b");
  ASSERT_EQ(db->MoveToRecord(text, 1, kBufferCountedText), kSuccess);
  EXPECT_EQ(CurrentID(db), 2u);
  const uint32_t missing = 999;
  EXPECT_EQ(db->MoveToRecord(&missing, 0, kBufferUnsigned), kMNtF);
  // The same absent ID with this buffer type gives kMITp and not kMNtF, so the type is checked
  // before the record is looked for.
  EXPECT_EQ(db->MoveToRecord(&missing, 0, 0x60000000), kMITp);
  EXPECT_EQ(db->GetErrorText(), "Only UInteger unique ID allowed for internal database system.");
}

TEST_F(DatabaseRecordsTest, EmptyDatabaseAnswersEndAndStart) {
  Database* db = People();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->MoveFirstRecord(), kMEOF);
  EXPECT_EQ(db->MoveLastRecord(), kMEOF);
  EXPECT_EQ(db->MoveNextRecord(), kMEOF);
  // MovePrevRecord is the one move here that answers with the start; the other three answer with
  // the end.
  EXPECT_EQ(db->MovePrevRecord(), kMBOF);
  EXPECT_EQ(db->GetRecordCount(), 0u);
}

TEST_F(DatabaseRecordsTest, DeleteByIDAndDeleteAll) {
  Database* db = People();
  ASSERT_NE(db, nullptr);
  for (int i = 0; i < 7; ++i) AddPerson(db, "p", i);
  const uint32_t three = 3;
  ASSERT_EQ(db->DeleteRecordByID(&three, 0, kBufferUnsigned), kSuccess);
  EXPECT_EQ(db->GetRecordCount(), 6u);
  EXPECT_EQ(db->MoveToRecord(&three, 0, kBufferUnsigned), kMNtF);
  // Moving to a deleted ID and deleting it again fail with different codes, kMNtF and kMUnk.
  EXPECT_EQ(db->DeleteRecordByID(&three, 0, kBufferUnsigned), kMUnk);
  // Taken before the deletion to prove that DeleteAllRecords calls the owner's Yield while it
  // works on the six remaining records.
  const uint64_t yields = owner_.yields;
  ASSERT_EQ(db->DeleteAllRecords(), kSuccess);
  EXPECT_EQ(db->GetRecordCount(), 0u);
  EXPECT_GT(owner_.yields, yields);
  // New records keep counting up: IDs are never given again.
  EXPECT_EQ(AddPerson(db, "next", 1), 8u);
}

TEST_F(DatabaseRecordsTest, DeleteFieldRebuildsTheFiles) {
  Database* db = MakeDatabase("shrink", {{"a", MakeDescriptor(kTypeText, 10, kFieldIndexed)},
                                         {"b", MakeDescriptor(kTypeInteger, 0)},
                                         {"c", MakeDescriptor(kTypeInteger, 0, kFieldUnique)},
                                         {"d", MakeDescriptor(kTypeLongText, 0, kFieldIndexed)}});
  ASSERT_NE(db, nullptr);
  // The first field goes, and it is an indexed one, so the fields behind it move up and their
  // indexes must still find the right column.
  ASSERT_EQ(db->DeleteField("a"), kSuccess) << db->GetErrorText();
  EXPECT_EQ(db->DeleteField("nosuch"), kMNtF);
  EXPECT_EQ(db->GetFieldCount(), 3u);
  EXPECT_EQ(db->GetFieldType("c"), MakeDescriptor(kTypeInteger, 0, kFieldIndexed | kFieldUnique));
  const int32_t five = 5;
  ASSERT_EQ(db->SetFieldValue("c", &five, 0, kBufferSigned), kSuccess);
  ASSERT_EQ(SetText(db, "d", "kept"), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText();
  EXPECT_EQ(db->AddNewRecord(), kMUnq);  // the moved index still holds c
  ASSERT_EQ(db->ExecuteSearch("c = '5'"), kSuccess) << db->GetErrorText();
  EXPECT_EQ(db->GetResultCount(), 1u);
  ASSERT_EQ(db->ExecuteSearch("d = 'KEPT'"), kSuccess) << db->GetErrorText();
  EXPECT_EQ(db->GetResultCount(), 1u);
  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  ASSERT_EQ(manager_->OpenDatabaseByName("shrink", &db, kOpenModeShared, false), kSuccess);
  EXPECT_EQ(db->GetFieldCount(), 3u);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(db, "c"), "5");
  EXPECT_EQ(Text(db, "d"), "kept");
}

TEST_F(DatabaseRecordsTest, WriteLockOfAnotherThreadIsRetriedThenReported) {
  Database* db = People();
  ASSERT_NE(db, nullptr);
  AddPerson(db, "first", 1);
  // MakeDatabase opens exclusively, so the database is closed and opened shared to let a second
  // manager in.
  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  ASSERT_EQ(manager_->OpenDatabaseByName("people", &db, kOpenModeShared, false), kSuccess);
  // Handshake between the threads: 1 means the write lock is held, 2 tells the holder to free it.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    // A manager of its own gives the holder a separate open of the same database, so its lock
    // counts against the main thread.
    DatabaseManager other(&owner_, log_.get());
    ASSERT_EQ(other.StartDatabaseSystem(DataFolder()), kSuccess);
    Database* mine = nullptr;
    ASSERT_EQ(other.OpenDatabaseByName("people", &mine, kOpenModeShared, false), kSuccess);
    ASSERT_EQ(mine->SetLockStatus(kLockTakeWrite), kSuccess);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    mine->SetLockStatus(kLockFreeWrite);
  });
  while (stage != 1) std::this_thread::yield();
  db->ClearRecord();
  ASSERT_EQ(SetText(db, "name", "blocked"), kSuccess);
  EXPECT_EQ(db->AddNewRecord(), kMRLk);
  stage = 2;
  holder.join();
  EXPECT_NE(LogText().find("Function:  AddNewRecord(63)"), std::string::npos);
  // The buffer still holds blocked, so the same add goes through once the lock is free.
  EXPECT_EQ(db->AddNewRecord(), kSuccess);
}

}  // namespace
}  // namespace zuv::testing
