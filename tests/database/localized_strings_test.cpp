// The localized strings database: opened on demand by ID, created with its
// four fields on a fresh installation, looked up by search.
#include "database/database_names.h"
#include "database/localized_strings.h"
#include "database_test_support.h"

namespace zuv::testing {
namespace {

using LocalizedStringsTest = DatabaseTest;

// Checks that asking a manager for a database by ID brings the localized strings database into
// being in the owner's localization folder, and that its texts are then found by search.
// FindDatabaseByID is the entry point in every test: the first call on a manager opens or creates
// the database, and later calls give it back or repeat the failure. Rows are written and read
// through the record buffer like those of other databases.
TEST_F(LocalizedStringsTest, FirstLookupByIDCreatesTheDatabase) {
  EXPECT_EQ(LocalizedStringsID(), DatabaseIDOf("zuv localized strings"));
  Database* db = manager_->FindDatabaseByID(LocalizedStringsID());
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/Localization/ZUV Localized Strings.zuvdb"));
  ASSERT_EQ(db->GetFieldCount(), 4u);
  const char* names[] = {"DeveloperID", "Language", "StringID", "String"};
  const FieldDescriptor descriptors[] = {0x06030000, 0x06030000, 0x02060032, 0x00070000};
  for (uint32_t i = 0; i < 4; ++i) {
    ZUVString name;
    FieldDescriptor descriptor = 0;
    db->GetFieldInfo(i, &name, &descriptor);
    EXPECT_EQ(name, names[i]);
    // The layout keeps no unique bit for these: indexed with duplicates.
    EXPECT_EQ(descriptor & ~kFieldUnique, descriptors[i] & ~kFieldUnique) << names[i];
  }
  EXPECT_EQ(manager_->GetDatabaseCount(), 0u);  // not one of the data folder's databases
}

// The ID asked for matches nothing, yet the lookup still opens the strings database, as the data
// file on disk shows.
TEST_F(LocalizedStringsTest, UnknownIDStillOpensItAndFindsNothing) {
  EXPECT_EQ(manager_->FindDatabaseByID(12345), nullptr);
  EXPECT_TRUE(std::filesystem::exists(root_ + "/Localization/ZUV Localized Strings.zuvdb/data.zuvdb"));
  EXPECT_NE(manager_->FindDatabaseByID(LocalizedStringsID()), nullptr);
}

TEST_F(LocalizedStringsTest, ModulesLookTextsUpBySearch) {
  Database* opened = nullptr;
  ASSERT_EQ(manager_->OpenDatabaseByName("other", &opened, kOpenModeShared, true), kSuccess);
  Database* db = manager_->FindDatabaseByID(LocalizedStringsID());
  ASSERT_NE(db, nullptr);
  struct Row {
    uint32_t developer;
    uint32_t language;
    const char* id;
    const char* text;
  } rows[] = {
      {42, kLanguageEnglish, "greeting", "Hello"},
      {42, kLanguageFrench, "greeting", "Bonjour"},
      {42, kLanguageSpanish, "greeting", "Hola"},
      {43, kLanguageFrench, "greeting", "Salut"},
  };
  // The rows overlap on purpose: a search without the developer would find both Bonjour and Salut,
  // and one without the language all three texts of developer 42.
  for (const Row& row : rows) {
    db->ClearRecord();
    ASSERT_EQ(db->SetFieldValue("DeveloperID", &row.developer, 0, kBufferUnsigned), kSuccess);
    ASSERT_EQ(db->SetFieldValue("Language", &row.language, 0, kBufferUnsigned), kSuccess);
    ASSERT_EQ(db->SetFieldValue("StringID", row.id, 0, kBufferTerminatedText), kSuccess);
    ASSERT_EQ(db->SetFieldValue("String", row.text, 0, kBufferTerminatedText), kSuccess);
    ASSERT_EQ(db->AddNewRecord(), kSuccess) << db->GetErrorText();
  }
  // The language is compared as a decimal number: 33554432, or 0x02000000, is the value
  // kLanguageFrench was stored with.
  ASSERT_EQ(db->ExecuteSearch("DeveloperID = '42' AND Language = '33554432' AND StringID = 'greeting'"), kSuccess);
  ASSERT_EQ(db->GetResultCount(), 1u);
  ASSERT_EQ(db->MoveFirstRecord(), kSuccess);
  EXPECT_EQ(Text(db, "String"), "Bonjour");

  // Another manager (another request) sees the same texts.
  DatabaseManager other(&owner_, log_.get());
  ASSERT_EQ(other.StartDatabaseSystem(DataFolder()), kSuccess);
  Database* shared = other.FindDatabaseByID(LocalizedStringsID());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetRecordCount(), 4u);
}

TEST_F(LocalizedStringsTest, FolderThatCannotBeHadFindsNothingAndIsNotRetried) {
  owner_.localizationFolder = "";
  EXPECT_EQ(manager_->FindDatabaseByID(LocalizedStringsID()), nullptr);
  owner_.localizationFolder = root_ + "/Localization/";
  // The folder is usable now, but the manager keeps the outcome of its first attempt and still
  // finds nothing.
  EXPECT_EQ(manager_->FindDatabaseByID(LocalizedStringsID()), nullptr);
}

}  // namespace
}  // namespace zuv::testing
