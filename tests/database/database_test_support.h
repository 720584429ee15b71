// Shared pieces of the database tests: a scratch folder with a data folder
// and a Localization folder, an owner that counts yields and keeps display
// lines, an event log whose lines can be read back, and a started manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_manager.h"
#include "database/database_owner.h"
#include "database/recordmanager/record_manager.h"
#include "logging/log_file.h"

namespace zuv::testing {

// Gives each database test its own scratch folder, event log and started manager, and an owner
// that records what the manager asks of it. SetUpTestSuite starts the record manager once for a
// suite; SetUp then builds folders, log and manager in that order, and TearDown undoes them in
// reverse. The helpers work on an open database: SetText fills the record buffer, while Text and
// CurrentID read it.
class TestOwner : public DatabaseOwner {
 public:
  void Yield() override { ++yields; }
  void DisplayMessage(const ZUVString& text, uint32_t flags) override {
    // Texts and flags are added in step, so one index fits both.
    messages.push_back(text.ToStdString());
    messageFlags.push_back(flags);
  }
  ZUVString GetLocalizationFolderPath() override { return ZUVString(localizationFolder.c_str()); }

  uint64_t yields = 0;
  std::vector<std::string> messages;
  std::vector<uint32_t> messageFlags;
  std::string localizationFolder;
};

class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rm::StartThreadManager(0, 0, 0);
    rm::SetMapSizes(uint64_t(16) << 20, uint64_t(4) << 20);
  }

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-db-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/Data");
    std::filesystem::create_directories(root_ + "/Logs");
    std::filesystem::create_directories(root_ + "/Localization");
    owner_.localizationFolder = root_ + "/Localization/";
    log_ = std::make_unique<LogFile>(kEventLogName, ZUVString((root_ + "/Logs").c_str()), kRotationNone, 0xFF);
    manager_ = std::make_unique<DatabaseManager>(&owner_, log_.get());
    ASSERT_EQ(manager_->StartDatabaseSystem(DataFolder()), kSuccess);
  }

  void TearDown() override {
    // The manager was given plain pointers to the owner and the log, so it goes before the log,
    // and the log goes before its folder is removed.
    manager_.reset();
    log_.reset();
    // With an error code remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  ZUVString DataFolder() const { return ZUVString((root_ + "/Data/").c_str()); }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // Every line the event log wrote so far.
  std::string LogText() {
    // Pushes buffered lines to the file, which is read back through a separate stream.
    log_->Flush();
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/Logs")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      all += buffer.str();
    }
    return all;
  }

  // A new, open internal database with the given fields (name, descriptor).
  Database* MakeDatabase(const char* name, const std::vector<std::pair<const char*, FieldDescriptor>>& fields) {
    Database* db = nullptr;
    // Opened exclusively: a test that needs a second opener closes the database and opens it
    // shared.
    EXPECT_EQ(manager_->OpenDatabaseByName(name, &db, kOpenModeExclusive, true), kSuccess);
    if (db == nullptr) return nullptr;
    for (const auto& [fieldName, descriptor] : fields) {
      EXPECT_EQ(db->AddField(fieldName, descriptor), kSuccess) << fieldName << " " << db->GetErrorText();
    }
    return db;
  }

  static ZUVString Text(Database* db, const char* field) {
    char buffer[70000];
    // Goes in as the buffer's capacity and comes back as the text's length.
    uint32_t size = sizeof buffer;
    if (db->GetFieldValue(field, buffer, &size, kBufferTerminatedText) != kSuccess) return "<error>";
    return ZUVString(buffer, size);
  }
  static ResultCode SetText(Database* db, const char* field, const std::string& value) {
    return db->SetFieldValue(field, value.data(), uint32_t(value.size()), kBufferCountedText);
  }
  static uint32_t CurrentID(Database* db) {
    uint32_t id = 0;
    db->GetFieldValue(kUniqueIDFieldName, &id, nullptr, kBufferUnsigned);
    return id;
  }

  std::string root_;
  TestOwner owner_;
  std::unique_ptr<LogFile> log_;
  std::unique_ptr<DatabaseManager> manager_;
};

}  // namespace zuv::testing
