/*
 * Checks that a tag-use log queues a line only if its mask asks for tag use, formats each line
 * from clock, tag, host and page, and writes them at Flush to a file named after the rotation
 * period.
 */
#include "logging/tag_use_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/logging/log_test_support.h"

namespace zuv {
namespace {

using TagUseLogTest = LogTestBase;

TEST_F(TagUseLogTest, NothingIsQueuedWithoutTagUseInTheMask) {
  TagUseLog log(logs_, kRotationMonthly, kLogError | kLogFailure | kLogAdmin);
  log.LogTagUse("zuvTime", "www.example.com", "/srv/www/index.zuv");
  EXPECT_FALSE(log.HasPendingLines());
  EXPECT_TRUE(log.Flush());
  // With nothing queued the flush still succeeds, and it must not create the log folder as a side
  // effect.
  EXPECT_FALSE(Exists(logs_));
}

TEST_F(TagUseLogTest, LinesCarryTagHostAndPageInOrder) {
  SetNow(12, 17, 2026, 9, 30, 0);
  TagUseLog log(logs_, kRotationMonthly, kLogError | kLogTagUse);
  log.LogTagUse("zuvFirst", "www.example.com", "/srv/www/index.zuv");
  log.LogTagUse("zuvSecond", "www.example.com", "/srv/www/index.zuv");
  // An empty host keeps its column, so the expected line has two tabs in a row.
  log.LogTagUse("zuvThird", "", "/srv/www/index.zuv");
  EXPECT_EQ(log.GetPendingLineCount(), 3u);
  ASSERT_TRUE(log.Flush());

  const std::string prefix = "Thursday, December 17, 2026\t09:30:00\tZUVTAG:\t";
  EXPECT_EQ(ReadFile(logs_ + "ZUV Tag Use.2026.12.M.log"),
            prefix + "zuvFirst\twww.example.com\t/srv/www/index.zuv\r\n" +
            prefix + "zuvSecond\twww.example.com\t/srv/www/index.zuv\r\n" +
            prefix + "zuvThird\t\t/srv/www/index.zuv\r\n");
}

TEST_F(TagUseLogTest, UsesItsOwnNameAndRotation) {
  TagUseLog log(logs_, kRotationWeekly, kLogTagUse);
  EXPECT_EQ(log.GetBasePath().ToStdString(), logs_ + kTagUseLogName);
  DateTime thursday = DateTime::FromCalendar(12, 17, 2026);
  // The weekly name carries the week's Sunday: Thursday, December 17 gives 2026.12.13.
  EXPECT_EQ(log.GetFileName(thursday).ToStdString(), logs_ + "ZUV Tag Use.2026.12.13.W.log");
}

TEST(TagUseLogFormatTest, MessageIsTagTabHostTabPath) {
  EXPECT_EQ(TagUseLog::FormatMessage("zuvIf", "host", "/p/a.zuv").ToStdString(),
            "zuvIf\thost\t/p/a.zuv");
}

}  // namespace
}  // namespace zuv
