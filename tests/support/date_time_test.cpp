/*
 * Checks calendar conversion, second arithmetic, token formatting and time zone offsets of
 * DateTime, mostly through tables of inputs and expected results. Tests of pure calendar math need
 * no clock, while those that depend on the current time or the local bias install a manual clock
 * through a fixture that puts the old one back. The last tests select the system clock instead and
 * steer it through the TZ environment variable, which a scope object restores. The installed clock
 * and TZ are shared by the whole process, so each test sets the one it relies on before it builds
 * or formats a DateTime.
 */
#include "support/date_time.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace zuv {
namespace {

std::string Str(const ZUVString& s) { return s.ToStdString(); }

// Installs a manual clock for the test's duration.
class DateTimeClockTest : public ::testing::Test {
 protected:
  // SetDateTimeClock hands back the clock it replaces, which is kept so that TearDown can
  // reinstall it.
  void SetUp() override { previous_ = SetDateTimeClock(&clock_); }
  // Runs before the fixture and its clock_ are destroyed, so the global clock pointer does not
  // outlive the object it points to.
  void TearDown() override { SetDateTimeClock(previous_); }

  // The defaults, no shift and offset zero, render the time as it stands with the local offset.
  // The offset is passed as text so that rows can hold fractions such as "-5.5".
  std::string Render(const DateTime& t, const char* format, bool shift = false,
                     const char* offset = "0") {
    return Str(t.Format(TextPiece(format), shift, Decimal(offset)));
  }

  // The test framework builds a new fixture for each test, so a bias or time set in one test does
  // not carry over to the next.
  ManualDateTimeClock clock_;
  DateTimeClock* previous_ = nullptr;
};

// Pins absolute values in both directions. The rows surround the places where leap rules matter:
// 2000 has a 29 February, so 1 March follows at 2451604, while in 1900 the number after 28
// February (2415078) is already 1 March.
TEST(DateTimeCalendarTest, DayNumbers) {
  struct Row {
    int32_t month, day, year, dayNumber;
  };
  const Row rows[] = {
      {1, 1, 2000, 2451544}, {1, 1, 1970, 2440587}, {12, 31, 1999, 2451543},
      {2, 29, 2000, 2451603}, {3, 1, 2000, 2451604}, {2, 28, 1900, 2415078},
      {3, 1, 1900, 2415079},  {10, 15, 1582, 2299160}, {1, 1, 2100, 2488069},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DateTime::DayNumber(r.month, r.day, r.year), r.dayNumber)
        << r.year << "-" << r.month << "-" << r.day;
    int32_t month = 0, day = 0, year = 0;
    DateTime::DateOfDayNumber(r.dayNumber, &month, &day, &year);
    EXPECT_EQ(month, r.month);
    EXPECT_EQ(day, r.day);
    EXPECT_EQ(year, r.year);
  }
}

// Walks a hand-kept calendar from 1 January 1800 to 31 December 2400 next to the day number. Only
// the starting number and weekday come from DateTime; after that each must advance by exactly one
// per day, across common century years (1800, 1900) and leap ones (2000, 2400).
TEST(DateTimeCalendarTest, EveryDayOfFourCenturiesRoundTrips) {
  int32_t month = 1, day = 1, year = 1800;
  int32_t n = DateTime::DayNumber(month, day, year);
  int32_t weekday = DateTime::DayOfWeek(n);
  while (year < 2401) {
    int32_t m = 0, d = 0, y = 0;
    DateTime::DateOfDayNumber(n, &m, &d, &y);
    // Month and day are joined into one number, so 7 March compares as 307. The ASSERT forms stop
    // at the first bad day, since one error would otherwise be reported for many of the more than
    // 200,000 days.
    ASSERT_EQ(m * 100 + d, month * 100 + day) << y << " / " << n;
    ASSERT_EQ(y, year) << n;
    ASSERT_EQ(DateTime::DayNumber(month, day, year), n);
    ASSERT_EQ(DateTime::DayOfWeek(n), weekday);
    n++;
    // Weekdays run from 1 to 7, so 7 wraps to 1 and other values go up by one.
    weekday = weekday % 7 + 1;
    // DaysInMonth decides when the month rolls over, so a wrong month length would put this
    // calendar out of step with DateOfDayNumber.
    if (++day > DateTime::DaysInMonth(month, year)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        year++;
      }
    }
  }
}

// Sunday is 1 and Saturday is 7: 1 January 2000, a Saturday, gives 7, and 2 June 2024, a Sunday,
// gives 1.
TEST(DateTimeCalendarTest, DayOfWeek) {
  struct Row {
    int32_t month, day, year, dayOfWeek;
  };
  const Row rows[] = {{1, 1, 2000, 7}, {1, 1, 1970, 5}, {3, 7, 2001, 4},
                      {2, 29, 2024, 5}, {6, 2, 2024, 1}, {12, 31, 1899, 1}};
  for (const Row& r : rows) {
    EXPECT_EQ(DateTime::DayOfWeek(DateTime::DayNumber(r.month, r.day, r.year)), r.dayOfWeek)
        << r.year << "-" << r.month << "-" << r.day;
  }
}

// Weeks are blocks of seven days counted from 1 January, whatever its weekday: (dayOfYear - 1) / 7
// + 1. Day 7 is in week 1 and day 8 in week 2; day 36 gives 35 / 7 + 1 = 6, and the last day of
// any year falls in week 53.
TEST(DateTimeCalendarTest, DayOfYearLeapYearsAndMonthLengths) {
  struct Row {
    int32_t month, day, year, dayOfYear, week;
  };
  const Row rows[] = {{1, 1, 2023, 1, 1},     {1, 7, 2023, 7, 1},    {1, 8, 2023, 8, 2},
                      {2, 5, 2005, 36, 6},    {3, 1, 2024, 61, 9},   {3, 1, 2023, 60, 9},
                      {12, 31, 2024, 366, 53}, {12, 31, 2023, 365, 53}, {12, 31, 1900, 365, 53}};
  for (const Row& r : rows) {
    int32_t dayOfYear = 0, week = 0;
    DateTime::DayOfYear(r.month, r.day, r.year, &dayOfYear, &week);
    EXPECT_EQ(dayOfYear, r.dayOfYear) << r.year << "-" << r.month << "-" << r.day;
    EXPECT_EQ(week, r.week) << r.year << "-" << r.month << "-" << r.day;
  }
  struct LeapRow {
    int32_t year;
    bool leap;
  };
  const LeapRow leaps[] = {{2000, true},  {1900, false}, {2024, true}, {2023, false},
                           {2100, false}, {2400, true},  {1600, true}, {4, true}};
  for (const LeapRow& r : leaps) EXPECT_EQ(DateTime::IsLeapYear(r.year), r.leap) << r.year;

  const int32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t m = 1; m <= 12; m++) EXPECT_EQ(DateTime::DaysInMonth(m, 2023), lengths[m - 1]);
  EXPECT_EQ(DateTime::DaysInMonth(2, 2024), 29);
  EXPECT_EQ(DateTime::DaysInMonth(2, 1900), 28);
  // Months outside 1 to 12 yield a length of zero.
  EXPECT_EQ(DateTime::DaysInMonth(0, 2024), 0);
  EXPECT_EQ(DateTime::DaysInMonth(13, 2024), 0);
}

// Seconds of the day must stay within 0 to 86399, with the overflow moved into the day number.
// Subtracting 90000 at 0:30 gives 1800 - 90000 = -88200, which needs two days (172800) to become
// positive, hence day change -2 and 84600 seconds.
TEST(DateTimeArithmeticTest, SecondsCarryIntoDays) {
  struct Row {
    const char* what;
    int32_t startSeconds;
    void (DateTime::*op)(uint32_t);
    uint32_t count;
    int32_t dayChange, endSeconds;
  };
  // The 2000000 hour row equals 7.2 billion seconds, more than a uint32_t holds, so hours cannot
  // simply be multiplied into a 32-bit second count. It must come out as 83333 days and 8 hours.
  const Row rows[] = {
      {"add 90000 at 23:00", 23 * 3600, &DateTime::AddSeconds, 90000, 2, 0},
      {"add 3600 at 23:30", 23 * 3600 + 1800, &DateTime::AddSeconds, 3600, 1, 1800},
      {"add 86399 at 0:00", 0, &DateTime::AddSeconds, 86399, 0, 86399},
      {"add 1 at 23:59:59", 86399, &DateTime::AddSeconds, 1, 1, 0},
      {"subtract 1 at 0:00", 0, &DateTime::SubtractSeconds, 1, -1, 86399},
      {"subtract 90000 at 1:00", 3600, &DateTime::SubtractSeconds, 90000, -1, 0},
      {"subtract 90000 at 0:30", 1800, &DateTime::SubtractSeconds, 90000, -2, 84600},
      {"add 90 minutes at 23:00", 23 * 3600, &DateTime::AddMinutes, 90, 1, 1800},
      {"subtract 90 minutes at 1:00", 3600, &DateTime::SubtractMinutes, 90, -1, 84600},
      {"add 48 hours", 7200, &DateTime::AddHours, 48, 2, 7200},
      {"add 25 hours at 23:00", 23 * 3600, &DateTime::AddHours, 25, 2, 0},
      {"subtract 3 hours at 2:00", 7200, &DateTime::SubtractHours, 3, -1, 23 * 3600},
      {"add 2000000 hours", 0, &DateTime::AddHours, 2000000, 83333, 8 * 3600},
      {"subtract 3 days", 5000, &DateTime::SubtractDays, 3, -3, 5000},
  };
  const int32_t start = 2451544;
  for (const Row& r : rows) {
    DateTime t(start, r.startSeconds);
    (t.*r.op)(r.count);
    EXPECT_EQ(t.GetDayNumber(), start + r.dayChange) << r.what;
    EXPECT_EQ(t.GetSecondsOfDay(), r.endSeconds) << r.what;
  }
}

TEST(DateTimeArithmeticTest, AccessorsAndStamp) {
  const DateTime t = DateTime::FromCalendar(3, 7, 2001, 14, 5, 9);
  EXPECT_EQ(t.GetYear(), 2001);
  EXPECT_EQ(t.GetMonth(), 3);
  EXPECT_EQ(t.GetDay(), 7);
  EXPECT_EQ(t.GetHour(), 14);
  EXPECT_EQ(t.GetMinute(), 5);
  EXPECT_EQ(t.GetSecond(), 9);
  EXPECT_EQ(Str(t.GetStamp()), "20010307140509");
  // The year is not padded to four digits, so a stamp for year 999 has 13 characters instead of
  // 14.
  EXPECT_EQ(Str(DateTime::FromCalendar(1, 1, 999, 0, 0, 0).GetStamp()), "9990101000000");
  EXPECT_EQ(Str(DateTime::FromCalendar(12, 31, 2024, 23, 59, 59).GetStamp()), "20241231235959");

  DateTime copy(t);
  EXPECT_TRUE(copy == t);
  copy.AddSeconds(1);
  EXPECT_FALSE(copy == t);
  copy = t;
  EXPECT_TRUE(copy == t);
}

// A default-constructed DateTime takes its value from the clock at that moment. Three seconds
// after 23:59:58 on 29 February 2024 is 00:00:01 on 1 March, so the advance must also carry
// through the leap day.
TEST_F(DateTimeClockTest, ConstructorReadsTheInstalledClock) {
  const DateTime set = DateTime::FromCalendar(2, 29, 2024, 23, 59, 58);
  clock_.Set(set);
  EXPECT_TRUE(DateTime() == set);
  clock_.AdvanceSeconds(3);
  const DateTime later;
  EXPECT_EQ(Str(later.GetStamp()), "20240301000001");
}

// A token is a name between two SOH bytes. An octal escape takes at most three digits, so "\0010h"
// is SOH followed by "0h", the padded form of "h".
TEST_F(DateTimeClockTest, EveryFormatToken) {
  clock_.SetBiasMinutes(300);
  const DateTime t = DateTime::FromCalendar(3, 7, 2001, 14, 5, 9);  // a Wednesday
  struct Row {
    const char* format;
    const char* want;
  };
  // Names are case-sensitive: "hh" is the 24-hour form and "hH" is unknown. Text that forms no
  // known token is kept along with its SOH, and the SOH that ends an unknown name may open the
  // next token, so "\001X\001hh\001" becomes "\001X14".
  const Row rows[] = {
      {"\001h\001", "2"},           {"\0010h\001", "02"},        {"\001hh\001", "14"},
      {"\001m\001", "5"},           {"\0010m\001", "05"},        {"\001s\001", "9"},
      {"\0010s\001", "09"},         {"\001AMPM\001", "PM"},      {"\001MN\001", "March"},
      {"\001AMN\001", "Mar"},       {"\001M\001", "3"},          {"\0010M\001", "03"},
      {"\001D\001", "7"},           {"\0010D\001", "07"},        {"\001YYYY\001", "2001"},
      {"\001YY\001", "01"},         {"\001DW\001", "Wednesday"}, {"\001ADW\001", "Wed"},
      {"\001#DW\001", "4"},         {"\001DY\001", "66"},        {"\0010DY\001", "066"},
      {"\001WY\001", "10"},         {"\0010WY\001", "10"},       {"\001JD\001", "2451975"},
      {"\001GMTo\001", "-0500"},
      // Texts around tokens, repeated tokens, unknown tokens and stray SOHs.
      {"at \001hh\001h", "at 14h"},
      {"\001D\001.\001D\001.\001D\001", "7.7.7"},
      {"\001X\001", "\001X\001"},
      {"\001hH\001", "\001hH\001"},
      {"\001X\001hh\001", "\001X14"},
      {"\001\001hh\001", "\00114"},
      {"end\001", "end\001"},
      {"\001hh", "\001hh"},
      {"", ""},
      {"no tokens", "no tokens"},
  };
  for (const Row& r : rows) EXPECT_EQ(Render(t, r.format), r.want) << "format " << r.format;
}

// Hours 0 and 12 both show as 12 and differ only in AM or PM. The last two columns set the padded
// 12-hour "0h" against the 24-hour "hh", so half past midnight ends in "12 00".
TEST_F(DateTimeClockTest, TwelveHourClock) {
  struct Row {
    int32_t hour, minute;
    const char* want;
  };
  const Row rows[] = {{0, 30, "12:30 AM 12 00"}, {12, 30, "12:30 PM 12 12"},
                      {13, 30, "1:30 PM 01 13"}, {11, 59, "11:59 AM 11 11"},
                      {9, 5, "9:05 AM 09 09"},   {23, 0, "11:00 PM 11 23"}};
  for (const Row& r : rows) {
    const DateTime t = DateTime::FromCalendar(1, 2, 2020, r.hour, r.minute, 0);
    EXPECT_EQ(Render(t, "\001h\001:\0010m\001 \001AMPM\001 \0010h\001 \001hh\001"), r.want);
  }
}

// Padding widths differ by token: two digits for "YY" and "0WY", three for "0DY". Day 36 therefore
// reads "036" or "36", and 2000 shortens to "00" rather than "0".
TEST_F(DateTimeClockTest, YearAndDayOfYearTokens) {
  const DateTime t = DateTime::FromCalendar(2, 5, 2005);
  EXPECT_EQ(Render(t, "\001YY\001 \0010DY\001 \001DY\001 \0010WY\001 \001WY\001"), "05 036 36 06 6");
  const DateTime y2k = DateTime::FromCalendar(1, 1, 2000);
  EXPECT_EQ(Render(y2k, "\001YY\001 \0010DY\001 \001#DW\001 \001ADW\001"), "00 001 7 Sat");
  const DateTime leapEnd = DateTime::FromCalendar(12, 31, 2024);
  EXPECT_EQ(Render(leapEnd, "\001DY\001 \001WY\001"), "366 53");
}

TEST_F(DateTimeClockTest, PredefinedFormats) {
  clock_.SetBiasMinutes(300);
  const DateTime t = DateTime::FromCalendar(3, 7, 2001, 14, 5, 9);
  EXPECT_EQ(Render(t, TimeFormat), "14:05:09");
  EXPECT_EQ(Render(t, DateFormat), "3/07/2001");
  EXPECT_EQ(Render(t, HeaderDateFormat), "Wed, 07 Mar 2001 14:05:09 -0500");
  EXPECT_EQ(Render(t, LongDateFormat), "Wednesday, March 7, 2001");
  // Format called with the text alone must give the same result as with no shift and a zero
  // offset.
  EXPECT_EQ(Str(t.Format(TextPiece(TimeFormat))), "14:05:09");
}

TEST(DateTimeOffsetTest, OffsetTexts) {
  struct Row {
    const char* hours;
    const char* want;
  };
  const Row rows[] = {{"-5", "-0500"}, {"5.5", "+0530"}, {"10", "+1000"}, {"0", "GMT"},
                      {"", "GMT"},     {"-0.5", "-0030"}, {"0.5", "+0030"}, {"5.25", "+0500"},
                      {"5.75", "+0500"}, {"-9.5", "-0930"}, {"12", "+1200"}, {"-10", "-1000"},
                      {"+3", "+0300"}, {"0.25", "GMT"}};
  for (const Row& r : rows) {
    EXPECT_EQ(Str(DateTime::OffsetText(Decimal(r.hours))), r.want) << r.hours;
  }
}

// The bias is the minutes to add to local time to reach GMT, so zones west of it are positive and
// the offset has the opposite sign. Fractions are cut toward zero: a bias of 570 is 9.5 hours and
// gives -9, and -330 gives 5.
TEST_F(DateTimeClockTest, LocalOffsetFromTheStandardBias) {
  struct Row {
    int32_t bias;
    int32_t hours;
    const char* text;
  };
  const Row rows[] = {{300, -5, "-0500"}, {-60, 1, "+0100"}, {0, 0, "GMT"},
                      {-330, 5, "+0500"}, {570, -9, "-0900"}, {-600, 10, "+1000"}};
  const DateTime t = DateTime::FromCalendar(6, 1, 2010, 12, 0, 0);
  for (const Row& r : rows) {
    clock_.SetBiasMinutes(r.bias);
    EXPECT_EQ(DateTime::LocalOffsetHours(), r.hours) << r.bias;
    EXPECT_EQ(Render(t, "\001GMTo\001"), r.text) << r.bias;
  }
}

// The time moves by the requested offset minus the local offset in whole hours. With bias -60 and
// offset 0.5 that is 0.5 - 1, half an hour back, so 00:10 becomes 23:40 on the day before. The JD
// token keeps the unshifted day number even when the printed date changes.
TEST_F(DateTimeClockTest, ShiftingToAZoneOffset) {
  struct Row {
    int32_t bias;
    const char* offset;
    bool shift;
    int32_t hour, minute;
    const char* want;
  };
  const char* format = "\001YYYY\001-\0010M\001-\0010D\001 \001hh\001:\0010m\001 \001GMTo\001 \001JD\001";
  const Row rows[] = {
      // Five hours west, shifted to +1: six hours forward, the day number unshifted.
      {300, "1", true, 23, 30, "2001-03-08 05:30 +0100 2451975"},
      // Offset zero: no shift, the local offset is shown.
      {300, "0", true, 23, 30, "2001-03-07 23:30 -0500 2451975"},
      // Offset equal to the local one: a shift by zero that shows the offset.
      {300, "-5", true, 23, 30, "2001-03-07 23:30 -0500 2451975"},
      // Without the shift flag the given offset is ignored.
      {300, "1", false, 23, 30, "2001-03-07 23:30 -0500 2451975"},
      // Negative shifts with half hours: +1 to -5.5 is 6.5 hours back.
      {-60, "-5.5", true, 3, 0, "2001-03-06 20:30 -0530 2451975"},
      {-60, "0.5", true, 0, 10, "2001-03-06 23:40 +0030 2451975"},
      // Positive half-hour shift from GMT.
      {0, "5.5", true, 20, 0, "2001-03-08 01:30 +0530 2451975"},
      // A half-hour local zone counts as its whole hours.
      {-330, "5.5", true, 10, 0, "2001-03-07 10:30 +0530 2451975"},
  };
  for (const Row& r : rows) {
    clock_.SetBiasMinutes(r.bias);
    const DateTime t = DateTime::FromCalendar(3, 7, 2001, r.hour, r.minute, 0);
    EXPECT_EQ(Render(t, format, r.shift, r.offset), r.want)
        << "bias " << r.bias << " offset " << r.offset;
  }
  // The loop leaves the bias of its last row behind, so it is set again before the header format
  // is checked. There the weekday moves along with the date, from Wednesday to Thursday.
  clock_.SetBiasMinutes(300);
  const DateTime t = DateTime::FromCalendar(3, 7, 2001, 23, 30, 0);
  EXPECT_EQ(Render(t, HeaderDateFormat, true, "1"), "Thu, 08 Mar 2001 05:30:00 +0100");
}

// Sets TZ for the scope and restores it afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = getenv("TZ");
    // Tells an unset TZ from one set to empty text, as the destructor has to restore each
    // differently.
    hadOld_ = old != nullptr;
    // The text is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable.
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read the changed TZ before any local time is computed.
    tzset();
  }
  ~ScopedZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// The bias must be that of standard time on whatever day the test runs. POSIX zone texts count
// west as positive, like the bias, so EST5 is 300. Half hours are kept here: NST3:30 gives 210.
TEST(DateTimeSystemClockTest, StandardBiasIgnoresDaylightTime) {
  struct Row {
    const char* zone;
    int32_t bias;
  };
  // POSIX zone rules, so that no zone database is needed.
  const Row rows[] = {{"UTC0", 0},
                      {"EST5EDT,M3.2.0,M11.1.0", 300},
                      {"CET-1CEST,M3.5.0,M10.5.0/3", -60},
                      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600},  // daylight time in January
                      {"IST-5:30", -330},
                      {"NST3:30NDT,M3.2.0,M11.1.0", 210}};
  // A null clock selects the system clock, which follows TZ.
  SetDateTimeClock(nullptr);
  for (const Row& r : rows) {
    ScopedZone zone(r.zone);
    EXPECT_EQ(GetDateTimeClock()->StandardBiasMinutes(), r.bias) << r.zone;
  }
}

// With TZ at UTC0 local time equals epoch time, so the expected day and second follow directly
// from time().
TEST(DateTimeSystemClockTest, NowIsTheLocalTime) {
  SetDateTimeClock(nullptr);
  ScopedZone zone("UTC0");
  // The clock is read between two calls of time(), and the values are compared only if both
  // returned the same second. Otherwise the expected second would be ambiguous.
  for (int attempt = 0; attempt < 3; attempt++) {
    const time_t before = time(nullptr);
    const DateTime now;
    const time_t after = time(nullptr);
    if (before != after) continue;  // a second boundary passed; try again
    // 2440587 is the day number of 1 January 1970, to which the whole days since the epoch are
    // added.
    EXPECT_EQ(now.GetDayNumber(), 2440587 + int32_t(before / 86400));
    EXPECT_EQ(now.GetSecondsOfDay(), int32_t(before % 86400));
    return;
  }
  // Reached only if all three attempts crossed a second boundary, so that the test cannot pass
  // without having compared anything.
  ADD_FAILURE() << "the clock kept crossing second boundaries";
}

}  // namespace
}  // namespace zuv
