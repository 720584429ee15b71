// Walks and record reads that keep what one committed state showed them (the
// keys read ahead, the record just made current) must still see every change
// committed between two calls: by the walking open, by another open of the
// same data file on another thread, and inside a held write lock.
#include <thread>

#include "tests/database/recordmanager_test_support.h"

namespace zuv::rm::testing {
namespace {

constexpr int16_t kTextIndex = 4;  // file + 1 + 3: the unique text index

class RecordManagerWalkTest : public OpenTableTest {
 protected:
  static uint32_t Add(int16_t file, const std::string& text) {
    std::vector<uint8_t> record = MakeRecord({int32_t(text[0]), 0, text, ""});
    EXPECT_EQ(kOk, AddRecord(file, record.data(), uint32_t(record.size())));
    return CurrentPosition(file);
  }

  // The first letter of the next / previous key of the text index.
  char Step(bool forward) {
    std::string key(kTextLength, '\0');
    uint32_t position = 0;
    Status s = forward ? NextKey(int16_t(file_ + kTextIndex), key.data(), &position)
                       : PreviousKey(int16_t(file_ + kTextIndex), key.data(), &position);
    if (s == kNoSuchKey) return '-';
    EXPECT_EQ(kOk, s);
    return key[0];
  }

  std::string Steps(bool forward, int count) {
    std::string letters;
    for (int i = 0; i < count; ++i) letters += Step(forward);
    return letters;
  }
};

TEST_F(RecordManagerWalkTest, AWalkSeesKeysChangedBetweenItsSteps) {
  std::vector<uint32_t> positions;
  for (const char* text : {"b", "d", "f", "h", "j", "l", "n", "p", "r", "t"}) {
    positions.push_back(Add(file_, text));
  }
  EXPECT_EQ("BDF", Steps(true, 3));
  // Through the walking open: a key added just ahead, one ahead deleted.
  Add(file_, "g");
  ASSERT_EQ(kOk, SetCurrentRecord(file_, positions[3]));  // "h"
  ASSERT_EQ(kOk, DeleteRecord(file_));
  EXPECT_EQ("GJ", Steps(true, 2));
  // Through another open on another thread.
  OnOtherThread([&](int16_t file) {
    Add(file, "k");
    ASSERT_EQ(kOk, SetCurrentRecord(file, positions[5]));  // "l"
    ASSERT_EQ(kOk, DeleteRecord(file));
  });
  EXPECT_EQ("KNPRT-", Steps(true, 6));
  // At the end, a key added after the last one is found by the next step.
  OnOtherThread([&](int16_t file) { Add(file, "v"); });
  EXPECT_EQ("V-", Steps(true, 2));
  // Backward the same way.
  EXPECT_EQ("TRP", Steps(false, 3));
  OnOtherThread([&](int16_t file) {
    Add(file, "o");
    ASSERT_EQ(kOk, SetCurrentRecord(file, positions[6]));  // "n"
    ASSERT_EQ(kOk, DeleteRecord(file));
  });
  EXPECT_EQ("OKJGFDB-", Steps(false, 8));
}

TEST_F(RecordManagerWalkTest, AWalkInsideAHeldLockSeesItsOwnChanges) {
  for (const char* text : {"b", "d", "f", "h"}) Add(file_, text);
  EXPECT_EQ("BD", Steps(true, 2));
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  Add(file_, "e");
  EXPECT_EQ("E", Steps(true, 1));
  Add(file_, "g");
  EXPECT_EQ("FG", Steps(true, 2));
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  Add(file_, "i");
  EXPECT_EQ("HI-", Steps(true, 3));
}

TEST_F(RecordManagerWalkTest, ARecordReadAfterItIsMadeCurrentIsTheCommittedOne) {
  uint32_t position = Add(file_, "first");
  auto stored = [&](const std::string& tail) {
    std::vector<uint8_t> record = MakeRecord({'f', 0, "first", tail});
    const uint32_t serial = 1;  // the first record's
    std::memcpy(record.data() + 2, &serial, 4);
    return record;
  };
  ASSERT_EQ(kOk, SetCurrentRecord(file_, position));
  EXPECT_EQ(stored(""), Current(file_));
  // Rewritten by another open between making it current and reading it.
  OnOtherThread([&](int16_t file) {
    ASSERT_EQ(kOk, SetCurrentRecord(file, position));
    std::vector<uint8_t> record = MakeRecord({'f', 0, "first", "and a longer tail"});
    ASSERT_EQ(kOk, RewriteRecord(file, record.data(), uint32_t(record.size())));
  });
  EXPECT_EQ(stored("and a longer tail"), Current(file_));
  // Made current again and then deleted by another open: nothing to read.
  ASSERT_EQ(kOk, SetCurrentRecord(file_, position));
  OnOtherThread([&](int16_t file) {
    ASSERT_EQ(kOk, SetCurrentRecord(file, position));
    ASSERT_EQ(kOk, DeleteRecord(file));
  });
  std::vector<uint8_t> buffer(100);
  uint32_t length = 0;
  EXPECT_EQ(kNoCurrentRecord, ReadCurrentRecord(file_, buffer.data(), 100, &length));
  EXPECT_EQ(kNoCurrentRecord, SetCurrentRecord(file_, position));
}

// A step that brings the record with it walks like NextKey / PreviousKey and
// reads what ReadRecordAt would, also after a change between two steps.
TEST_F(RecordManagerWalkTest, AStepWithItsRecordWalksAndReadsLikeTheSeparateCalls) {
  const uint32_t b = Add(file_, "b");
  const uint32_t d = Add(file_, "d");
  const int16_t index = int16_t(file_ + kTextIndex);
  std::string key(kTextLength, '\0');
  std::vector<uint8_t> buffer(256);
  uint32_t position = 0, length = 0;
  ASSERT_EQ(kOk, StepKeyAndRecord(index, true, key.data(), &position, buffer.data(),
                                  uint32_t(buffer.size()), &length));
  EXPECT_EQ('B', key[0]);
  EXPECT_EQ(b, position);
  EXPECT_EQ(b, CurrentPosition(file_));
  buffer.resize(length);
  EXPECT_EQ(Current(file_), buffer);
  OnOtherThread([&](int16_t file) { Add(file, "c"); });
  buffer.assign(256, 0);
  ASSERT_EQ(kOk, StepKeyAndRecord(index, true, key.data(), &position, buffer.data(),
                                  uint32_t(buffer.size()), &length));
  EXPECT_EQ('C', key[0]);
  buffer.resize(length);
  EXPECT_EQ(Current(file_), buffer);
  EXPECT_EQ('c', char(buffer[18]));
  // Too small a buffer: the key moves, the record is current, its length told.
  ASSERT_EQ(kBufferTooSmall, StepKeyAndRecord(index, true, key.data(), &position, buffer.data(), 4,
                                              &length));
  EXPECT_EQ('D', key[0]);
  EXPECT_EQ(d, CurrentPosition(file_));
  EXPECT_EQ(Current(file_).size(), length);
  EXPECT_EQ(kNoSuchKey, StepKeyAndRecord(index, true, key.data(), &position, buffer.data(),
                                         uint32_t(buffer.size()), &length));
  buffer.assign(256, 0);
  ASSERT_EQ(kOk, StepKeyAndRecord(index, false, key.data(), &position, buffer.data(),
                                  uint32_t(buffer.size()), &length));
  EXPECT_EQ('C', key[0]);
  // Separate index files keep no records of their own.
  IndexFileOptions options;
  options.data_file = file_;
  const int16_t notes = int16_t(file_ + 1 + kMaxIndexesPerFile);
  ASSERT_EQ(kOk, CreateIndexFile(notes, scratch_.Path("notes"), 8, options));
  EXPECT_EQ(kInvalidArgument, StepKeyAndRecord(notes, true, key.data(), &position, buffer.data(),
                                               uint32_t(buffer.size()), &length));
}

}  // namespace
}  // namespace zuv::rm::testing
