/*
 * Checks a log that formats and queues lines in memory when they are written and appends them to a
 * file when it is flushed. The first tests call the formatting and naming functions directly with
 * fixed dates. The fixture tests set the clock themselves and then read the resulting files, many
 * of them to the last byte. Several of them get in the way of the flush, with a folder, a lock or
 * a size limit, and expect the lines to stay queued. The last one lets many writers run against
 * two flushers.
 */
#include "logging/log_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/date_time.h"
#include "tests/logging/log_test_support.h"

namespace zuv {
namespace {

using LogFileTest = LogTestBase;

TEST(LogFileFormatTest, LineHasLongDateTimeLevelAndMessage) {
  DateTime when = DateTime::FromCalendar(3, 7, 2001, 14, 5, 9);
  // Tabs separate date, time, level and message. The day is not padded ("7"), but the parts of the
  // time are ("05:09").
  EXPECT_EQ(LogFile::FormatLine(when, kLogNote, "Server started").ToStdString(),
            "Wednesday, March 7, 2001\t14:05:09\tNOTE:\tServer started");
}

TEST(LogFileFormatTest, TrailingWhitespaceIsRemovedFromTheLine) {
  DateTime when = DateTime::FromCalendar(12, 17, 2026, 0, 0, 0);
  // Trimming applies to the finished line, not to the message: spaces at the front or inside stay,
  // and an empty message even loses the tab after the colon.
  struct Case {
    const char* message;
    const char* expectedTail;
  } cases[] = {
      {"text\r\n  ", "ERROR:\ttext"},
      {"text \t\r\n\r\n", "ERROR:\ttext"},
      {"  inner  spaces kept", "ERROR:\t  inner  spaces kept"},
      {"", "ERROR:"},  // the tab after the colon is trailing whitespace too
  };
  for (const Case& c : cases) {
    std::string line = LogFile::FormatLine(when, kLogError, c.message).ToStdString();
    EXPECT_EQ(line, std::string("Thursday, December 17, 2026\t00:00:00\t") + c.expectedTail)
        << c.message;
  }
}

TEST(LogFileFormatTest, LevelNames) {
  struct Case {
    uint32_t level;
    const char* name;
  } cases[] = {
      {1, "NOTE"},         {2, "WARNING"},     {4, "ERROR"},       {8, "FAILURE"},
      {16, "ADMIN"},       {32, "ZUVTAG"},     {129, "NOTE"},      {130, "WARNING"},
      {136, "FAILURE"},    {64, "0x00000040"}, {0, "0x00000000"},  {3, "0x00000003"},
      {128, "0x00000000"}, {192, "0x00000040"}, {0x1234, "0x00001234"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogFile::GetLevelName(c.level).ToStdString(), c.name) << c.level;
  }
}

TEST(LogFileFormatTest, FileNamesFollowTheRotation) {
  struct Case {
    uint32_t rotation;
    int month, day, year;
    const char* name;
  } cases[] = {
      {kRotationNone, 12, 17, 2026, "L/ZUV.log"},
      {7, 12, 17, 2026, "L/ZUV.log"},  // unknown rotations name no date
      {4, 12, 17, 2026, "L/ZUV.log"},
      {kRotationDaily, 12, 17, 2026, "L/ZUV.2026.12.17.D.log"},
      {kRotationDaily, 1, 5, 2027, "L/ZUV.2027.01.05.D.log"},
      {kRotationMonthly, 12, 17, 2026, "L/ZUV.2026.12.M.log"},
      {kRotationMonthly, 1, 1, 2027, "L/ZUV.2027.01.M.log"},
      // Weekly: the Sunday that begins the week.
      {kRotationWeekly, 12, 17, 2026, "L/ZUV.2026.12.13.W.log"},  // Thursday
      {kRotationWeekly, 12, 13, 2026, "L/ZUV.2026.12.13.W.log"},  // that Sunday itself
      {kRotationWeekly, 12, 19, 2026, "L/ZUV.2026.12.13.W.log"},  // the Saturday after
      {kRotationWeekly, 12, 20, 2026, "L/ZUV.2026.12.20.W.log"},  // the next Sunday
      {kRotationWeekly, 1, 1, 2027, "L/ZUV.2026.12.27.W.log"},    // across the year
      {kRotationWeekly, 3, 2, 2027, "L/ZUV.2027.02.28.W.log"},    // across a month
      {kRotationWeekly, 3, 1, 2024, "L/ZUV.2024.02.25.W.log"},    // across a leap day
  };
  for (const Case& c : cases) {
    // The last second of the day shows that the time does not push the name on to the next date.
    DateTime date = DateTime::FromCalendar(c.month, c.day, c.year, 23, 59, 59);
    EXPECT_EQ(LogFile::FileNameFor("L/ZUV", c.rotation, date).ToStdString(), c.name)
        << c.rotation << " " << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(LogFileFormatTest, BasePathJoinsFolderAndName) {
  // The folder may come with or without its final slash; one is added only where it is missing.
  EXPECT_EQ(LogFile("ZUV", "/x/Logs/").GetBasePath().ToStdString(), "/x/Logs/ZUV");
  EXPECT_EQ(LogFile("ZUV", "/x/Logs").GetBasePath().ToStdString(), "/x/Logs/ZUV");
}

TEST(LogFileFormatTest, DefaultsAreMonthlyAndErrorFailureAdmin) {
  LogFile log(kEventLogName, "/nonexistent/");
  EXPECT_EQ(log.GetRotation(), kRotationMonthly);
  // 28 is 4 + 8 + 16, the bits of ERROR, FAILURE and ADMIN.
  EXPECT_EQ(log.GetLevelMask(), 28);
}

TEST_F(LogFileTest, MaskFiltersLevelsAndTheAlwaysFlagPasses) {
  SetNow(3, 7, 2001, 14, 5, 9);
  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
  log.Write(kLogNote, "dropped note");
  log.LogWarning("dropped warning");
  log.LogError("kept error");
  log.Write(kLogNote | kLogAlways, "forced note");
  log.LogAdmin("kept admin");
  log.Write(kLogTagUse, "dropped tag use");
  log.Write(64, "dropped unknown");
  // The kept error, the forced note and the kept admin line. Filtering happens on writing, so
  // dropped lines never enter the queue.
  EXPECT_EQ(log.GetPendingLineCount(), 3u);

  // A new mask applies to later writes only; the three lines already queued stay and are written
  // by the flush below.
  log.SetLevelMask(64);
  log.Write(64, "kept unknown");
  log.LogError("dropped error");

  // With an empty mask, only the always flag still gets a line through.
  log.SetLevelMask(0);
  log.LogFailure("dropped failure");
  log.Write(kLogFailure | kLogAlways, "forced failure");

  ASSERT_TRUE(log.Flush());
  // The forced lines carry their plain level names, so the always flag leaves no trace in the
  // file.
  const std::string prefix = "Wednesday, March 7, 2001\t14:05:09\t";
  EXPECT_EQ(ReadFile(logs_ + "ZUV.log"), prefix + "ERROR:\tkept error\r\n" +
                                             prefix + "NOTE:\tforced note\r\n" +
                                             prefix + "ADMIN:\tkept admin\r\n" +
                                             prefix + "0x00000040:\tkept unknown\r\n" +
                                             prefix + "FAILURE:\tforced failure\r\n");
}

TEST_F(LogFileTest, WriteQueuesAndOnlyFlushTouchesTheDisk) {
  SetNow(12, 17, 2026);
  LogFile log(kEventLogName, logs_, kRotationDaily, kDefaultLogLevelMask);
  EXPECT_FALSE(log.HasPendingLines());
  log.LogError("one\r\n");
  EXPECT_TRUE(log.HasPendingLines());
  EXPECT_FALSE(Exists(logs_));  // nothing written, not even the folder

  ASSERT_TRUE(log.Flush());
  EXPECT_FALSE(log.HasPendingLines());
  const std::string file = logs_ + "ZUV.2026.12.17.D.log";
  // The message brought its own line end, which is trimmed before the log adds one, so no blank
  // line follows.
  EXPECT_EQ(ReadFile(file), "Thursday, December 17, 2026\t12:00:00\tERROR:\tone\r\n");

  // A second flush appends; an empty flush leaves the file alone.
  log.LogError("two");
  ASSERT_TRUE(log.Flush());
  // The queue is empty here. That counts as success, not as a failure to write.
  ASSERT_TRUE(log.Flush());
  EXPECT_EQ(ReadFile(file),
            "Thursday, December 17, 2026\t12:00:00\tERROR:\tone\r\n"
            "Thursday, December 17, 2026\t12:00:00\tERROR:\ttwo\r\n");
}

TEST_F(LogFileTest, EmptyQueueCreatesNoFile) {
  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
  log.LogNote("below the mask");
  // Flushing an empty queue succeeds without opening anything, so a quiet server leaves no empty
  // log files.
  EXPECT_TRUE(log.Flush());
  EXPECT_FALSE(Exists(logs_ + "ZUV.log"));
}

TEST_F(LogFileTest, LinesGoToTheFileOfTheFlushDate) {
  SetNow(1, 31, 2027, 23, 59, 30);
  LogFile log(kEventLogName, logs_, kRotationMonthly, kDefaultLogLevelMask);
  log.LogError("queued in January");
  // The month changes between writing and flushing. The file name follows the flush, the text
  // follows the write, so a January line ends up in the February file.
  SetNow(2, 1, 2027, 0, 0, 5);
  ASSERT_TRUE(log.Flush());
  EXPECT_FALSE(Exists(logs_ + "ZUV.2027.01.M.log"));
  // The line keeps the time it was written at.
  EXPECT_EQ(ReadFile(logs_ + "ZUV.2027.02.M.log"),
            "Sunday, January 31, 2027\t23:59:30\tERROR:\tqueued in January\r\n");
}

TEST_F(LogFileTest, DailyFilesChangeAtMidnightAndMonthlyAtTheYearEnd) {
  // Both logs share one folder and are kept apart by their base names.
  LogFile daily(kEventLogName, logs_, kRotationDaily, kDefaultLogLevelMask);
  LogFile monthly("Other", logs_, kRotationMonthly, kDefaultLogLevelMask);
  SetNow(12, 31, 2026, 23, 59, 59);
  daily.LogError("a");
  monthly.LogError("a");
  ASSERT_TRUE(daily.Flush());
  ASSERT_TRUE(monthly.Flush());
  // One second takes the clock from December 31, 2026, 23:59:59 into the new year, which changes
  // the daily and the monthly name together.
  clock_.AdvanceSeconds(1);
  daily.LogError("b");
  monthly.LogError("b");
  ASSERT_TRUE(daily.Flush());
  ASSERT_TRUE(monthly.Flush());
  EXPECT_TRUE(Exists(logs_ + "ZUV.2026.12.31.D.log"));
  EXPECT_TRUE(Exists(logs_ + "ZUV.2027.01.01.D.log"));
  EXPECT_TRUE(Exists(logs_ + "Other.2026.12.M.log"));
  EXPECT_TRUE(Exists(logs_ + "Other.2027.01.M.log"));
}

TEST_F(LogFileTest, WeeklyFileIsKeptFromSundayToSaturday) {
  LogFile log(kEventLogName, logs_, kRotationWeekly, kDefaultLogLevelMask);
  for (int day = 13; day <= 20; ++day) {  // Sunday 13 to Sunday 20 December 2026
    SetNow(12, day, 2026);
    // The message is the day's number, so the files show which days went into them: 13 to 19 into
    // the first, 20 alone into the second.
    log.LogError(ZUVString::FromUnsigned(uint32_t(day)));
    ASSERT_TRUE(log.Flush());
  }
  std::string firstWeek = ReadFile(logs_ + "ZUV.2026.12.13.W.log");
  std::string secondWeek = ReadFile(logs_ + "ZUV.2026.12.20.W.log");
  EXPECT_NE(firstWeek.find("ERROR:\t13\r\n"), std::string::npos);
  EXPECT_NE(firstWeek.find("ERROR:\t19\r\n"), std::string::npos);
  EXPECT_EQ(firstWeek.find("ERROR:\t20\r\n"), std::string::npos);
  EXPECT_EQ(secondWeek, "Sunday, December 20, 2026\t12:00:00\tERROR:\t20\r\n");
}

TEST_F(LogFileTest, UnopenableFileKeepsTheLinesQueued) {
  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
  // A folder where the file should be: the path is not an existing file.
  std::filesystem::create_directories(logs_ + "ZUV.log");
  log.LogError("first");
  log.LogError("second");
  // The failed flush must neither drop the lines nor count them as written.
  EXPECT_FALSE(log.Flush());
  EXPECT_EQ(log.GetPendingLineCount(), 2u);

  // remove deletes the empty folder, so the same path can now be created as a file.
  std::filesystem::remove(logs_ + "ZUV.log");
  log.LogError("third");
  ASSERT_TRUE(log.Flush());
  // The clock was never set in this test, so the lines carry the time the fixture starts with. The
  // older lines come first, ahead of the one queued after the failure.
  const std::string prefix = "Saturday, January 1, 2000\t00:00:00\tERROR:\t";
  EXPECT_EQ(ReadFile(logs_ + "ZUV.log"),
            prefix + "first\r\n" + prefix + "second\r\n" + prefix + "third\r\n");
  EXPECT_EQ(log.GetPendingLineCount(), 0u);
}

TEST_F(LogFileTest, UncreatableFolderKeepsTheLinesQueued) {
  // The logs folder path names a regular file, so nothing can be created.
  std::ofstream(folder_ + "/Logs") << "in the way";
  // Here the folder itself cannot be made, a step earlier than in the test above, and the outcome
  // must be the same.
  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
  log.LogError("kept");
  EXPECT_FALSE(log.Flush());
  EXPECT_TRUE(log.HasPendingLines());
}

TEST_F(LogFileTest, FileHeldByAnotherWriterKeepsTheLinesQueued) {
  std::filesystem::create_directories(logs_);
  const std::string path = logs_ + "ZUV.log";
  int other = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(other, 0);
  // flock belongs to the open file, not to the process, so this descriptor shuts out the log's own
  // one although both are in the same process.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
  log.LogError("waits");
  // Flush has to give up at once when the file is locked. If it waited, the test would hang, as
  // the lock is released only further down.
  EXPECT_FALSE(log.Flush());
  EXPECT_TRUE(log.HasPendingLines());

  ::close(other);
  // Closing the descriptor has released the lock, and the same queued line now goes out.
  ASSERT_TRUE(log.Flush());
  EXPECT_NE(ReadFile(path).find("ERROR:\twaits\r\n"), std::string::npos);
}

// Lets at most limit bytes into any file this process writes while alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // Crossing the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error the log can handle.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without special rights.
    struct rlimit limited = previous_;
    limited.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  // The limit is put back before the signal handler, so the low limit is never in force while
  // SIGXFSZ could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  struct rlimit previous_;
  void (*previousHandler_)(int);
};

TEST_F(LogFileTest, FailedWriteKeepsTheLinesAndLeavesNoPartOfThemInTheFile) {
  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
  log.LogError("written");
  ASSERT_TRUE(log.Flush());
  const std::string path = logs_ + "ZUV.log";
  const std::string before = ReadFile(path);

  log.LogError("first held back");
  log.LogError("second held back");
  {
    // Date, time and level alone take 42 bytes, so 20 bytes end in the middle of the first line's
    // date. The inner block lifts the limit again before the files are compared and the next flush
    // runs.
    FileSizeLimit limit(before.size() + 20);  // room for part of one line only
    EXPECT_FALSE(log.Flush());
  }
  EXPECT_EQ(log.GetPendingLineCount(), 2u);
  // The part that did get through must be taken back, or the retry would leave a torn line in
  // front of the full one.
  EXPECT_EQ(ReadFile(path), before);

  log.LogError("third");
  ASSERT_TRUE(log.Flush());
  const std::string prefix = "Saturday, January 1, 2000\t00:00:00\tERROR:\t";
  // Each held-back line appears once and in its old order, followed by the new one.
  EXPECT_EQ(ReadFile(path), before + prefix + "first held back\r\n" + prefix +
                                "second held back\r\n" + prefix + "third\r\n");
}

TEST_F(LogFileTest, DestructionWritesThePendingLines) {
  SetNow(3, 7, 2001, 14, 5, 9);
  {
    // The inner block ends the log's life before the file is read; no Flush is called.
    LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);
    log.LogFailure("at shutdown");
  }
  EXPECT_EQ(ReadFile(logs_ + "ZUV.log"),
            "Wednesday, March 7, 2001\t14:05:09\tFAILURE:\tat shutdown\r\n");
}

// Many writers and concurrent flushers: every line reaches the file exactly
// once and whole, and each writer's lines keep their order.
TEST_F(LogFileTest, ConcurrentWritersAndFlusherLoseAndTearNothing) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 3000;
  LogFile log(kEventLogName, logs_, kRotationNone, kDefaultLogLevelMask);

  // Two flushers, as the server's flusher thread and FlushLogs may overlap.
  std::atomic<bool> writing{true};
  auto flushWhileWriting = [&] {
    while (writing.load()) {
      // The result is ignored on purpose: a flush may fail while the other one holds the file, and
      // its lines then stay queued for a later one.
      log.Flush();
      std::this_thread::yield();
    }
  };
  std::thread flusher(flushWhileWriting);
  std::thread secondFlusher(flushWhileWriting);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        std::string message = "writer " + std::to_string(t) + " line " + std::to_string(i) +
                              std::string(size_t(i % 97), 'x');
        log.LogError(message);
      }
    });
  }
  // The order matters: once the writers are done and both flushers have ended, nothing is queued
  // any more and no one competes for the file, so the last flush must succeed and leave nothing
  // behind.
  for (std::thread& writer : writers) writer.join();
  writing.store(false);
  flusher.join();
  secondFlusher.join();
  ASSERT_TRUE(log.Flush());
  EXPECT_FALSE(log.HasPendingLines());

  std::string content = ReadFile(logs_ + "ZUV.log");
  // A writer not seen yet starts at 0, the value the map gives to a new key.
  std::map<int, int> nextLine;  // writer -> the line number expected next
  size_t count = 0;
  size_t start = 0;
  const std::string prefix = "Saturday, January 1, 2000\t00:00:00\tERROR:\twriter ";
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << start;
    std::string line = content.substr(start, end - start);
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    int writer = 0, number = 0, consumed = 0;
    // %n stores how many characters were read but does not count in the result, so 2 means both
    // numbers were found. The offset then tells where the x's begin.
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d line %d%n", &writer, &number, &consumed),
              2)
        << line;
    EXPECT_EQ(line.substr(prefix.size() + size_t(consumed)), std::string(size_t(number % 97), 'x'));
    // A lost, repeated or swapped line breaks the count of its writer. Lines of different writers
    // may mix freely.
    EXPECT_EQ(number, nextLine[writer]) << "writer " << writer;
    nextLine[writer] = number + 1;
    ++count;
    // Skips the two characters of the line end.
    start = end + 2;
  }
  // 8 writers with 3000 lines each make 24000. The loop above cannot notice lines missing at a
  // writer's end; this count and the check below do.
  EXPECT_EQ(count, size_t(kThreads) * kLinesPerThread);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextLine[t], kLinesPerThread);
}

}  // namespace
}  // namespace zuv
