// Shared pieces of the record manager tests: a scratch folder, a thread that
// is attached and initialised, and a small table with a serial primary index
// and indexes of every segment mode.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/recordmanager/record_manager.h"

namespace zuv::rm::testing {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-rm-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The calling thread attached and initialised for one scope.
class ThreadSession {
 public:
  ThreadSession() {
    StartThreadManager(0, 0, 0);
    ok_ = AttachThread() == kOk && Initialise(3, 25, 32) == kOk;
  }
  ~ThreadSession() {
    CloseEverything();
    DetachThread();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Record layout of the test table (little-endian numbers):
//   0-1 flag, 2-5 serial id, 6-9 int32, 10-17 double, 18-29 text (12 bytes,
//   zero filled), then a free tail of any length.
constexpr uint32_t kFixedLength = 30;
constexpr uint16_t kTextLength = 12;

struct Row {
  int32_t number = 0;
  double real = 0;
  std::string text;
  std::string tail;
};

inline std::vector<uint8_t> MakeRecord(const Row& row) {
  std::vector<uint8_t> record(kFixedLength + row.tail.size(), 0);
  std::memcpy(record.data() + 6, &row.number, 4);
  std::memcpy(record.data() + 10, &row.real, 8);
  std::memcpy(record.data() + 18, row.text.data(), std::min<size_t>(row.text.size(), kTextLength));
  std::memcpy(record.data() + kFixedLength, row.tail.data(), row.tail.size());
  return record;
}

inline uint32_t SerialOf(const std::vector<uint8_t>& record) {
  uint32_t serial;
  std::memcpy(&serial, record.data() + 2, 4);
  return serial;
}

// Indexes: 0 serial (unique), 1 int32 (duplicates), 2 double (duplicates),
// 3 text (unique), 4 unsigned view of the int32 bytes (duplicates).
inline FileDefinition TableDefinition(const std::string& data_path) {
  FileDefinition d;
  d.data_file_name = data_path;
  d.record_length = kFixedLength;
  d.file_mode = 0xB4;
  d.growth_step = 4096;
  auto add = [&](const char* file, const char* name, uint16_t key_length, uint8_t key_type,
                 uint8_t dups, IndexSegment segment) {
    IndexDefinition x;
    x.file_name = file;
    x.index_name = name;
    x.key_length = key_length;
    x.key_type = key_type;
    x.duplicates = dups;
    x.segments = {segment};
    d.indexes.push_back(x);
  };
  add("ZUVPrimaryKey", "ZUVIDFIELD", 4, kKeyFixed, 0, {2, 4, kSegmentSerial});
  add("+number.zuvdx", "number", 8, kKeyFixed, 1, {6, 4, kSegmentSigned});
  add("+real.zuvdx", "real", 12, kKeyFixed, 1, {10, 8, kSegmentDouble});
  add("+text.zuvdx", "text", kTextLength, kKeyPadded, 0, {18, kTextLength, kSegmentText});
  add("+unsigned.zuvdx", "unsigned", 8, kKeyFixed, 1, {6, 4, kSegmentUnsigned});
  return d;
}

// Reads the current record of file.
inline std::vector<uint8_t> Current(int16_t file) {
  uint32_t length = 0;
  if (CurrentRecordLength(file, &length) != kOk) return {};
  std::vector<uint8_t> record(length);
  if (ReadCurrentRecord(file, record.data(), length, &length) != kOk) return {};
  return record;
}

// Every key of an index in order, with its position.
inline std::vector<std::pair<std::string, uint32_t>> Walk(int16_t index, uint16_t key_length) {
  std::vector<std::pair<std::string, uint32_t>> keys;
  std::string key(key_length, '\0');
  uint32_t position = 0;
  for (Status s = FirstKey(index, key.data(), &position); s == kOk;
       s = NextKey(index, key.data(), &position)) {
    keys.emplace_back(key, position);
  }
  return keys;
}

// A fixture with the small table created and opened shared as file_ on an
// attached thread.
class OpenTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    FileDefinition d = TableDefinition(scratch_.Path("data"));
    ASSERT_EQ(kOk, CreateFiles(&d));
    ASSERT_EQ(kOk, CloseFiles(d));
    path_ = scratch_.Path("data.zuvdb");
    file_ = OpenFile(path_, kOpenShared);
    ASSERT_GT(file_, 0);
  }

  // Runs body on another attached thread with its own shared open of the file.
  template <typename Body>
  void OnOtherThread(Body body) {
    std::thread other([&] {
      ThreadSession session;
      ASSERT_TRUE(session.ok());
      int16_t file = OpenFile(path_, kOpenShared);
      ASSERT_GT(file, 0);
      body(file);
      EXPECT_EQ(kOk, CloseFile(file));
    });
    other.join();
  }

  ThreadSession session_;
  Scratch scratch_;
  std::string path_;
  int16_t file_ = -1;
};

}  // namespace zuv::rm::testing
