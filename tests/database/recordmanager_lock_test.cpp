/*
 * Checks what threads see of each other's changes and locks, and how the files grow. A change
 * outside a lock commits by itself, while changes between kLockWrite and the release commit
 * together and stay hidden from other threads until then. Most tests hold a lock in the main
 * thread and look at the same table through OnOtherThread. The map tests use a tiny map to show
 * when a large record can still enlarge it.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/database/recordmanager_test_support.h"

namespace zuv::rm::testing {
namespace {

using Clock = std::chrono::steady_clock;

class RecordManagerLockTest : public OpenTableTest {
 protected:
  static uint32_t Records(int16_t file) {
    // An impossible start value keeps a failed call from passing as an empty table.
    uint32_t count = 99;
    EXPECT_EQ(kOk, EntryCount(int16_t(file + 1), &count));
    return count;
  }
};

TEST_F(RecordManagerLockTest, AnotherThreadWaitsThenAnswersLocked) {
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  // Locks by the same file number do not add up: the single kLockFree further down releases both.
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));  // again: no effect
  std::vector<uint8_t> record = MakeRecord({1, 1, "held", ""});
  ASSERT_EQ(kOk, AddRecord(file_, record.data(), uint32_t(record.size())));
  EXPECT_EQ(1u, Records(file_));  // the holder sees its change
  OnOtherThread([&](int16_t file) {
    std::vector<uint8_t> mine = MakeRecord({2, 2, "other", ""});
    auto start = Clock::now();
    EXPECT_EQ(kLockNotObtained, AddRecord(file, mine.data(), uint32_t(mine.size())));
    auto waited = Clock::now() - start;
    // The lower bound shows that the call really waited for the lock, the upper one that it gave
    // up on its own while the lock was still held.
    EXPECT_GE(waited, std::chrono::milliseconds(kLockWaitMilliseconds / 2));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(kLockNotObtained, GetErrorBlock().last_error);
    EXPECT_EQ(kLockNotObtained, Lock(file, kLockWrite));
    EXPECT_EQ(0u, Records(file));  // readers see only committed changes
  });
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  OnOtherThread([&](int16_t file) {
    EXPECT_EQ(1u, Records(file));
    std::vector<uint8_t> mine = MakeRecord({2, 2, "other", ""});
    EXPECT_EQ(kOk, AddRecord(file, mine.data(), uint32_t(mine.size())));
  });
  EXPECT_EQ(2u, Records(file_));
}

TEST_F(RecordManagerLockTest, AWriterWaitingForAShortLockSucceeds) {
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  std::atomic<bool> started{false};
  // Starts at -1 so that a thread which never stored a result cannot look like kOk.
  std::atomic<Status> result{-1};
  std::thread other([&] {
    ThreadSession session;
    int16_t file = OpenFile(path_, kOpenShared);
    std::vector<uint8_t> mine = MakeRecord({2, 2, "waiter", ""});
    started = true;
    Status s;
    // The retry discipline of the callers: a few attempts, each one waiting.
    for (int attempt = 0; attempt < 64; ++attempt) {
      s = AddRecord(file, mine.data(), uint32_t(mine.size()));
      if (s != kLockNotObtained) break;
    }
    result = s;
  });
  while (!started) std::this_thread::yield();
  // Twice the lock wait gives the first attempt time to run out, so success normally has to come
  // from a repeated call.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockWaitMilliseconds * 2));
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  other.join();
  EXPECT_EQ(kOk, result.load());
  EXPECT_EQ(1u, Records(file_));
}

TEST_F(RecordManagerLockTest, ClosingTheLastHolderCommits) {
  int16_t second = OpenFile(path_, kOpenShared);
  ASSERT_GT(second, 0);
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  // Both file numbers belong to this thread and name the same file, so the second lock joins the
  // first instead of waiting for it.
  ASSERT_EQ(kOk, Lock(second, kLockWrite));
  std::vector<uint8_t> record = MakeRecord({1, 1, "a", ""});
  ASSERT_EQ(kOk, AddRecord(second, record.data(), uint32_t(record.size())));
  ASSERT_EQ(kOk, Lock(second, kLockFree));  // file_ still holds the lock
  OnOtherThread([&](int16_t file) { EXPECT_EQ(0u, Records(file)); });
  // No kLockFree is called for file_; closing the last holder has to commit the record.
  ASSERT_EQ(kOk, CloseFile(file_));
  OnOtherThread([&](int16_t file) { EXPECT_EQ(1u, Records(file)); });
  file_ = second;
}

TEST_F(RecordManagerLockTest, ARecordAndItsSeparateKeysCommitTogether) {
  IndexFileOptions options;
  options.data_file = file_;
  int16_t notes = int16_t(file_ + 1 + kMaxIndexesPerFile);
  ASSERT_EQ(kOk, CreateIndexFile(notes, scratch_.Path("notes"), 16, options));
  ASSERT_EQ(kOk, CloseFile(notes));  // created exclusively; share it
  ASSERT_EQ(kOk, OpenIndexFile(notes, scratch_.Path("notes"), kOpenShared));
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  std::vector<uint8_t> record = MakeRecord({1, 1, "with keys", ""});
  ASSERT_EQ(kOk, AddRecord(file_, record.data(), uint32_t(record.size())));
  std::string key(16, 'n');
  // AddRecord made the new record current, so CurrentPosition gives the position the key must
  // point to. The lock on the data file covers this index through options.data_file.
  ASSERT_EQ(kOk, AddKey(notes, key.data(), CurrentPosition(file_)));
  // Not visible to others until the lock is freed; then both are.
  OnOtherThread([&](int16_t file) {
    EXPECT_EQ(0u, Records(file));
    ASSERT_EQ(kOk, OpenIndexFile(int16_t(file + 1 + kMaxIndexesPerFile),
                                 scratch_.Path("notes.zuvdx"), kOpenShared));
    uint32_t count = 9;
    ASSERT_EQ(kOk, EntryCount(int16_t(file + 1 + kMaxIndexesPerFile), &count));
    EXPECT_EQ(0u, count);
  });
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(notes, &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(1u, Records(file_));
}

// A thread's reads keep their read transaction between calls: a commit of
// another thread must still show in the next read, for records, counts and
// the keys a walk has read ahead.
TEST_F(RecordManagerLockTest, ReadsAfterAnotherThreadsCommitSeeIt) {
  std::vector<uint8_t> a = MakeRecord({1, 1, "a", ""});
  std::vector<uint8_t> c = MakeRecord({3, 3, "c", ""});
  ASSERT_EQ(kOk, AddRecord(file_, a.data(), uint32_t(a.size())));
  const uint32_t first = CurrentPosition(file_);
  ASSERT_EQ(kOk, AddRecord(file_, c.data(), uint32_t(c.size())));
  ASSERT_EQ(kOk, SetCurrentRecord(file_, first));
  EXPECT_EQ('a', char(Current(file_)[18]));
  // Indexes are numbered from file_ + 1, so + 4 is the fourth one, on the text.
  const int16_t text = int16_t(file_ + 4);
  std::string key(kTextLength, '\0');
  uint32_t position = 0;
  // Sets the key position on "A", the key that the other thread's rewrite removes.
  ASSERT_EQ(kOk, FirstKey(text, key.data(), &position));
  EXPECT_EQ(first, position);
  OnOtherThread([&](int16_t file) {
    std::vector<uint8_t> b = MakeRecord({2, 2, "b", ""});
    ASSERT_EQ(kOk, AddRecord(file, b.data(), uint32_t(b.size())));
    ASSERT_EQ(kOk, Lock(file, kLockWrite));
    std::vector<uint8_t> changed = MakeRecord({1, 1, "A2", ""});
    ASSERT_EQ(kOk, SetCurrentRecord(file, first));
    ASSERT_EQ(kOk, RewriteRecord(file, changed.data(), uint32_t(changed.size())));
    ASSERT_EQ(kOk, Lock(file, kLockFree));
  });
  std::vector<uint8_t> now = Current(file_);
  // The two text bytes compared below lie at offsets 18 and 19.
  ASSERT_GT(now.size(), 19u);
  EXPECT_EQ("A2", std::string(reinterpret_cast<const char*>(now.data()) + 18, 2));
  EXPECT_EQ(3u, Records(file_));
  // After "a" come the moved "A2" and the new "b", not the "c" read ahead.
  ASSERT_EQ(kOk, NextKey(text, key.data(), &position));
  // The key "A" no longer exists, so the walk goes on from its place in the order: "A2" is the
  // next greater key, then "B".
  EXPECT_EQ("A2", key.substr(0, 2));
  ASSERT_EQ(kOk, NextKey(text, key.data(), &position));
  EXPECT_EQ('B', key[0]);
}

class RecordManagerMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    // Has to come before CreateFiles, so that the files start with the small map.
    SetMapSizes(1 << 20, 0);  // a 1 MiB map without headroom
    definition_ = TableDefinition(scratch_.Path("data"));
    ASSERT_EQ(kOk, CreateFiles(&definition_));
    file_ = definition_.file_number;
  }
  // Puts larger sizes back so that tests running later do not inherit the tiny map.
  void TearDown() override { SetMapSizes(uint64_t(4) << 30, uint64_t(1) << 30); }

  Status AddBig(size_t bytes, char fill) {
    // The fill letter also becomes the text, which is a unique key, so records that are to coexist
    // need different letters.
    std::vector<uint8_t> r = MakeRecord({int32_t(bytes), 0, std::string(1, fill), std::string(bytes, fill)});
    return AddRecord(file_, r.data(), uint32_t(r.size()));
  }

  ThreadSession session_;
  Scratch scratch_;
  FileDefinition definition_;
  int16_t file_ = -1;
};

TEST_F(RecordManagerMapTest, RecordsLargerThanTheMapGrowIt) {
  // 3 << 20 is 3 MiB, three times the map, so this one add cannot succeed without growth.
  ASSERT_EQ(kOk, AddBig(3 << 20, 'a'));
  uint32_t first = CurrentPosition(file_);
  ASSERT_EQ(kOk, AddBig(7 << 20, 'b'));
  // The first change of a lock span may grow the map as well.
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  ASSERT_EQ(kOk, AddBig(20 << 20, 'c'));
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  ASSERT_EQ(kOk, CloseFile(file_));
  file_ = OpenFile(scratch_.Path("data.zuvdb"), kOpenShared);
  ASSERT_GT(file_, 0);
  ASSERT_EQ(kOk, SetCurrentRecord(file_, first));
  std::vector<uint8_t> record = Current(file_);
  // Reading the record back in full after the reopen shows that growing the map lost none of it.
  ASSERT_EQ(kFixedLength + (3u << 20), record.size());
  EXPECT_EQ('a', record.back());
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(int16_t(file_ + 1), &count));
  EXPECT_EQ(3u, count);
}

TEST_F(RecordManagerMapTest, ALaterChangeOfASpanThatOutgrowsTheMapIsRefusedAlone) {
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  ASSERT_EQ(kOk, AddBig(100, 'a'));
  // The span already has an uncommitted change, so the map cannot grow now and 64 MiB do not fit.
  // The refusal leaves the earlier record of the span intact, as the count of 1 shows.
  EXPECT_EQ(kDiskFull, AddBig(64 << 20, 'b'));
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(int16_t(file_ + 1), &count));
  EXPECT_EQ(1u, count);
  // Outside a span the same record fits: the map grows.
  EXPECT_EQ(kOk, AddBig(64 << 20, 'b'));
}

}  // namespace
}  // namespace zuv::rm::testing
