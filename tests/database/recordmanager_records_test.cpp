/*
 * Tests single-threaded work with records and indexes, from creating files to deleting them. The
 * fixture creates a table with five indexes, whose numbers follow the data file's number, and the
 * tests change it through AddRecord, RewriteRecord and DeleteRecord and then look at it through
 * counts, lookups and walks. Two pieces of state run through the calls: the current record of a
 * data file and the key position of an index. The last tests cover the order in which a thread
 * attaches, initialises, closes and detaches.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "tests/database/recordmanager_test_support.h"

namespace zuv::rm::testing {
namespace {

class RecordManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    folder_ = scratch_.Path("people.zuvdb");
    std::filesystem::create_directory(folder_);
    definition_ = TableDefinition(folder_ + "/data");
    ASSERT_EQ(kOk, CreateFiles(&definition_));
    file_ = definition_.file_number;
    ASSERT_GT(file_, 0);
  }

  // Relies on AddRecord making the new record current, so the position returned is that of the row
  // just added.
  uint32_t Add(const Row& row) {
    std::vector<uint8_t> record = MakeRecord(row);
    EXPECT_EQ(kOk, AddRecord(file_, record.data(), uint32_t(record.size())));
    return CurrentPosition(file_);
  }
  // Counts from 0: by the keys the tests use, 1 is the signed number, 2 the double and 3 the
  // unique text.
  int16_t Index(int i) const { return int16_t(file_ + 1 + i); }

  ThreadSession session_;
  Scratch scratch_;
  std::string folder_;
  FileDefinition definition_;
  int16_t file_ = -1;
};

TEST_F(RecordManagerTest, CreateWritesNumbersAndTheNamedFiles) {
  for (size_t i = 0; i < definition_.indexes.size(); ++i) {
    EXPECT_EQ(file_ + 1 + int(i), definition_.indexes[i].index_number);
  }
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/data.zuvdb"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/ZUVPrimaryKey.zuvdx"));
  // Member indexes ("+" names) have no file of their own.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/+number.zuvdx"));
  // Read back from the open file, to show that the definition was stored and not just kept in
  // definition_.
  FileDefinition read;
  ASSERT_EQ(kOk, GetFileDefinition(file_, &read));
  EXPECT_EQ(file_, read.file_number);
  ASSERT_EQ(5u, read.indexes.size());
  EXPECT_EQ("text", read.indexes[3].index_name);
  EXPECT_EQ(kSegmentText, read.indexes[3].segments[0].mode);
  EXPECT_EQ(0xB4, read.file_mode);
  FileDefinition again = TableDefinition(folder_ + "/data");
  // Creating over an existing data file is refused; it is not emptied.
  EXPECT_EQ(kDataFileExists, CreateFiles(&again));
}

TEST_F(RecordManagerTest, LayoutIsStoredAndAnswered) {
  std::vector<LayoutEntry> layout;
  ASSERT_EQ(kOk, GetRecordLayout(file_, &layout));
  EXPECT_TRUE(layout.empty());
  std::vector<LayoutEntry> written = {{"ZUVDELFLAG", 0x29, 2}, {"ZUVIDFIELD", 0x3B, 4},
                                      {"price_2", 0xA0, 30}};
  ASSERT_EQ(kOk, PutRecordLayout(file_, written));
  // Closing and reopening shows that the layout lives in the file and not in the state of the open
  // file.
  ASSERT_EQ(kOk, CloseFile(file_));
  file_ = OpenFile(folder_ + "/data.zuvdb", kOpenShared | kOpenPermanent);
  ASSERT_GT(file_, 0);
  ASSERT_EQ(kOk, GetRecordLayout(file_, &layout));
  ASSERT_EQ(3u, layout.size());
  EXPECT_EQ("price_2", layout[2].name);
  EXPECT_EQ(0xA0, layout[2].type);
  EXPECT_EQ(30u, layout[2].length);
}

TEST_F(RecordManagerTest, AddReadRewriteDeleteWithSerialsAndPositions) {
  uint32_t first = Add({5, 1.5, "alpha", "tail bytes"});
  uint32_t second = Add({7, 2.5, "beta", ""});
  EXPECT_EQ(1u, first);
  EXPECT_EQ(2u, second);
  std::vector<uint8_t> record = Current(file_);
  EXPECT_EQ(2u, SerialOf(record));  // the serial counter filled the record
  ASSERT_EQ(kOk, SetCurrentRecord(file_, first));
  record = Current(file_);
  ASSERT_EQ(kFixedLength + 10, record.size());
  EXPECT_EQ(1u, SerialOf(record));
  // The bytes after kFixedLength are the variable tail, and their number follows from the record's
  // length.
  EXPECT_EQ("tail bytes", std::string(record.begin() + kFixedLength, record.end()));

  // Rewrite with another length and text; the serial stays even if the
  // buffer carries another one.
  std::vector<uint8_t> changed = MakeRecord({6, 1.5, "gamma", "a much longer tail than before"});
  // Byte 2 is the lowest byte of the serial number, so the buffer now claims serial 99.
  changed[2] = 99;
  ASSERT_EQ(kOk, RewriteRecord(file_, changed.data(), uint32_t(changed.size())));
  // RewriteRecord puts the true serial into the caller's buffer, which is why the buffer can be
  // compared as a whole with the stored record.
  EXPECT_EQ(1u, SerialOf(changed));  // written back
  record = Current(file_);
  EXPECT_EQ(changed, record);
  std::string key(kTextLength, '\0');
  uint32_t position = 0;
  std::string gamma = "gamma";
  // The zero bytes stand for an unfilled field; TransformKey turns them into spaces and folds the
  // case.
  gamma.resize(kTextLength, '\0');
  ASSERT_EQ(kOk, TransformKey(Index(3), gamma.data()));
  EXPECT_EQ("GAMMA       ", gamma);
  EXPECT_EQ(kOk, FindRecord(Index(3), gamma.data(), &position));
  EXPECT_EQ(first, position);
  // Already in key form, upper case and padded to 12 characters, so it needs no TransformKey.
  std::string alpha = "ALPHA       ";
  // The rewrite must have removed the old text key, and a miss sets the position to 0.
  EXPECT_EQ(kNoSuchKey, FindRecord(Index(3), alpha.data(), &position));
  EXPECT_EQ(0u, position);

  // Delete; positions are never given again.
  ASSERT_EQ(kOk, SetCurrentRecord(file_, second));
  ASSERT_EQ(kOk, DeleteRecord(file_));
  // Deleting leaves no current record, and 0 stands for none.
  EXPECT_EQ(0u, CurrentPosition(file_));
  EXPECT_EQ(kNoCurrentRecord, SetCurrentRecord(file_, second));
  EXPECT_EQ(kNoCurrentRecord, DeleteRecord(file_));
  uint32_t third = Add({8, 0, "delta", ""});
  // Position 2 was the highest and is now free, yet the next record gets 3.
  EXPECT_EQ(3u, third);
  EXPECT_EQ(3u, SerialOf(Current(file_)));
  ASSERT_EQ(kOk, CloseFile(file_));
  file_ = OpenFile(folder_ + "/data.zuvdb", kOpenShared);
  ASSERT_GT(file_, 0);
  // The position counter survives a close, so the file continues with 4.
  EXPECT_EQ(4u, Add({9, 0, "epsilon", ""}));
  for (int i = 0; i < 5; ++i) {
    uint32_t count = 0;
    ASSERT_EQ(kOk, EntryCount(Index(i), &count));
    // Four records were added and one deleted.
    EXPECT_EQ(3u, count) << "index " << i;
  }
}

TEST_F(RecordManagerTest, RecordRulesAndReadErrors) {
  std::vector<uint8_t> shorter(kFixedLength - 1, 0);
  EXPECT_EQ(kRecordTooShort, AddRecord(file_, shorter.data(), uint32_t(shorter.size())));
  EXPECT_EQ(kRecordTooShort, GetErrorBlock().last_error);
  // The refused add made nothing current, so there is no record to read.
  EXPECT_EQ(kNoCurrentRecord, ReadCurrentRecord(file_, shorter.data(), 1, nullptr));
  Add({1, 1, "one", "0123456789"});
  uint32_t length = 0;
  EXPECT_EQ(kBufferTooSmall, ReadCurrentRecord(file_, shorter.data(), 10, &length));
  // The needed length is reported although the read failed, so a caller can repeat it with a large
  // enough buffer.
  EXPECT_EQ(kFixedLength + 10, length);
  EXPECT_EQ(kFileNotOpen, AddRecord(int16_t(file_ + 64), shorter.data(), 30));
  // Number 0 is outside the valid range, which is a different answer from a valid number that is
  // not open.
  EXPECT_EQ(kNumberOutOfRange, CloseFile(0));
  EXPECT_EQ(kNumberOutOfRange, GetErrorBlock().last_error);
}

TEST_F(RecordManagerTest, UniqueKeysRefuseAndLeaveNothingBehind) {
  Add({1, 1, "same", ""});
  uint32_t other = Add({2, 2, "other", ""});
  std::vector<uint8_t> clash = MakeRecord({3, 3, "SAME", ""});  // case folded: equal
  EXPECT_EQ(kDuplicateKey, AddRecord(file_, clash.data(), uint32_t(clash.size())));
  ASSERT_EQ(kOk, SetCurrentRecord(file_, other));
  // The rewrite of "other" meets the text key that belongs to the first record, not its own.
  EXPECT_EQ(kDuplicateKey, RewriteRecord(file_, clash.data(), uint32_t(clash.size())));
  for (int i = 0; i < 5; ++i) {
    uint32_t count = 0;
    ASSERT_EQ(kOk, EntryCount(Index(i), &count));
    // The clash concerns the text index alone, but a leftover key in one of the other four would
    // raise its count to 3.
    EXPECT_EQ(2u, count) << "index " << i;
  }
  EXPECT_EQ(2, Walk(Index(1), 8).size());
  // The refused add used no position.
  EXPECT_EQ(3u, Add({4, 4, "fresh", ""}));
}

// Inside a lock span the changes run on the span's own transaction: a change
// refused after some of its checks passed must still leave nothing, and the
// span's other changes must commit.
TEST_F(RecordManagerTest, RefusedChangesInsideALockSpanLeaveNothingBehind) {
  IndexFileOptions options;
  options.data_file = file_;
  const int16_t notes = int16_t(file_ + 1 + kMaxIndexesPerFile);
  ASSERT_EQ(kOk, CreateIndexFile(notes, folder_ + "/notes", 16, options));
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  Add({1, 1, "same", ""});
  uint32_t other = Add({2, 2, "other", ""});
  std::string key(16, 'k');
  // Puts a change of a separate index file into the same span, so the refusals below have to spare
  // it too.
  ASSERT_EQ(kOk, AddKey(notes, key.data(), other));
  // The text index comes after three others whose keys would be new.
  std::vector<uint8_t> clash = MakeRecord({3, 3, "SAME", ""});
  EXPECT_EQ(kDuplicateKey, AddRecord(file_, clash.data(), uint32_t(clash.size())));
  ASSERT_EQ(kOk, SetCurrentRecord(file_, other));
  EXPECT_EQ(kDuplicateKey, RewriteRecord(file_, clash.data(), uint32_t(clash.size())));
  // The key was added in this span and is not yet committed, but it already counts as a duplicate.
  EXPECT_EQ(kDuplicateKey, AddKey(notes, key.data(), other));
  std::string missing(16, 'm');
  EXPECT_EQ(kKeyNotFound, DeleteKey(notes, missing.data()));
  std::vector<uint8_t> shorter = MakeRecord({4, 4, "short", ""});
  // One byte below the fixed part, so the record is refused for its length.
  shorter.resize(kFixedLength - 1);
  EXPECT_EQ(kRecordTooShort, AddRecord(file_, shorter.data(), uint32_t(shorter.size())));
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  for (int i = 0; i < 5; ++i) {
    uint32_t count = 0;
    ASSERT_EQ(kOk, EntryCount(Index(i), &count));
    EXPECT_EQ(2u, count) << "index " << i;
    // The count and the walk are two different views of an index; a refused change that left
    // traces in one of them shows up here.
    EXPECT_EQ(2u, Walk(Index(i), definition_.indexes[i].key_length).size()) << "index " << i;
  }
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(notes, &count));
  EXPECT_EQ(1u, count);
  ASSERT_EQ(kOk, SetCurrentRecord(file_, other));
  std::vector<uint8_t> unchanged = MakeRecord({2, 2, "other", ""});
  // MakeRecord does not know the serial that AddRecord filled in, so it is set by hand before the
  // comparison.
  unchanged[2] = 2;  // its serial number
  EXPECT_EQ(unchanged, Current(file_));
  // The refused add used no position and no serial number.
  EXPECT_EQ(3u, Add({5, 5, "fresh", ""}));
  EXPECT_EQ(3u, SerialOf(Current(file_)));
}

// A long span adds keys in order and out of order, rewrites and deletes
// records and nests a change of a separate index file between them; every
// index then holds exactly the live records' keys, in order.
TEST_F(RecordManagerTest, ManyChangesInsideALockSpanKeepTheIndexesExact) {
  IndexFileOptions options;
  options.data_file = file_;
  const int16_t notes = int16_t(file_ + 1 + kMaxIndexesPerFile);
  ASSERT_EQ(kOk, CreateIndexFile(notes, folder_ + "/notes", 16, options));
  std::map<uint32_t, int32_t> live;  // position -> number
  ASSERT_EQ(kOk, Lock(file_, kLockWrite));
  for (int32_t i = 0; i < 600; ++i) {
    // The first 300 numbers rise from 0 to 299, so keys arrive in order. The rest are scattered
    // between -500 and 499: i = 300 gives 2375700 % 1000 - 500 = 200.
    const int32_t number = i < 300 ? i : int32_t((uint32_t(i) * 7919u) % 1000u) - 500;
    const uint32_t position = Add({number, double(i), "t" + std::to_string(i), ""});
    live[position] = number;
    if (i % 50 == 49) {
      // The lowest live position is rewritten with a negated number, which moves its key to
      // another place: at i = 49 position 1 changes from 0 to -49.
      const uint32_t changed = live.begin()->first;
      ASSERT_EQ(kOk, SetCurrentRecord(file_, changed));
      std::vector<uint8_t> record = MakeRecord({-number, 0.5, "r" + std::to_string(i), ""});
      ASSERT_EQ(kOk, RewriteRecord(file_, record.data(), uint32_t(record.size())));
      live[changed] = -number;
    }
    if (i % 70 == 69) {
      // Deletes from the middle of the live records. At i = 69 there are 70 of them, so the one 35
      // steps after the first goes, position 36.
      const uint32_t gone = std::next(live.begin(), live.size() / 2)->first;
      ASSERT_EQ(kOk, SetCurrentRecord(file_, gone));
      ASSERT_EQ(kOk, DeleteRecord(file_));
      live.erase(gone);
    }
    // A single change in the separate index, with many data file changes before and after it in
    // the span.
    if (i == 333) {
      std::string key(16, 'n');
      ASSERT_EQ(kOk, AddKey(notes, key.data(), position));
    }
  }
  ASSERT_EQ(kOk, Lock(file_, kLockFree));
  for (int i = 0; i < 5; ++i) {
    uint32_t count = 0;
    ASSERT_EQ(kOk, EntryCount(Index(i), &count));
    EXPECT_EQ(live.size(), count) << "index " << i;
    EXPECT_EQ(live.size(), Walk(Index(i), definition_.indexes[i].key_length).size()) << "index " << i;
  }
  std::vector<int32_t> expected;
  for (const auto& entry : live) expected.push_back(entry.second);
  // Sorted numbers are compared instead of positions, because equal numbers occur more than once
  // and their order among themselves is not the point here.
  std::sort(expected.begin(), expected.end());
  std::vector<int32_t> walked;
  for (const auto& [key, position] : Walk(Index(1), definition_.indexes[1].key_length)) {
    ASSERT_EQ(1u, live.count(position));
    ASSERT_EQ(kOk, SetCurrentRecord(file_, position));
    int32_t number = 0;
    // The number field starts at byte 6 of the record.
    std::memcpy(&number, Current(file_).data() + 6, 4);
    walked.push_back(number);
  }
  EXPECT_EQ(expected, walked);
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(notes, &count));
  EXPECT_EQ(1u, count);
}

TEST_F(RecordManagerTest, DuplicatesAreOrderedByPosition) {
  std::vector<uint32_t> positions;
  for (int i = 0; i < 4; ++i) positions.push_back(Add({42, 0, "r" + std::to_string(i), ""}));
  Add({-1, 0, "minus", ""});
  auto keys = Walk(Index(1), 8);
  ASSERT_EQ(5u, keys.size());
  // The record with -1 was added last, as position 5, but its value sorts before 42.
  EXPECT_EQ(5u, keys[0].second);  // -1 first
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(positions[i], keys[i + 1].second);
    // Bytes 4 to 7 hold the position with the highest byte first, so position 3 ends in 00 00 00
    // 03. The casts to uint8_t keep a negative char from spreading its sign into the higher bits.
    uint32_t suffix = (uint8_t(keys[i + 1].first[4]) << 24) | (uint8_t(keys[i + 1].first[5]) << 16) |
                      (uint8_t(keys[i + 1].first[6]) << 8) | uint8_t(keys[i + 1].first[7]);
    EXPECT_EQ(positions[i], suffix);
  }
  // FindRecord ignores the suffix and answers the first duplicate.
  std::string key(8, '\0');
  int32_t value = 42;
  std::memcpy(key.data(), &value, 4);
  // The last four bytes stay free for the suffix; a search key does not need to know a position.
  ASSERT_EQ(kOk, TransformKey(Index(1), key.data()));
  uint32_t position = 0;
  ASSERT_EQ(kOk, FindRecord(Index(1), key.data(), &position));
  EXPECT_EQ(positions[0], position);
  // FindRecord also makes the record it found current.
  EXPECT_EQ(positions[0], CurrentPosition(file_));
  // NextKey continues from the key found.
  std::string next(8, '\0');
  ASSERT_EQ(kOk, NextKey(Index(1), next.data(), &position));
  EXPECT_EQ(positions[1], position);
}

TEST_F(RecordManagerTest, LookupsRelativeToATarget) {
  // Keys 10, 20, 30 on the unique text index "B", "D", "F".
  uint32_t b = Add({10, 0, "b", ""});
  uint32_t d = Add({20, 0, "d", ""});
  uint32_t f = Add({30, 0, "f", ""});
  // Builds targets in key form, so they must be given in upper case.
  auto text_key = [](const char* text) {
    std::string key(kTextLength, ' ');
    std::memcpy(key.data(), text, std::strlen(text));
    return key;
  };
  struct Case {
    const char* name;
    Status (*lookup)(int16_t, const void*, void*, uint32_t*);
    const char* target;
    // 0 means that no such key exists, and kNoSuchKey is then expected.
    uint32_t expected;
  };
  const Case cases[] = {
      {"greater than D", GreaterKey, "D", f},      {"greater than C", GreaterKey, "C", d},
      {"greater than F", GreaterKey, "F", 0},      {"at least D", GreaterOrEqualKey, "D", d},
      {"at least E", GreaterOrEqualKey, "E", f},   {"at least G", GreaterOrEqualKey, "G", 0},
      {"less than D", LessKey, "D", b},            {"less than E", LessKey, "E", d},
      {"less than B", LessKey, "B", 0},            {"at most D", LessOrEqualKey, "D", d},
      {"at most C", LessOrEqualKey, "C", b},       {"at most A", LessOrEqualKey, "A", 0},
  };
  for (const Case& c : cases) {
    std::string target = text_key(c.target), key(kTextLength, '\0');
    // Starts at 99, so a miss has to set it to 0 actively.
    uint32_t position = 99;
    Status s = c.lookup(Index(3), target.data(), key.data(), &position);
    EXPECT_EQ(c.expected, position) << c.name;
    EXPECT_EQ(c.expected ? kOk : kNoSuchKey, s) << c.name;
    // Checks the key handed back as well as the position, for the cases that end on "B".
    if (c.expected == b) {
      EXPECT_EQ(text_key("B"), key) << c.name;
    }
  }
  std::string key(kTextLength, '\0');
  uint32_t position = 0;
  ASSERT_EQ(kOk, LastKey(Index(3), key.data(), &position));
  EXPECT_EQ(f, position);
  ASSERT_EQ(kOk, PreviousKey(Index(3), key.data(), &position));
  EXPECT_EQ(d, position);
  ASSERT_EQ(kOk, PreviousKey(Index(3), key.data(), &position));
  EXPECT_EQ(b, position);
  // "B" is the first key, so there is nothing before it.
  EXPECT_EQ(kNoSuchKey, PreviousKey(Index(3), key.data(), &position));
  EXPECT_EQ(0u, position);
  // After a miss the key position stays where it was.
  ASSERT_EQ(kOk, NextKey(Index(3), key.data(), &position));
  // The miss left the key position on "B", so the next key is "D".
  EXPECT_EQ(d, position);
  // The key position survives the deletion of its record.
  ASSERT_EQ(kOk, SetCurrentRecord(file_, d));
  ASSERT_EQ(kOk, DeleteRecord(file_));
  ASSERT_EQ(kOk, NextKey(Index(3), key.data(), &position));
  // "D" is gone, but its place in the order still serves as the starting point, and "F" follows.
  EXPECT_EQ(f, position);
  // Lookups leave the current record alone.
  EXPECT_EQ(0u, CurrentPosition(file_));
}

TEST_F(RecordManagerTest, EmptyIndexAnswersNoSuchKey) {
  std::string key(8, '\0');
  uint32_t position = 7;
  EXPECT_EQ(kNoSuchKey, FirstKey(Index(1), key.data(), &position));
  EXPECT_EQ(0u, position);
  EXPECT_EQ(kNoSuchKey, LastKey(Index(1), key.data(), &position));
  // No key position has been set yet, and on an empty index NextKey still answers a plain miss.
  EXPECT_EQ(kNoSuchKey, NextKey(Index(1), key.data(), &position));
  // The table has five indexes, so Index(9) is a number with no open index behind it.
  EXPECT_EQ(kFileNotOpen, FirstKey(Index(9), key.data(), &position));
}

TEST_F(RecordManagerTest, AddIndexFillsFromRecordsAndRefusesDuplicates) {
  Add({1, 0, "x", ""});
  Add({1, 0, "y", ""});
  IndexDefinition by_number;
  by_number.file_name = "+n.zuvdx";
  by_number.index_name = "n";
  // Without duplicates the key is just the 4 bytes of the number, so the two records with 1
  // collide.
  by_number.key_length = 4;
  by_number.segments = {{6, 4, kSegmentSigned}};
  EXPECT_EQ(kDuplicateKey, AddIndex(file_, &by_number));  // unique over two 1s
  FileDefinition read;
  ASSERT_EQ(kOk, GetFileDefinition(file_, &read));
  // The refused index must not remain in the stored definition.
  EXPECT_EQ(5u, read.indexes.size());
  by_number.duplicates = 1;
  // Duplicates need room for the suffix: 4 bytes of number and 4 of position.
  by_number.key_length = 8;
  ASSERT_EQ(kOk, AddIndex(file_, &by_number));
  // The sixth index takes the next number after the five existing ones.
  EXPECT_EQ(file_ + 6, by_number.index_number);
  EXPECT_EQ(kOk, FinishIndex(by_number.index_number));
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(by_number.index_number, &count));
  EXPECT_EQ(2u, count);
  Add({2, 0, "z", ""});
  // The first two keys came from filling the index; the third shows that later adds maintain it
  // too.
  EXPECT_EQ(3u, Walk(by_number.index_number, 8).size());
  IndexDefinition bad = by_number;
  // A signed segment of 3 bytes is not accepted.
  bad.segments = {{6, 3, kSegmentSigned}};
  EXPECT_EQ(kInvalidArgument, AddIndex(file_, &bad));
}

TEST_F(RecordManagerTest, SeparateIndexFileKeysAndNumbers) {
  // Numbers right after the data file's index range are reserved.
  EXPECT_EQ(kNumberInUse, ProbeFileNumber(int16_t(file_ + 2)));
  int16_t number = int16_t(file_ + 2);
  while (ProbeFileNumber(number) == kNumberInUse) ++number;
  // Numbers from file_ + 1 to file_ + kMaxIndexesPerFile stay with the data file even where no
  // index exists, so this is the first free one.
  EXPECT_EQ(file_ + 1 + kMaxIndexesPerFile, number);
  IndexFileOptions options;
  options.data_file = file_;
  std::string path = folder_ + "/notes.zuvdx";
  ASSERT_EQ(kOk, CreateIndexFile(number, folder_ + "/notes", 254, options));
  EXPECT_TRUE(std::filesystem::exists(path));
  // The path with its extension names the same file as the name without it given above.
  EXPECT_EQ(kIndexFileExists, CreateIndexFile(int16_t(number + 1), path, 254, options));
  EXPECT_EQ(kNumberInUse, ProbeFileNumber(number));

  uint32_t position = Add({1, 0, "n", ""});
  std::string key(254, '\0');
  // The first four bytes hold the position, highest byte first; this suffices because the position
  // is small.
  key[3] = char(position);
  key[4] = 2;
  key[6] = 'H';
  ASSERT_EQ(kOk, AddKey(number, key.data(), position));
  EXPECT_EQ(kDuplicateKey, AddKey(number, key.data(), position));
  key[5] = 1;
  // One different byte makes the key new, so two keys may point to the same position.
  ASSERT_EQ(kOk, AddKey(number, key.data(), position));
  // Position 0 stands for no record elsewhere in these calls, so a key cannot point to it.
  EXPECT_EQ(kPositionZero, AddKey(number, key.data(), 0));
  // The data file keeps its own indexes in step with the records, so keys cannot be added to them
  // directly.
  EXPECT_EQ(kKeptByDataFile, AddKey(Index(1), key.data(), position));
  uint32_t count = 0;
  ASSERT_EQ(kOk, EntryCount(number, &count));
  EXPECT_EQ(2u, count);
  ASSERT_EQ(kOk, TransformKey(number, key.data()));  // already in key form
  EXPECT_EQ(1, key[5]);

  // Reopen both files; the keys are still there.
  ASSERT_EQ(kOk, CloseFile(number));
  ASSERT_EQ(kOk, CloseFile(file_));
  file_ = OpenFile(folder_ + "/data.zuvdb", kOpenShared | kOpenPermanent);
  ASSERT_GT(file_, 0);
  ASSERT_EQ(kOk, OpenIndexFile(number, path, kOpenShared | kOpenPermanent));
  std::string target(254, '\0');
  target[3] = char(position);
  std::string found(254, '\0');
  uint32_t at = 0;
  // The target has the position and otherwise zeros, so it sorts before the keys that start with
  // that position and the lookup finds the first of them.
  ASSERT_EQ(kOk, GreaterOrEqualKey(number, target.data(), found.data(), &at));
  EXPECT_EQ(position, at);
  // Of the two keys, the one with 0 in byte 5 sorts before the one with 1.
  EXPECT_EQ(0, found[5]);
  ASSERT_EQ(kOk, DeleteKey(number, found.data()));
  EXPECT_EQ(kKeyNotFound, DeleteKey(number, found.data()));
  EXPECT_EQ(1u, Walk(number, 254).size());
  // Deleting needs the file opened exclusively, so it is closed and opened again without
  // kOpenShared.
  EXPECT_EQ(kNotExclusiveForDelete, DeleteIndexFile(number));
  ASSERT_EQ(kOk, CloseFile(number));
  ASSERT_EQ(kOk, OpenIndexFile(number, path, 0));
  ASSERT_EQ(kOk, DeleteIndexFile(number));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RecordManagerTest, OpenModesAndFailures) {
  std::string path = folder_ + "/data.zuvdb";
  // Created files are open exclusively.
  EXPECT_EQ(-1, OpenFile(path, kOpenShared));
  EXPECT_EQ(kCannotOpen, GetErrorBlock().open_detail);
  ASSERT_EQ(kOk, CloseFiles(definition_));
  int16_t shared1 = OpenFile(path, kOpenShared | kOpenPermanent);
  int16_t shared2 = OpenFile(path, kOpenShared | kOpenPermanent);
  ASSERT_GT(shared1, 0);
  ASSERT_GT(shared2, 0);
  EXPECT_NE(shared1, shared2);
  // Without kOpenShared the open asks for exclusive use, which the two shared ones prevent.
  EXPECT_EQ(-1, OpenFile(path, kOpenPermanent));
  EXPECT_EQ(kCannotOpen, GetErrorBlock().open_detail);
  EXPECT_EQ(kNotExclusiveForDelete, DeleteFile(shared1));
  ASSERT_EQ(kOk, CloseFile(shared1));
  ASSERT_EQ(kOk, CloseFile(shared2));

  EXPECT_EQ(-1, OpenFile(folder_ + "/missing.zuvdb", kOpenShared));
  EXPECT_EQ(kCannotOpen, GetErrorBlock().open_detail);
  // The system error tells a missing file from one in use, since both give kCannotOpen.
  EXPECT_EQ(ENOENT, GetErrorBlock().system_error);
  std::ofstream(folder_ + "/junk.zuvdb") << std::string(8192, 'x');
  EXPECT_EQ(-1, OpenFile(folder_ + "/junk.zuvdb", kOpenShared));
  // A file that exists but has the wrong content is reported differently from one that cannot be
  // opened.
  EXPECT_EQ(kCorrupt, GetErrorBlock().open_detail);

  int16_t exclusive = OpenFile(path, kOpenPermanent);
  ASSERT_GT(exclusive, 0);
  ASSERT_EQ(kOk, DeleteFile(exclusive));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Deleting the data file takes its primary key file with it.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/ZUVPrimaryKey.zuvdx"));
  // The delete also closed the file, so its number is no longer open.
  EXPECT_EQ(kFileNotOpen, CloseFile(exclusive));
  // Created again from the same definition.
  FileDefinition again = TableDefinition(folder_ + "/data");
  ASSERT_EQ(kOk, CreateFiles(&again));
  file_ = again.file_number;
  // A newly created file starts its positions again at 1.
  EXPECT_EQ(1u, Add({1, 0, "first again", ""}));
}

TEST_F(RecordManagerTest, RecreatedDataFileEmptiesItsSeparateIndexes) {
  IndexFileOptions options;
  options.data_file = file_;
  int16_t number = int16_t(file_ + 1 + kMaxIndexesPerFile);
  ASSERT_EQ(kOk, CreateIndexFile(number, folder_ + "/memo.zuvdx", 16, options));
  std::string key(16, 'k');
  // Position 1 has no record yet; AddKey accepts it all the same.
  ASSERT_EQ(kOk, AddKey(number, key.data(), 1));
  ASSERT_EQ(kOk, DeleteFile(file_));
  FileDefinition again = TableDefinition(folder_ + "/data");
  ASSERT_EQ(kOk, CreateFiles(&again));
  file_ = again.file_number;
  uint32_t count = 5;
  ASSERT_EQ(kOk, EntryCount(number, &count));
  // The index file stayed open while its data file was replaced. The new file gives out position 1
  // again, so an old key would point to an unrelated record.
  EXPECT_EQ(0u, count);
  uint32_t position = Add({1, 0, "x", ""});
  // The same key is accepted again, so the emptying was complete.
  ASSERT_EQ(kOk, AddKey(number, key.data(), position));
  ASSERT_EQ(kOk, EntryCount(number, &count));
  EXPECT_EQ(1u, count);
}

TEST(RecordManagerThreads, CallsNeedAnAttachedInitialisedThread) {
  StartThreadManager(0, 0, 0);
  FileDefinition d;
  EXPECT_EQ(kNotInitialised, CreateFiles(&d));
  EXPECT_EQ(-1, OpenFile("/nowhere.zuvdb", kOpenShared));
  // OpenFile returns -1 for every failure tested here; the reason is in open_detail.
  EXPECT_EQ(kNotInitialised, GetErrorBlock().open_detail);
  ASSERT_EQ(kOk, AttachThread());
  // Being attached is not enough: the thread must also call Initialise.
  EXPECT_EQ(kNotInitialised, ProbeFileNumber(100));
  ASSERT_EQ(kOk, Initialise(3, 25, 32));
  EXPECT_EQ(kOk, ProbeFileNumber(100));
  // Attach and initialise nest.
  ASSERT_EQ(kOk, AttachThread());
  ASSERT_EQ(kOk, Initialise(3, 25, 32));
  ASSERT_EQ(kOk, CloseEverything());
  ASSERT_EQ(kOk, DetachThread());
  // One close and one detach undo only the inner pair, so the thread is still ready to work.
  EXPECT_EQ(kOk, ProbeFileNumber(100));
  ASSERT_EQ(kOk, CloseEverything());
  ASSERT_EQ(kOk, DetachThread());
  EXPECT_EQ(kNotInitialised, ProbeFileNumber(100));
  // The outer pair is gone as well, and a further detach has nothing left to undo.
  EXPECT_EQ(kNotInitialised, DetachThread());
}

TEST(RecordManagerThreads, StopForgetsAttachments) {
  Scratch scratch;
  StartThreadManager(0, 0, 0);
  ASSERT_EQ(kOk, AttachThread());
  ASSERT_EQ(kOk, Initialise(3, 25, 32));
  FileDefinition d = TableDefinition(scratch.Path("data"));
  ASSERT_EQ(kOk, CreateFiles(&d));
  // Stops the manager while this thread is attached and a file is open, without the usual closing
  // calls.
  ASSERT_EQ(kOk, StopThreadManager());
  EXPECT_EQ(kNotInitialised, AttachThread());
  StartThreadManager(0, 0, 0);
  // A new start does not bring back the old attachment; the thread has to attach and initialise
  // again.
  EXPECT_EQ(kNotInitialised, ProbeFileNumber(100));
  ASSERT_EQ(kOk, AttachThread());
  ASSERT_EQ(kOk, Initialise(3, 25, 32));
  // The file was closed by the stop: it opens exclusively again.
  int16_t file = OpenFile(scratch.Path("data.zuvdb"), 0);
  EXPECT_GT(file, 0);
  CloseEverything();
  DetachThread();
}

}  // namespace
}  // namespace zuv::rm::testing
