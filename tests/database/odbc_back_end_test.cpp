// The ODBC back end against both drivers (SQLite3 ODBC and psqlODBC on
// PostgreSQL): field definitions and the type map, records by ID, searches
// and counts, the moves of each cursor kind, the export walk, values with
// quotes and LIKE characters, injection attempts in every value position and
// tables with columns of unsupported types.
#include <cstring>

#include "database/database_names.h"
#include "database/odbc_back_end.h"
#include "database/search_text.h"
#include "odbc_test_support.h"

// Leaks inside the SQLite3 ODBC driver and the settings library it loads (a
// few hundred bytes per connection, also with nothing but a connect and a
// disconnect).
extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3odbc\nleak:libodbcinst\n"; }

namespace zuv::testing {
namespace {

// Runs the same checks of the ODBC back end on each driver, with a newly named table for each
// test. OpenPeople and Add build and fill that table through the manager, Names runs a search and
// walks its result, and PlainODBC talks to the driver directly where the manager must not be
// involved. Where the drivers differ, the expected value is picked with GetParam().postgres or
// from the reported capabilities. Records get IDs from 1 upwards, so a test can name a row by the
// order of its adds.
class ODBCBackEndTest : public ODBCDatabaseTest, public ::testing::WithParamInterface<ODBCSourceParams> {
 protected:
  void SetUp() override {
    ODBCDatabaseTest::SetUp();
    StartODBC(GetParam());
    table_ = UniqueTableName("t");
  }
  // The manager goes first so that it no longer holds the table when it is dropped over a second
  // connection. The result of the DROP is ignored, since a test need not have made table_.
  void TearDown() override {
    if (manager_) manager_.reset();
    PlainODBC plain;
    if (plain.Connect(GetParam())) plain.Exec("DROP TABLE " + table_);
    ODBCDatabaseTest::TearDown();
  }

  // Opens (creating) the test table with the fields name (Text 40), qty
  // (Integer), price (Number, 2 places), weight (Float), active (Boolean).
  Database* OpenPeople() {
    Database* db = nullptr;
    EXPECT_EQ(manager_->OpenDatabaseByName(table_.c_str(), &db, kOpenModeShared, true), kSuccess) << LogText();
    if (db == nullptr) return nullptr;
    EXPECT_EQ(db->AddField("name", MakeDescriptor(kTypeText, 40)), kSuccess) << db->GetErrorText().GetCString();
    EXPECT_EQ(db->AddField("qty", MakeDescriptor(kTypeInteger, 0)), kSuccess) << db->GetErrorText().GetCString();
    EXPECT_EQ(db->AddField("price", MakeDescriptor(kTypeNumber, 2)), kSuccess) << db->GetErrorText().GetCString();
    EXPECT_EQ(db->AddField("weight", MakeDescriptor(kTypeFloat, 0)), kSuccess) << db->GetErrorText().GetCString();
    EXPECT_EQ(db->AddField("active", MakeDescriptor(kTypeBoolean, 0)), kSuccess) << db->GetErrorText().GetCString();
    return db;
  }

  // The defaults serve tests that look only at name and qty. Price goes in as text, so no binary
  // fraction comes between the literal and the stored number, and active goes in as 1 or 0. A
  // failed ASSERT here leaves only Add, not the calling test.
  void Add(Database* db, const std::string& name, int32_t qty, const char* price = "1.50", double weight = 2.5,
           bool active = true) {
    db->ClearRecord();
    ASSERT_EQ(db->SetFieldValue("name", name.data(), uint32_t(name.size()), kBufferCountedText), kSuccess);
    ASSERT_EQ(db->SetFieldValue("qty", &qty, 4, kBufferSigned), kSuccess);
    ASSERT_EQ(db->SetFieldValue("price", price, 0, kBufferTerminatedText), kSuccess);
    ASSERT_EQ(db->SetFieldValue("weight", &weight, 8, kBufferDouble), kSuccess);
    const int32_t flag = active ? 1 : 0;
    ASSERT_EQ(db->SetFieldValue("active", &flag, 4, kBufferSigned), kSuccess);
    ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText().GetCString() << "\n" << LogText();
  }

  std::string Text(Database* db, const char* field) {
    char buffer[256];
    uint32_t size = sizeof buffer;
    if (db->GetFieldValue(field, buffer, &size, kBufferTerminatedText) != kSuccess) return "<error>";
    return buffer;
  }

  // The names the search finds, in order, with MoveFirst / MoveNext.
  std::string Names(Database* db, const std::string& search, ResultCode* result = nullptr) {
    // Failures come back as text in angle brackets, for instance the name nosuch for an unknown
    // field, so one comparison shows either the rows or the error. The code itself is handed out
    // through result when the caller asks for it.
    const ResultCode searched = db->ExecuteSearch(search.c_str());
    if (result) *result = searched;
    if (searched != kSuccess) return "<" + std::string(db->GetErrorText().GetCString()) + ">";
    std::string names;
    ResultCode moved = db->MoveFirstRecord();
    // The guard ends the walk after 1000 records if a cursor never reports its end; the last code
    // is then kSuccess and not kMEOF, which marks the result below.
    for (int guard = 0; moved == kSuccess && guard < 1000; ++guard) {
      if (!names.empty()) names += ",";
      names += Text(db, "name");
      moved = db->MoveNextRecord();
    }
    if (moved != kMEOF) names += "<move " + std::string(GetResultCodeName(moved)) + ">";
    return names;
  }

  std::string table_;
};

TEST_P(ODBCBackEndTest, NewTableHasTheUniqueIDFieldAndFieldsKeepTheirKindsAcrossAReopen) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->AddField("notes", MakeDescriptor(kTypeLongText, 0)), kSuccess) << db->GetErrorText().GetCString();
  // The name alone decides: another size does not make it a new field.
  EXPECT_EQ(db->AddField("name", MakeDescriptor(kTypeText, 10)), kMUnq);
  // The unique ID counts as a field here: 1, plus 5 from OpenPeople, plus notes is 7.
  ASSERT_EQ(db->GetFieldCount(), 7u);
  ZUVString name;
  FieldDescriptor descriptor = 0;
  db->GetFieldInfo(0, &name, &descriptor);
  // Compared without case because PostgreSQL turns unquoted names into lower case.
  EXPECT_TRUE(name.EqualsIgnoreCase("ZUVIDFIELD"));
  EXPECT_NE(descriptor & kFieldUniqueID, 0u);
  // The descriptor names the type the driver gave the column, so Text comes back as the SQL
  // varchar type.
  EXPECT_EQ(db->GetFieldType("name"), MakeDescriptor(kTypeSQLVarChar, 40));
  // SQLite's driver lists no NUMERIC type: a Number field becomes FLOAT.
  const FieldKind number = GetParam().postgres ? FieldKind::kNumber : FieldKind::kFloat;
  EXPECT_EQ(KindOf(db->GetFieldType("price")), number);

  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  Database* again = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName(table_.c_str(), &again, kOpenModeShared, false), kSuccess);
  // Opening by name again gives the same Database object, so a pointer kept over the close stays
  // good.
  ASSERT_EQ(again, db);
  const struct {
    const char* field;
    FieldKind kind;
  } kinds[] = {{"name", FieldKind::kText},     {"qty", FieldKind::kInteger},    {"price", number},
               {"weight", FieldKind::kFloat},  {"active", FieldKind::kBoolean}, {"notes", FieldKind::kLongText},
               {"ZUVIDFIELD", FieldKind::kInteger}};
  for (const auto& row : kinds) EXPECT_EQ(KindOf(again->GetFieldType(row.field)), row.kind) << row.field;
  EXPECT_EQ(SizeOf(again->GetFieldType("name")), 40u);
  if (GetParam().postgres) {
    EXPECT_EQ(SizeOf(again->GetFieldType("price")), 2u);
  }
}

TEST_P(ODBCBackEndTest, UniqueFieldsGetAConstraintWhereTheDriverCanAddOne) {
  Database* db = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName(table_.c_str(), &db, kOpenModeShared, true), kSuccess);
  ASSERT_EQ(db->AddField("code", MakeDescriptor(kTypeText, 0, kFieldUnique)), kSuccess) << db->GetErrorText().GetCString();
  ASSERT_EQ(db->AddField("size0", MakeDescriptor(kTypeText, 0)), kSuccess);
  // Bit 0x0010 is set where the driver can add a unique constraint; the index flags and the
  // refused duplicate below depend on it.
  const bool constraints = (manager_->GetODBCCapabilities() & 0x0010) != 0;
  EXPECT_EQ(constraints, GetParam().postgres);
  // Size 0 becomes 25.
  EXPECT_EQ(SizeOf(db->GetFieldType("size0")), 25u);
  EXPECT_EQ((db->GetFieldType("code") & (kFieldIndexed | kFieldUnique)) != 0, constraints);
  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  ASSERT_EQ(manager_->OpenDatabaseByName(table_.c_str(), &db, kOpenModeShared, false), kSuccess);
  // After the reopen both bits must be there; right after AddField either one was enough.
  EXPECT_EQ((db->GetFieldType("code") & (kFieldIndexed | kFieldUnique)) == (kFieldIndexed | kFieldUnique),
            constraints);
  db->ClearRecord();
  ASSERT_EQ(db->SetFieldValue("code", "A1", 0, kBufferTerminatedText), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText().GetCString();
  if (constraints) {
    // The same code again: the driver's unique violation, with its SQLSTATE.
    EXPECT_EQ(db->AddNewRecord(), kMODr);
    // rfind with position 0 can match only at the start, so the text must begin with the SQLSTATE;
    // 23505 is PostgreSQL's unique violation.
    EXPECT_EQ(db->GetErrorText().ToStdString().rfind("23505", 0), 0u) << db->GetErrorText().GetCString();
    EXPECT_EQ(db->GetRecordCount(), 1u);
  }
}

TEST_P(ODBCBackEndTest, TypeMapAnswersByIndexCodeAndName) {
  const uint32_t count = manager_->GetODBCTypeCount();
  ASSERT_GT(count, 3u);
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ZUVString name;
    uint32_t descriptor = 0;
    ASSERT_EQ(manager_->GetODBCTypeByIndex(i, &name, &descriptor), kSuccess);
    // The mask keeps the bits the map is sorted by and looked up with. Equal neighbours are
    // allowed, hence GE below.
    const uint32_t key = descriptor & 0x01FF0000;
    EXPECT_GE(key, previous) << "sorted by key";
    previous = key;
    ZUVString byCode;
    uint32_t codeDescriptor = 0;
    ASSERT_EQ(manager_->GetODBCTypeByCode(key, &byCode, &codeDescriptor), kSuccess);
    EXPECT_TRUE(byCode.Equals(name));
    uint32_t byName = 0;
    EXPECT_EQ(manager_->FindODBCTypeByName(name, &byName), kSuccess);
  }
  // Filled beforehand, so that the checks below show the failed call clearing both.
  ZUVString name("x");
  uint32_t descriptor = 7;
  EXPECT_EQ(manager_->GetODBCTypeByIndex(count, &name, &descriptor), kMODr);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(descriptor, 0u);
  EXPECT_EQ(manager_->GetODBCTypeByCode(0x00FF0000, &name, &descriptor), kMODr);
  EXPECT_EQ(manager_->FindODBCTypeByName("nosuchtype", &descriptor), kMNtF);
  ZUVString varchar;
  ASSERT_EQ(manager_->GetODBCTypeByCode(kTypeSQLVarChar << 16, &varchar, &descriptor), kSuccess);
  EXPECT_TRUE(varchar.EqualsIgnoreCase("varchar"));
  EXPECT_NE(manager_->GetODBCCursorCapabilities(), 0u);
}

TEST_P(ODBCBackEndTest, RecordsAreAddedUpdatedAndDeletedByID) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  Add(db, "Ann", 1, "10.25", 1.5, true);
  Add(db, "Bob", 2, "20.50", 2.5, false);
  Add(db, "Cid", 3, "30.75", 3.5, true);
  EXPECT_EQ(db->GetRecordCount(), 3u);

  ASSERT_EQ(db->ExecuteSearch("ZUVIDFIELD = '2'"), kSuccess) << db->GetErrorText().GetCString();
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(Text(db, "name"), "Bob");
  EXPECT_EQ(Text(db, "qty"), "2");
  // PostgreSQL stores a number and it reads back without trailing zeros; SQLite's column is FLOAT,
  // read back with six places.
  EXPECT_EQ(Text(db, "price"), GetParam().postgres ? "20.5" : "20.500000");
  EXPECT_EQ(Text(db, "weight"), "2.500000");
  EXPECT_EQ(Text(db, "active"), "0");

  const char* renamed = "Bobby";
  // Only the name changes; the other values and the ID are still in the buffer from the move.
  ASSERT_EQ(db->SetFieldValue("name", renamed, 0, kBufferTerminatedText), kSuccess);
  ASSERT_EQ(db->UpdateRecord(), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(Names(db, "ZUVIDFIELD = '2'"), "Bobby");

  const uint32_t two = 2;
  ASSERT_EQ(db->DeleteRecordByID(&two, 4, kBufferUnsigned), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(db->GetRecordCount(), 2u);
  // The buffer still holds record 2, which is gone.
  EXPECT_EQ(db->UpdateRecord(), kMNtF);
  EXPECT_STREQ(db->GetErrorText().GetCString(), "No match found.");
  EXPECT_NE(LogText().find("No match found."), std::string::npos);
  EXPECT_EQ(db->DeleteRecordByID(&two, 4, 0x60000000), kMITp);
  EXPECT_EQ(db->GetRecordCount(), 2u);

  // A new record after a deletion gets a number no record holds, and the
  // record buffer holds it.
  Add(db, "Dee", 4);
  // Records 1 and 3 are left, so the new ID is one above the highest; the count plus one would be
  // 3, which is taken.
  EXPECT_EQ(Text(db, "ZUVIDFIELD"), "4");
  EXPECT_EQ(Names(db, "ZUVIDFIELD > '3'"), "Dee");
  ASSERT_EQ(db->DeleteAllRecords(), kSuccess);
  EXPECT_EQ(db->GetRecordCount(), 0u);
}

TEST_P(ODBCBackEndTest, SearchesCombineConditionsWildcardsAndOrder) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  Add(db, "Smith", 5);
  Add(db, "Goldsmith", 7);
  Add(db, "Smithers", 9);
  Add(db, "Jones", 12);
  // NOT covers only the condition after it: over the whole of NOT qty = '5' AND qty <= '9' it
  // would let Jones with 12 in. AND binds before OR, otherwise the last search would find Smith
  // alone. A star stands for any run of characters, none included, so 'Smith*' finds Smith as well
  // as Smithers.
  const struct {
    const char* search;
    const char* names;
    uint32_t count;
  } cases[] = {
      {"name = 'Jones'", "Jones", 1},
      {"name = '*dsmith' ORDER BY name", "Goldsmith", 1},
      {"name = 'Smith*' ORDER BY name", "Smith,Smithers", 2},
      {"name = '*mit*' ORDER BY name", "Goldsmith,Smith,Smithers", 3},
      {"name = '*' ORDER BY qty desc", "Jones,Smithers,Goldsmith,Smith", 4},
      {"qty >= '7' AND qty < '12' ORDER BY qty", "Goldsmith,Smithers", 2},
      {"qty = '5' OR qty = '12' ORDER BY name asc", "Jones,Smith", 2},
      {"NOT qty = '5' AND qty <= '9' ORDER BY qty", "Goldsmith,Smithers", 2},
      {"NOT name = 'Smith*' ORDER BY name", "Goldsmith,Jones", 2},
      {"qty > '100'", "", 0},
      {"name = 'Smith' AND qty = '5' OR name = 'Jones' ORDER BY qty, name", "Smith,Jones", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(db, c.search), c.names) << c.search;
    EXPECT_EQ(db->GetResultCount(), c.count) << c.search;
  }
  auto* backEnd = static_cast<ODBCBackEnd*>(&db->GetBackEnd());
  ASSERT_EQ(db->ExecuteSearch("qty < '3' ORDER BY name"), kSuccess);
  // The value is bound as a parameter and does not appear in the SQL. The sort order is kept out
  // of the WHERE clause and joined only in the full statement.
  EXPECT_EQ(backEnd->GetWhereClause().ToStdString(), " WHERE qty < ?");
  EXPECT_EQ(backEnd->GetSearchStatement().ToStdString(), "SELECT * FROM " + table_ + " WHERE qty < ? ORDER BY  name");

  ResultCode result = kSuccess;
  // The error text names the part that was refused: the field name when it is unknown, the whole
  // condition when its value has no quotes.
  EXPECT_EQ(Names(db, "nosuch = '1'", &result), "<nosuch>");
  EXPECT_EQ(result, kMNtF);
  EXPECT_EQ(Names(db, "qty = 5", &result), "<qty = 5>");
  EXPECT_EQ(result, kMIFt);
  EXPECT_EQ(db->ExecuteSearch("name = 'x' ORDER BY nosuch"), kMNtF);
}

TEST_P(ODBCBackEndTest, ValuesWithQuotesAndLikeCharactersAreMatchedLiterally) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  // Some names have a near neighbour that an unescaped LIKE would match as well: 100% beside 100x,
  // a_b beside axb.
  for (const char* name : {"O'Neil", "100%", "100x", "a_b", "axb", "back\\slash", "bang!", "ban"}) Add(db, name, 1);
  // A doubled quote stands for one quote inside a value. In '*_*' only the stars are wildcards;
  // with the underscore as one too, all eight names would match.
  const struct {
    const char* search;
    const char* names;
  } cases[] = {
      {"name = 'O''Neil'", "O'Neil"},
      {"name = '100%'", "100%"},
      {"name = '100%*'", "100%"},
      {"name = 'a_b'", "a_b"},
      {"name = '*_*'", "a_b"},
      {"name = 'back\\slash'", "back\\slash"},
      {"name = 'bang!'", "bang!"},
      {"name = 'ban!*'", ""},
      {"name = 'O''*' ORDER BY name", "O'Neil"},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(db, c.search), c.names) << c.search;
}

TEST_P(ODBCBackEndTest, LongTextsLongerThanOneReadComeBackWhole) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->AddField("notes", MakeDescriptor(kTypeLongText, 0)), kSuccess) << db->GetErrorText().GetCString();
  std::string notes;
  // Numbered lines make each block different, so a lost, repeated or swapped read cannot go
  // unnoticed.
  for (int i = 0; notes.size() < 200000; ++i) notes += "line " + std::to_string(i) + "\n";
  db->ClearRecord();
  ASSERT_EQ(db->SetFieldValue("name", "long", 0, kBufferTerminatedText), kSuccess);
  ASSERT_EQ(db->SetFieldValue("notes", notes.data(), uint32_t(notes.size()), kBufferCountedText), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText().GetCString();
  ASSERT_EQ(db->ExecuteSearch("name = 'long'"), kSuccess);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess) << db->GetErrorText().GetCString();
  // One byte more than the text, for the terminating zero; the returned size leaves it out.
  std::string back(notes.size() + 1, '\0');
  uint32_t size = uint32_t(back.size());
  ASSERT_EQ(db->GetFieldValue("notes", back.data(), &size, kBufferTerminatedText), kSuccess);
  back.resize(size);
  EXPECT_EQ(back.size(), notes.size());
  // EXPECT_TRUE keeps a failure from printing both texts of 200000 characters.
  EXPECT_TRUE(back == notes);
}

TEST_P(ODBCBackEndTest, InjectionAttemptsStayValuesOrAreRefused) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  Add(db, "plain", 1);
  // Would end the value and the statement if it were pasted into an INSERT; the add must store it
  // as an ordinary name.
  const std::string hostile = "x'); DROP TABLE " + table_ + "; --";
  Add(db, hostile, 2);
  EXPECT_EQ(db->GetRecordCount(), 2u);
  EXPECT_EQ(Names(db, "qty = '2'"), hostile);

  // Search values of every type.
  const struct {
    const char* search;
    ResultCode result;
    const char* names;
  } cases[] = {
      {"qty = '1 OR 1=1'", kMIFt, nullptr},
      {"qty = '1; DELETE FROM x'", kMIFt, nullptr},
      {"price = '1 OR 1=1'", kMIFt, nullptr},
      {"weight = '2.5) OR (1=1'", kMIFt, nullptr},
      {"active = '1 OR 1=1'", kMIFt, nullptr},
      {"qty = '*'", kMIFt, nullptr},
      {"name = 'x'' OR ''1''=''1'", kSuccess, ""},
      {"name = '*'' OR 1=1 --*'", kSuccess, ""},
  };
  // Number, float and Boolean values must parse as a whole, so extra text ends in kMIFt, as does a
  // star for qty. Text fields take these characters as part of the value and find no row. Where no
  // names are given only the code is checked, because Names then returns the error text.
  for (const auto& c : cases) {
    ResultCode result = kSuccess;
    const std::string names = Names(db, c.search, &result);
    EXPECT_EQ(result, c.result) << c.search << " " << names;
    if (c.names) {
      EXPECT_EQ(names, c.names) << c.search;
    }
  }
  // Unique IDs.
  const char* idAttack = "1 OR 1=1";
  // An ID that is not a number ends in kMITp, and the count below shows that no record went with
  // it.
  EXPECT_EQ(db->DeleteRecordByID(idAttack, 0, kBufferTerminatedText), kMITp);
  EXPECT_EQ(db->MoveToRecord(idAttack, 0, kBufferTerminatedText), kMITp);
  EXPECT_EQ(db->GetRecordCount(), 2u);
  // A field name is not a place for SQL either.
  EXPECT_EQ(db->ExecuteSearch("qty = '1' ORDER BY name; DROP TABLE x"), kMNtF);
  EXPECT_EQ(db->GetRecordCount(), 2u);
}

TEST_P(ODBCBackEndTest, MovesOfTheDriversCursorWalkBothWays) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  for (int i = 1; i <= 5; ++i) Add(db, "n" + std::to_string(i), i);
  auto* backEnd = static_cast<ODBCBackEnd*>(&db->GetBackEnd());
  ASSERT_EQ(db->ExecuteSearch("qty > '0' ORDER BY qty"), kSuccess);
  const uint32_t word = backEnd->GetCursorWord();
  // The steps below need a cursor that can go to a row by its number; without one the test ends
  // here.
  ASSERT_NE(word & kCursorFetchAbsolute, 0u) << std::hex << word;
  ASSERT_EQ(db->MoveLastRecord(), kSuccess);
  EXPECT_EQ(Text(db, "name"), "n5");
  ASSERT_EQ(db->MovePrevRecord(), kSuccess);
  EXPECT_EQ(Text(db, "name"), "n4");
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(db, "name"), "n1");
  EXPECT_EQ(db->MovePrevRecord(), kMBOF);
  // Back onto n1 after running off the start, so that the jump of 2 has a known origin and lands
  // on n3.
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  ASSERT_EQ(db->Jump(2), kSuccess);
  EXPECT_EQ(Text(db, "name"), "n3");
  // Jumping back needs relative fetches. uint32_t(-1) is 4294967295, taken as one step back: n3 to
  // n2.
  if (word & kCursorFetchRelative) {
    ASSERT_EQ(db->Jump(uint32_t(-1)), kSuccess);
    EXPECT_EQ(Text(db, "name"), "n2");
  }
  EXPECT_EQ(db->Jump(10), kMEOF);
  const int32_t four = 4;
  ASSERT_EQ(db->MoveToRecord(&four, 4, kBufferSigned), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(Text(db, "name"), "n4");
  const int32_t missing = 40;
  // An absent ID gives kMEOF here, where the internal back end gives kMNtF.
  EXPECT_EQ(db->MoveToRecord(&missing, 4, kBufferSigned), kMEOF);
  EXPECT_EQ(db->MoveToRecord(&four, 4, 0x60000000), kMITp);
}

TEST_P(ODBCBackEndTest, ForwardOnlyCursorMovesForwardOnce) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  for (int i = 1; i <= 3; ++i) Add(db, "n" + std::to_string(i), i);
  // A fresh manager whose table statement is forced forward-only.
  manager_.reset();
  manager_ = MakeODBCManager(GetParam());
  ASSERT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess);
  // Listed by the manager but not opened yet: the forced capabilities are put in place before
  // OpenDatabase.
  Database* listed = manager_->FindDatabaseByID(DatabaseIDOf(ZUVString(table_.c_str())));
  ASSERT_NE(listed, nullptr);
  static_cast<ODBCBackEnd*>(&listed->GetBackEnd())->ForceCursorCapabilities(0x3000);
  ASSERT_EQ(listed->OpenDatabase(kOpenModeShared), kSuccess);
  ASSERT_EQ(listed->ExecuteSearch("qty > '0' ORDER BY qty"), kSuccess);
  EXPECT_EQ(static_cast<ODBCBackEnd*>(&listed->GetBackEnd())->GetCursorWord() & 0xFFFF, uint32_t(SQL_CURSOR_FORWARD_ONLY));
  ASSERT_EQ(listed->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n1");
  // Refused moves do not use up a row: after two of them MoveNextRecord still goes from n1 to n2.
  EXPECT_EQ(listed->MovePrevRecord(), kMODr);
  EXPECT_STREQ(listed->GetErrorText().GetCString(), "The ODBC driver does not support this operation.");
  EXPECT_EQ(listed->MoveLastRecord(), kMODr);
  ASSERT_EQ(listed->MoveNextRecord(), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n2");
  // From n2 a forward-only cursor has no way back, so what worked on the fresh search is now
  // refused.
  EXPECT_EQ(listed->MoveFirstRecord(), kMODr);
  ASSERT_EQ(listed->Jump(1), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n3");
  EXPECT_EQ(listed->MoveNextRecord(), kMEOF);
  // A new search starts at its first row again.
  ASSERT_EQ(listed->ExecuteSearch("qty = '2'"), kSuccess);
  ASSERT_EQ(listed->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n2");
}

TEST_P(ODBCBackEndTest, RelativeOnlyCursorFindsTheEndsByWalking) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  for (int i = 1; i <= 4; ++i) Add(db, "n" + std::to_string(i), i);
  manager_.reset();
  manager_ = MakeODBCManager(GetParam());
  ASSERT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess);
  Database* listed = manager_->FindDatabaseByID(DatabaseIDOf(ZUVString(table_.c_str())));
  ASSERT_NE(listed, nullptr);
  auto* backEnd = static_cast<ODBCBackEnd*>(&listed->GetBackEnd());
  backEnd->ForceCursorCapabilities(0x000B);  // static: next and relative, no absolute
  ASSERT_EQ(listed->OpenDatabase(kOpenModeShared), kSuccess);
  ASSERT_EQ(listed->ExecuteSearch("qty > '0' ORDER BY qty"), kSuccess);
  EXPECT_EQ(backEnd->GetCursorWord(), uint32_t(SQL_CURSOR_STATIC) | kCursorFetchNext | kCursorFetchRelative);
  // No fetch by row number is available, so the last row has to be reached with next and relative
  // fetches.
  ASSERT_EQ(listed->MoveLastRecord(), kSuccess) << listed->GetErrorText().GetCString();
  EXPECT_EQ(Text(listed, "name"), "n4");
  ASSERT_EQ(listed->MovePrevRecord(), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n3");
  ASSERT_EQ(listed->MoveFirstRecord(), kSuccess) << listed->GetErrorText().GetCString();
  EXPECT_EQ(Text(listed, "name"), "n1");
  ASSERT_EQ(listed->Jump(2), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n3");
  // uint32_t(-2) is 4294967294, taken as two steps back: n3 to n1.
  ASSERT_EQ(listed->Jump(uint32_t(-2)), kSuccess);
  EXPECT_EQ(Text(listed, "name"), "n1");
  EXPECT_EQ(listed->MovePrevRecord(), kMBOF);
}

TEST_P(ODBCBackEndTest, ExportWritesTheSearchOrTheWholeTable) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  Add(db, "tab\there", 1, "1.00", 0.5, true);
  Add(db, "plain", 2, "2.50", 1.0, false);
  const std::string all = Path("all.txt");
  uint32_t count = 0;
  ASSERT_EQ(db->Export(ZUVString(all.c_str()), "", &count), kSuccess) << db->GetErrorText().GetCString();
  EXPECT_EQ(count, 2u);
  const std::string text = ReadWholeFile(all);
  const bool numeric = GetParam().postgres;
  // SQLite keeps price as FLOAT, so both the layout and the values differ: (F) with six places
  // against (N,2). The unique ID is not among the exported columns.
  const std::string layout = std::string("(T,40)name\t(I)qty\t") + (numeric ? "(N,2)" : "(F)") + "price\t(F)weight\t(B)active";
  EXPECT_EQ(text.find("!Generated by ZUV!\r\n" + layout + "\r\n"), 0u) << text;
  // A tab separates columns, so one inside a value is written as a backslash and a t.
  EXPECT_NE(text.find(std::string("tab\\there\t1\t") + (numeric ? "1" : "1.000000") + "\t0.500000\tT\r\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find(std::string("plain\t2\t") + (numeric ? "2.5" : "2.500000") + "\t1.000000\tF\r\n"),
            std::string::npos) << text;

  ASSERT_EQ(db->ExecuteSearch("qty = '2'"), kSuccess);
  const std::string some = Path("some.txt");
  // The current search limits the rows and the field list the columns, so one record with two
  // fields is written.
  ASSERT_EQ(db->Export(ZUVString(some.c_str()), "name, qty", &count), kSuccess);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ReadWholeFile(some), "!Generated by ZUV!\r\n(T,40)name\t(I)qty\r\nplain\t2\r\n");
}

TEST_P(ODBCBackEndTest, ExportedTableImportsIntoANewTable) {
  Database* db = OpenPeople();
  ASSERT_NE(db, nullptr);
  // A line break inside a value would split the record in the file, so it has to be escaped on
  // export and restored on import.
  Add(db, "line\nbreak", 1, "1.25", 0.5, true);
  Add(db, "O'Neil", 2, "2.50", 1.0, false);
  const std::string file = Path("people.txt");
  uint32_t count = 0;
  ASSERT_EQ(db->Export(ZUVString(file.c_str()), "", &count), kSuccess);
  // TearDown drops only table_, so this second table is deleted by the test itself at the end.
  const std::string copyName = table_ + "c";
  Database* copy = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName(copyName.c_str(), &copy, kOpenModeShared, true), kSuccess);
  ASSERT_EQ(copy->Import(ZUVString(file.c_str()), &count), kSuccess) << copy->GetErrorText().GetCString();
  EXPECT_EQ(count, 2u);
  // The new table had only the unique ID; the five other fields were made by Import from the
  // file's layout line.
  EXPECT_EQ(copy->GetFieldCount(), 6u);
  EXPECT_EQ(Names(copy, "qty > '0' ORDER BY qty"), "line\nbreak,O'Neil");
  // Names leaves the last record it read in the buffer, here O'Neil with active false and qty 2.
  EXPECT_EQ(Text(copy, "active"), "0");
  EXPECT_EQ(Text(copy, "qty"), "2");
  ASSERT_EQ(manager_->CloseDatabaseByID(copy->GetID()), kSuccess);
  EXPECT_EQ(manager_->DeleteDatabase(copyName.c_str()), kSuccess);
}

TEST_P(ODBCBackEndTest, ColumnsOfUnsupportedTypesAreLeftOut) {
  PlainODBC plain;
  ASSERT_TRUE(plain.Connect(GetParam()));
  const std::string binary = GetParam().postgres ? "bytea" : "blob";
  // Unsupported columns stand before and between the supported ones, so a column's place in the
  // table differs from its field's place: qty is the fifth column but the third field.
  ASSERT_EQ(plain.Exec("CREATE TABLE " + table_ + " (ZUVIDFIELD integer NOT NULL, born date, name varchar(20), data " +
                       binary + ", qty integer)"),
            "");
  ASSERT_EQ(plain.Exec("INSERT INTO " + table_ + " VALUES (1, '2020-01-02', 'first', NULL, 10)"), "");
  ASSERT_EQ(plain.Exec("INSERT INTO " + table_ + " VALUES (2, '2021-03-04', 'second', NULL, 20)"), "");
  // The table was made behind the manager's back, after the table list was
  // read: opening it as modules do (creating it when missing) finds it made.
  Database* db = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName(table_.c_str(), &db, kOpenModeShared, true), kSuccess) << LogText();
  ASSERT_EQ(db->GetFieldCount(), 3u);
  EXPECT_EQ(db->GetFieldType("born"), 0u);
  EXPECT_EQ(db->GetFieldType("data"), 0u);
  EXPECT_EQ(Names(db, "qty >= '10' ORDER BY qty desc"), "second,first");
  ASSERT_EQ(db->ExecuteSearch("name = 'first'"), kSuccess);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(db, "qty"), "10");
  // Writing goes to the supported columns only.
  db->ClearRecord();
  const char* name = "third";
  const int32_t qty = 30;
  ASSERT_EQ(db->SetFieldValue("name", name, 0, kBufferTerminatedText), kSuccess);
  ASSERT_EQ(db->SetFieldValue("qty", &qty, 4, kBufferSigned), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText().GetCString();
  // Read over the other connection, so the row is really in the table. The two rows made by hand
  // had IDs 1 and 2, so the new one gets 3.
  EXPECT_EQ(plain.Scalar("SELECT ZUVIDFIELD FROM " + table_ + " WHERE name = 'third'"), "3");
}

TEST_P(ODBCBackEndTest, NamesThatNeedQuotesAreQuotedAndKeepTheirCase) {
  Database* db = nullptr;
  // PostgreSQL would lose the capital letter if the name were not quoted.
  const std::string mixed = "Mixed" + table_;
  ASSERT_EQ(manager_->OpenDatabaseByName(mixed.c_str(), &db, kOpenModeShared, true), kSuccess) << LogText();
  // select and Order are SQL keywords and a[b] has characters that a plain name cannot have; the
  // search below still writes them without quotes.
  ASSERT_EQ(db->AddField("select", MakeDescriptor(kTypeText, 10)), kSuccess) << db->GetErrorText().GetCString();
  ASSERT_EQ(db->AddField("Order", MakeDescriptor(kTypeInteger, 0)), kSuccess) << db->GetErrorText().GetCString();
  ASSERT_EQ(db->AddField("a[b]", MakeDescriptor(kTypeText, 10)), kSuccess) << db->GetErrorText().GetCString();
  db->ClearRecord();
  const int32_t order = 3;
  ASSERT_EQ(db->SetFieldValue("select", "v", 0, kBufferTerminatedText), kSuccess);
  ASSERT_EQ(db->SetFieldValue("Order", &order, 4, kBufferSigned), kSuccess);
  ASSERT_EQ(db->SetFieldValue("a[b]", "w", 0, kBufferTerminatedText), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText().GetCString();
  ASSERT_EQ(db->ExecuteSearch("Order = '3' AND a[b] = 'w' ORDER BY select desc"), kSuccess)
      << db->GetErrorText().GetCString();
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(db, "select"), "v");
  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  ASSERT_EQ(manager_->OpenDatabaseByName(mixed.c_str(), &db, kOpenModeShared, false), kSuccess);
  EXPECT_EQ(db->GetFieldCount(), 4u);
  ASSERT_EQ(manager_->CloseDatabaseByID(db->GetID()), kSuccess);
  // TearDown does not know the mixed name, so the table is deleted here.
  EXPECT_EQ(manager_->DeleteDatabase(mixed.c_str()), kSuccess) << LogText();
}

// Each test runs once for SQLite and once for PostgreSQL. GoogleTest adds the label to the test's
// name, where only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Drivers, ODBCBackEndTest, ::testing::Values(kSQLiteSource, kPostgresSource),
                         [](const ::testing::TestParamInfo<ODBCSourceParams>& info) { return info.param.label; });

}  // namespace
}  // namespace zuv::testing
