/*
 * Checks that the files of the record manager stay consistent when a writing process is killed,
 * and that its commits reach other processes. A test creates the files and closes them, then
 * StartChild runs a writer whose standard output is a pipe. The lines read from it name finished
 * changes, 'A' for an added position and 'D' for a deleted one. After the kill these reports are
 * compared with what is really in the files, which VerifyDatabase opens anew.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/database/recordmanager_test_support.h"

extern char** environ;

namespace zuv::rm::testing {
namespace {

// Starts the child writing into folder; answers its pid and the read end of
// its output.
pid_t StartChild(const std::string& folder, unsigned seed, int* output) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string seed_text = std::to_string(seed);
  char* argv[] = {const_cast<char*>(ZUV_RECORDMANAGER_CRASH_CHILD), const_cast<char*>(folder.c_str()),
                  seed_text.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
  // A pipe ends when its last writer is gone, so the parent must close its own write end;
  // otherwise ReadAll would wait forever after the child's death.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  *output = fds[0];
  return pid;
}

// Takes over fd and closes it. What a killed child wrote before its death is still in the pipe and
// is read here.
std::string ReadAll(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
  ::close(fd);
  return all;
}

// Checks that every index agrees with the records and answers the positions
// of the records.
std::set<uint32_t> VerifyDatabase(const std::string& folder) {
  std::set<uint32_t> positions;
  int16_t file = OpenFile(folder + "/data.zuvdb", kOpenShared);
  EXPECT_GT(file, 0) << "the database must open";
  if (file < 0) return positions;
  int16_t notes = int16_t(file + 1 + kMaxIndexesPerFile);
  EXPECT_EQ(kOk, OpenIndexFile(notes, folder + "/notes.zuvdx", kOpenShared));
  FileDefinition definition;
  EXPECT_EQ(kOk, GetFileDefinition(file, &definition));
  std::map<uint32_t, std::vector<uint8_t>> records;
  // The records reached through the first index are the reference that the other indexes and the
  // notes are measured against.
  for (auto& [key, position] : Walk(int16_t(file + 1), 4)) {
    EXPECT_EQ(kOk, SetCurrentRecord(file, position));
    records[position] = Current(file);
    positions.insert(position);
  }
  for (size_t i = 0; i < definition.indexes.size(); ++i) {
    const IndexDefinition& x = definition.indexes[i];
    int16_t index = int16_t(file + 1 + i);
    uint32_t count = 0;
    EXPECT_EQ(kOk, EntryCount(index, &count));
    EXPECT_EQ(records.size(), count) << x.index_name;
    std::set<uint32_t> seen;
    for (auto& [key, position] : Walk(index, x.key_length)) {
      auto it = records.find(position);
      EXPECT_NE(records.end(), it) << x.index_name << " key of a missing record " << position;
      if (it == records.end()) continue;
      EXPECT_TRUE(seen.insert(position).second) << x.index_name << " twice for " << position;
      std::string expected(x.key_length, '\0');
      std::memcpy(expected.data(), it->second.data() + x.segments[0].start, x.segments[0].length);
      EXPECT_EQ(kOk, TransformKey(index, expected.data()));
      // The suffix of a duplicates index is not part of the record's bytes, so it is left out: of
      // a key length of 8, 4 bytes are compared.
      size_t compared = x.key_length - (x.duplicates ? kDuplicateSuffixLength : 0);
      EXPECT_EQ(expected.substr(0, compared), key.substr(0, compared))
          << x.index_name << " disagrees with record " << position;
    }
    EXPECT_EQ(records.size(), seen.size()) << x.index_name;
  }
  std::map<uint32_t, int> note_counts;
  for (auto& [key, position] : Walk(notes, 4 + kTextLength)) {
    auto it = records.find(position);
    EXPECT_NE(records.end(), it) << "note of a missing record " << position;
    if (it == records.end()) continue;
    ++note_counts[position];
    // Note keys hold the text as it stands in the record, without TransformKey, so case and fill
    // bytes must match too.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(it->second.data()) + 18, kTextLength),
              key.substr(4))
        << "note disagrees with record " << position;
  }
  for (auto& [position, record] : records) {
    // A record without a note fails here as well, because operator[] starts its count at 0.
    EXPECT_EQ(1, note_counts[position]) << "notes of record " << position;
  }
  CloseFile(notes);
  CloseFile(file);
  return positions;
}

// Makes the data file and its separate notes index in folder, closed, with
// the record manager started again as the children start it.
void CreateTableWithNotes(const std::string& folder) {
  std::filesystem::create_directory(folder);
  FileDefinition definition = TableDefinition(folder + "/data");
  ASSERT_EQ(kOk, CreateFiles(&definition));
  IndexFileOptions options;
  options.data_file = definition.file_number;
  ASSERT_EQ(kOk, CreateIndexFile(int16_t(definition.file_number + 1 + kMaxIndexesPerFile),
                                 folder + "/notes", 4 + kTextLength, options));
  // Created files are held exclusively, so a child could not open them before this close.
  ASSERT_EQ(kOk, CloseEverything());
  ASSERT_EQ(kOk, Initialise(3, 25, 32));
}

// A reader keeps its read transaction between calls while no commit came
// after it; a commit of another process must show in its next read.
TEST(RecordManagerCrash, AnotherProcessesCommitShowsInTheNextRead) {
  ThreadSession session;
  ASSERT_TRUE(session.ok());
  Scratch scratch;
  std::string folder = scratch.Path("shared.zuvdb");
  ASSERT_NO_FATAL_FAILURE(CreateTableWithNotes(folder));
  int16_t file = OpenFile(folder + "/data.zuvdb", kOpenShared);
  ASSERT_GT(file, 0);
  uint32_t count = 9;
  // This read of the empty index starts the read transaction that the child's commit must outdate.
  // The count starts at 9 so that the 0 has to come from the call.
  ASSERT_EQ(kOk, EntryCount(int16_t(file + 1), &count));
  ASSERT_EQ(0u, count);
  int output = -1;
  pid_t pid = StartChild(folder, 7, &output);
  ASSERT_GT(pid, 0);
  std::string line;
  char c;
  while (::read(output, &c, 1) == 1 && c != '\n') line += c;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(output);
  ASSERT_EQ('A', line.empty() ? '?' : line[0]) << line;
  // For the line "A 1", substr(2) leaves "1", the position of the added record.
  const uint32_t position = uint32_t(std::stoul(line.substr(2)));
  EXPECT_EQ(kOk, SetCurrentRecord(file, position));
  ASSERT_EQ(kOk, EntryCount(int16_t(file + 1), &count));
  // The child may have committed further records between its first line and the kill.
  EXPECT_GE(count, 1u);
  CloseFile(file);
}

TEST(RecordManagerCrash, KilledWritersLeaveConsistentFiles) {
  ThreadSession session;
  ASSERT_TRUE(session.ok());
  Scratch scratch;
  std::string folder = scratch.Path("crash.zuvdb");
  ASSERT_NO_FATAL_FAILURE(CreateTableWithNotes(folder));

  // The fixed seed repeats the child seeds and the waits of 30 to 119 ms, though not the exact
  // instant of a kill.
  std::mt19937 random(12345);
  std::set<uint32_t> alive, deleted;
  uint32_t highest = 0;
  int acknowledged = 0;
  for (int run = 0; run < 20; ++run) {
    int output = -1;
    pid_t pid = StartChild(folder, unsigned(random()), &output);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 90));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    std::istringstream lines(ReadAll(output));
    char kind;
    uint32_t position;
    uint32_t run_highest = highest;
    while (lines >> kind >> position) {
      ++acknowledged;
      if (kind == 'A') {
        // The comparison is with the highest position of the earlier runs; run_highest takes over
        // after the loop.
        EXPECT_GT(position, highest) << "position given again";
        run_highest = std::max(run_highest, position);
        alive.insert(position);
      } else if (kind == 'D') {
        alive.erase(position);
        deleted.insert(position);
      }
    }
    highest = run_highest;
    std::set<uint32_t> found = VerifyDatabase(folder);
    // Stops at the first damaged state, before another child writes into the same files.
    if (::testing::Test::HasFailure()) FAIL() << "after run " << run;
    // Every acknowledged record is there; only the change in flight at the
    // kill (committed, not yet acknowledged) may have deleted one more.
    int missing = 0;
    for (uint32_t p : alive) missing += found.count(p) ? 0 : 1;
    EXPECT_LE(missing, 1) << "after run " << run;
    for (uint32_t p : deleted) EXPECT_EQ(0u, found.count(p)) << "deleted record " << p << " is back";
    // A found record may be one the child had no time to report. With 41 reported and 42 found,
    // highest becomes 42, so a later run that gives out 42 again fails.
    for (uint32_t p : found) highest = std::max(highest, p);
    alive = found;  // an unacknowledged change may have committed
  }
  // If the children were killed before they changed anything, the checks above would pass without
  // testing much; this demands real work.
  EXPECT_GT(acknowledged, 20);
  std::printf("acknowledged changes: %d, records: %zu\n", acknowledged, alive.size());
}

}  // namespace
}  // namespace zuv::rm::testing
