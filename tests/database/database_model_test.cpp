// The database model: names and IDs, the field list modules see, the value
// conversions of both directions, lock types and error texts.
#include <cstring>

#include "database/database_names.h"
#include "database/sortable_number.h"
#include "database_test_support.h"

namespace zuv::testing {
namespace {

// Trimming comes with replacement and a length limit. Dots and slashes always become underscores;
// spaces and hyphens do so only for ODBC, and a backslash is kept in an internal name. Replacement
// works on bytes, so a two-byte UTF-8 letter yields two underscores. The 30-character input is cut
// to 25, ending at "y".
TEST(DatabaseNamesTest, NormalisesByTheNameRules) {
  struct Case {
    const char* input;
    bool odbc;
    const char* expected;
  } cases[] = {
      {"my db-1", false, "my db-1"},
      {"my db-1", true, "my_db_1"},
      {"a.b", false, "a_b"},
      {"a.b", true, "a_b"},
      {"  \t name \r\n", false, "name"},
      {"../../etc", false, "______etc"},
      {"a/b\\c", false, "a_b\\c"},
      {"\xC3\xA9t\xC3\xA9", false, "__t__"},
      {"abcdefghijklmnopqrstuvwxyz1234", false, "abcdefghijklmnopqrstuvwxy"},
      {"  ", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseDatabaseName(c.input, c.odbc), c.expected) << c.input;
  }
  // Field names have a longer limit than database names: 70 characters are cut to 63.
  EXPECT_EQ(NormaliseFieldName(std::string(70, 'f'), false).GetLength(), 63u);
}

// The exact value is pinned, not just the equality of both spellings, so a change to the hash
// shows up here.
TEST(DatabaseNamesTest, IDIsTheCaseFreeHashOfTheName) {
  EXPECT_EQ(DatabaseIDOf("abc"), 0x359A672Fu);
  EXPECT_EQ(DatabaseIDOf("ABC"), 0x359A672Fu);
}

// The values ascend, so comparing each one with its predecessor is enough to prove the whole
// order. Negative numbers are the delicate part: -1000 must sort before -12.5 although its
// magnitude is larger. Each value must also convert back to exactly the packed form it came from.
TEST(SortableNumberTest, KeepsNumericOrderAsUnsignedBytes) {
  const char* values[] = {"-1000", "-12.5", "-1.5", "-0.5", "-0.001", "0", "0.001", "0.5", "1.5", "12.5", "1000"};
  ZUVString previous;
  for (const char* text : values) {
    Decimal value(75, 25);
    value.Assign(text);
    const ZUVString sortable = SortableFromPacked(value.GetPacked());
    EXPECT_EQ(PackedFromSortable(sortable), value.GetPacked()) << text;
    // The first value has no predecessor, so it is only checked for the round trip.
    if (!previous.IsEmpty()) {
      EXPECT_LT(std::memcmp(previous.GetCString(), sortable.GetCString(),
                            std::max(previous.GetLength(), sortable.GetLength()) + 1), 0)
          << text;
    }
    previous = sortable;
  }
}

// Adds one shared schema to the database fixture, so that the conversion tests can address a field
// of each type by name.
class DatabaseModelTest : public DatabaseTest {
 protected:
  // The second descriptor argument depends on the type: for the number field it is the count of
  // decimals, for the text field the length. Callers check the result for null before using it.
  Database* AllTypes() {
    return MakeDatabase("types", {{"flag", MakeDescriptor(kTypeBoolean, 0)},
                                  {"count", MakeDescriptor(kTypeInteger, 0)},
                                  {"total", MakeDescriptor(kTypeUInteger, 0)},
                                  {"ratio", MakeDescriptor(kTypeFloat, 0)},
                                  {"price", MakeDescriptor(kTypeNumber, 2)},
                                  {"name", MakeDescriptor(kTypeText, 40)},
                                  {"notes", MakeDescriptor(kTypeLongText, 0)}});
  }
};

// The ID is a hash that ignores case, so "ABC" leads to the same ID as the open "abc" and the
// second open is refused with kMDbO.
TEST_F(DatabaseModelTest, SameNameInAnyCaseIsTheSameDatabase) {
  Database* db = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName("abc", &db, kOpenModeShared, true), kSuccess);
  EXPECT_EQ(db->GetID(), 0x359A672Fu);
  EXPECT_EQ(manager_->FindDatabaseByID(0x359A672F), db);
  Database* again = nullptr;
  EXPECT_EQ(manager_->OpenDatabaseByName("ABC", &again, kOpenModeShared, true), kMDbO);
  EXPECT_EQ(again, nullptr);
}

// A database carries a unique ID field of its own. It is left out of the count and of the indexes,
// so index 0 is the first field that was added, but it can still be reached by its name.
TEST_F(DatabaseModelTest, NewDatabaseHidesItsIDField) {
  Database* db = MakeDatabase("fresh", {});
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetFieldCount(), 0u);
  ASSERT_EQ(db->AddField("name", MakeDescriptor(kTypeText, 10)), kSuccess);
  EXPECT_EQ(db->GetFieldCount(), 1u);
  ZUVString name;
  FieldDescriptor descriptor = 0;
  db->GetFieldInfo(0, &name, &descriptor);
  EXPECT_EQ(name, "name");
  // The low half holds the length, 10 being 0x000A; the upper half comes from the text type.
  EXPECT_EQ(descriptor, 0x0006000Au);
  // GetFieldInfo returns no status here, so an index past the end shows itself by an emptied name
  // and a zero descriptor.
  db->GetFieldInfo(1, &name, &descriptor);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(descriptor, 0u);
  ASSERT_EQ(SetText(db, "name", "Smith"), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  // The new record stays current after the add, so its ID can be read at once. Moving to the first
  // record must find the same ID, as there is just one record.
  const uint32_t id = CurrentID(db);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(CurrentID(db), id);
  // The mask removes the flag bits, so that only the type part is compared.
  EXPECT_EQ(db->GetFieldType(kUniqueIDFieldName) & kFieldTypeMask, MakeDescriptor(kTypeUInteger, 0));
}

TEST_F(DatabaseModelTest, FieldDefinitionsNeedAnEmptyDatabase) {
  Database* db = MakeDatabase("defs", {{"a", MakeDescriptor(kTypeInteger, 0)}});
  ASSERT_NE(db, nullptr);
  // Field names are unique without regard to case, so "A" clashes with "a".
  EXPECT_EQ(db->AddField("A", MakeDescriptor(kTypeInteger, 0)), kMUnq);
  EXPECT_EQ(db->AddField("  ", MakeDescriptor(kTypeInteger, 0)), kMInv);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  // After the first record the field list is frozen: adding and deleting both answer kMIRq and
  // leave the count at 1.
  EXPECT_EQ(db->AddField("b", MakeDescriptor(kTypeInteger, 0)), kMIRq);
  EXPECT_EQ(db->DeleteField("a"), kMIRq);
  EXPECT_EQ(db->GetFieldCount(), 1u);
}

// Values are set and read back on the current record without adding it, so each case simply
// overwrites the one before.
TEST_F(DatabaseModelTest, SetConvertsEveryBufferType) {
  Database* db = AllTypes();
  ASSERT_NE(db, nullptr);
  // As text only words such as "Yes" and "ON" make a boolean true here; "2" gives 0. Commas in a
  // number are dropped, a float reads back with six decimals, and a price is rounded to its two
  // decimals, 12.345 to 12.35, but not padded, so -0.5 stays as it is.
  struct Case {
    const char* field;
    const char* text;  // as a counted text buffer
    const char* expected;
  } texts[] = {
      {"flag", "Yes", "1"},   {"flag", "no", "0"},      {"flag", "2", "0"},       {"flag", "", "0"},
      {"flag", "ON", "1"},    {"count", "-12", "-12"},  {"count", "1,000", "1000"},
      {"total", "4294967295", "4294967295"},            {"ratio", "2.5", "2.500000"},
      {"price", "12.345", "12.35"},                     {"price", "-0.5", "-0.5"},
      {"name", "O'Brien", "O'Brien"},                   {"notes", "line\r\nnext", "line\r\nnext"},
  };
  for (const Case& c : texts) {
    ASSERT_EQ(SetText(db, c.field, c.text), kSuccess) << c.field;
    EXPECT_EQ(Text(db, c.field), c.expected) << c.field << " <- " << c.text;
  }
  // Doubles are cut toward zero for an integer field: -2.7 gives -2, where rounding down would
  // give -3.
  const double minus27 = -2.7;
  ASSERT_EQ(db->SetFieldValue("count", &minus27, 0, kBufferDouble), kSuccess);
  EXPECT_EQ(Text(db, "count"), "-2");
  // A signed -1 keeps its bit pattern in the unsigned field and reads back as 4294967295, while
  // the float field further down receives it as a real -1.
  const int32_t minusOne = -1;
  ASSERT_EQ(db->SetFieldValue("total", &minusOne, 0, kBufferSigned), kSuccess);
  EXPECT_EQ(Text(db, "total"), "4294967295");
  const uint32_t seven = 7;
  ASSERT_EQ(db->SetFieldValue("name", &seven, 0, kBufferUnsigned), kSuccess);
  EXPECT_EQ(Text(db, "name"), "7");
  ASSERT_EQ(db->SetFieldValue("ratio", &minusOne, 0, kBufferSigned), kSuccess);
  EXPECT_EQ(Text(db, "ratio"), "-1.000000");
  // Any fraction other than zero counts as true for a double: 0.5 gives 1 and is not first cut to
  // 0.
  const double half = 0.5;
  ASSERT_EQ(db->SetFieldValue("flag", &half, 0, kBufferDouble), kSuccess);
  EXPECT_EQ(Text(db, "flag"), "1");
  ASSERT_EQ(db->SetFieldValue("price", &half, 0, kBufferDouble), kSuccess);
  EXPECT_EQ(Text(db, "price"), "0.5");
  // The size is 0, yet the whole word is stored, because the length of this buffer type comes from
  // the terminator.
  ASSERT_EQ(db->SetFieldValue("name", "zero", 0, kBufferTerminatedText), kSuccess);
  EXPECT_EQ(Text(db, "name"), "zero");
}

TEST_F(DatabaseModelTest, GetConvertsEveryBufferType) {
  Database* db = AllTypes();
  ASSERT_NE(db, nullptr);
  // Reading cuts toward zero just as writing does: -3.9 becomes -3, and below 41.75 becomes 41.
  // Numeric buffers need no size, so a null size pointer is accepted.
  ASSERT_EQ(SetText(db, "ratio", "-3.9"), kSuccess);
  int32_t asSigned = 0;
  uint32_t asUnsigned = 0;
  double asDouble = 0;
  ASSERT_EQ(db->GetFieldValue("ratio", &asSigned, nullptr, kBufferSigned), kSuccess);
  EXPECT_EQ(asSigned, -3);
  ASSERT_EQ(SetText(db, "price", "41.75"), kSuccess);
  ASSERT_EQ(db->GetFieldValue("price", &asUnsigned, nullptr, kBufferUnsigned), kSuccess);
  EXPECT_EQ(asUnsigned, 41u);
  ASSERT_EQ(db->GetFieldValue("price", &asDouble, nullptr, kBufferDouble), kSuccess);
  EXPECT_DOUBLE_EQ(asDouble, 41.75);
  // Text is read as a number up to the first character that does not fit, so "123abc" gives 123.
  ASSERT_EQ(SetText(db, "name", "123abc"), kSuccess);
  ASSERT_EQ(db->GetFieldValue("name", &asSigned, nullptr, kBufferSigned), kSuccess);
  EXPECT_EQ(asSigned, 123);
  ASSERT_EQ(SetText(db, "flag", "true"), kSuccess);
  ASSERT_EQ(db->GetFieldValue("flag", &asDouble, nullptr, kBufferDouble), kSuccess);
  EXPECT_EQ(asDouble, 1.0);
  // A negative value wraps in an unsigned buffer: -5 becomes 2 to the power of 32 minus 5, which
  // is 0xFFFFFFFB.
  ASSERT_EQ(SetText(db, "count", "-5"), kSuccess);
  ASSERT_EQ(db->GetFieldValue("count", &asUnsigned, nullptr, kBufferUnsigned), kSuccess);
  EXPECT_EQ(asUnsigned, 0xFFFFFFFBu);
}

// The size goes in as the capacity of the buffer. It comes out as the space needed, terminator
// included, when the buffer is too small, and as the text length without the terminator on
// success.
TEST_F(DatabaseModelTest, TextOutputFollowsTheBufferProtocol) {
  Database* db = AllTypes();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(SetText(db, "name", "Smith"), kSuccess);
  char buffer[16];
  // The fill pattern makes it visible that a refused call leaves the buffer alone.
  std::memset(buffer, 'x', sizeof buffer);
  // "Smith" has 5 characters and needs 6 with its terminator, so 5 is the largest size that must
  // still fail.
  uint32_t size = 5;
  EXPECT_EQ(db->GetFieldValue("name", buffer, &size, kBufferCountedText), kMBtS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[0], 'x');
  size = 6;
  ASSERT_EQ(db->GetFieldValue("name", buffer, &size, kBufferCountedText), kSuccess);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(buffer, "Smith");
  // A boolean reads as a single digit, which needs 2 bytes with the terminator.
  size = 1;
  EXPECT_EQ(db->GetFieldValue("flag", buffer, &size, kBufferTerminatedText), kMBtS);
  EXPECT_EQ(size, 2u);
}

TEST_F(DatabaseModelTest, UnknownFieldsAndBufferTypesAreRefused) {
  Database* db = AllTypes();
  ASSERT_NE(db, nullptr);
  uint32_t value = 1;
  uint32_t size = 4;
  EXPECT_EQ(db->SetFieldValue("name", &value, 4, 0x60000000), kMITp);
  EXPECT_EQ(db->GetFieldValue("name", &value, &size, 0x60000000), kMITp);
  // An unknown field gets a different answer from each call: kMITp from SetFieldValue, kMUnF from
  // GetFieldValue and kMNtF from SetIntegerValue. Callers that test for one code must know which
  // call they made.
  EXPECT_EQ(db->SetFieldValue("nosuch", &value, 4, kBufferUnsigned), kMITp);
  EXPECT_EQ(db->GetFieldValue("nosuch", &value, &size, kBufferUnsigned), kMUnF);
  EXPECT_EQ(db->SetIntegerValue("nosuch", 1), kMNtF);
  // The typed setter leaves the field name as the error text, both for an unknown field and for a
  // field of the wrong type.
  EXPECT_EQ(db->GetErrorText(), "nosuch");
  EXPECT_EQ(db->SetIntegerValue("name", 1), kMITp);
  EXPECT_EQ(db->GetErrorText(), "name");
  EXPECT_EQ(db->SetFieldValue("name", nullptr, 0, kBufferTerminatedText), kMIPt);
}

TEST_F(DatabaseModelTest, LockTypes) {
  Database* db = AllTypes();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->SetLockStatus(5), kMInv);
  EXPECT_EQ(db->GetErrorText(), "Invalid lock type");
  EXPECT_EQ(db->SetLockStatus(kLockTakeWrite), kSuccess);
  // Taking the write lock again while it is held succeeds, and the single release further down is
  // accepted after both.
  EXPECT_EQ(db->SetLockStatus(kLockTakeWrite), kSuccess);
  ASSERT_EQ(SetText(db, "name", "locked"), kSuccess);
  EXPECT_EQ(db->AddNewRecord(), kSuccess);
  EXPECT_EQ(db->SetLockStatus(kLockFreeWrite), kSuccess);
  // A reset is accepted even though the lock has already been freed.
  EXPECT_EQ(db->SetLockStatus(kLockReset1), kSuccess);
  EXPECT_EQ(db->GetRecordCount(), 1u);
}

TEST_F(DatabaseModelTest, RecordManagerFailuresAreDescribedAndLogged) {
  // The unique flag puts the field under an index that ignores case, so "a1" collides with the
  // stored "A1".
  Database* db = MakeDatabase("dup", {{"code", MakeDescriptor(kTypeText, 10, kFieldUnique)}});
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(SetText(db, "code", "A1"), kSuccess);
  ASSERT_EQ(db->AddNewRecord(), kSuccess);
  ASSERT_EQ(SetText(db, "code", "a1"), kSuccess);
  EXPECT_EQ(db->AddNewRecord(), kMUnq);
  // The error text joins the description of the failure with the name of the function that hit it.
  EXPECT_EQ(db->GetErrorText(), "Key value already exists in index.  Function:  AddNewRecord");
  // The log line carries the same text with a "DB: " prefix and the file path. The search is for a
  // part of the log, so whatever follows the database name in the path is left open.
  const std::string expected = "DB: Key value already exists in index.  Function:  AddNewRecord  File:  " +
                               root_ + "/Data/dup";
  EXPECT_NE(LogText().find(expected), std::string::npos) << LogText();
}

}  // namespace
}  // namespace zuv::testing
