// DateTime: a local wall-clock date and time as a day number (the Julian Day
// Number minus one) and seconds since midnight, with integer calendar
// conversions and rendering through format texts whose tokens sit between
// SOH characters (byte 1). A value type: one thread at a time per object; the
// static helpers and the clock hook may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/text_piece.h"
#include "core/zuv_string.h"
#include "support/decimal.h"

namespace zuv {

// Predefined formats ("\001" is the token delimiter).
// 14:05:09
inline constexpr const char* TimeFormat = "\001hh\001:\0010m\001:\0010s\001";
// 3/07/2001
inline constexpr const char* DateFormat = "\001M\001/\0010D\001/\001YYYY\001";
// Wed, 07 Mar 2001 14:05:09 -0500
inline constexpr const char* HeaderDateFormat =
    "\001ADW\001, \0010D\001 \001AMN\001 \001YYYY\001 \001hh\001:\0010m\001:\0010s\001 \001GMTo\001";
// Wednesday, March 7, 2001
inline constexpr const char* LongDateFormat = "\001DW\001, \001MN\001 \001D\001, \001YYYY\001";

// Local broken-down time as the clock reads it (month 1-12, day 1-31).
struct LocalClockReading {
  int32_t year = 1970;
  int32_t month = 1;
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// The source of the current local time and of the zone's standard bias.
// Implementations must be callable from any thread.
class DateTimeClock {
 public:
  virtual ~DateTimeClock();
  // The current local wall-clock time.
  virtual LocalClockReading Now() = 0;
  // The standard (non-daylight) bias in minutes: UTC = local time + bias,
  // so 300 for five hours west of Greenwich, -60 for one hour east.
  virtual int32_t StandardBiasMinutes() = 0;
};

// Installs clock for the whole process and answers the previous one (the
// system clock is answered as itself); null restores the system clock.
// REQUIRES: clock outlives its installation.
DateTimeClock* SetDateTimeClock(DateTimeClock* clock);
// The installed clock (the system clock unless replaced).
DateTimeClock* GetDateTimeClock();

class DateTime;

// A clock for tests and tools: a settable instant and bias, safe to read
// from any thread while another thread sets it.
class ManualDateTimeClock : public DateTimeClock {
 public:
  ManualDateTimeClock();  // 2000-01-01 00:00:00, bias 0
  LocalClockReading Now() override;
  int32_t StandardBiasMinutes() override { return bias_.load(); }

  void Set(const DateTime& now);
  void SetBiasMinutes(int32_t bias) { bias_.store(bias); }
  void AdvanceSeconds(uint32_t seconds);

 private:
  std::atomic<int64_t> instant_;  // day number * 86400 + seconds
  std::atomic<int32_t> bias_;
};

class DateTime {
 public:
  static constexpr int32_t kSecondsPerDay = 86400;
  static constexpr int32_t kSecondsPerMinute = 60;
  static constexpr int32_t kMinutesPerHour = 60;

  // The current local time from the installed clock.
  DateTime();
  // REQUIRES: 0 <= seconds < 86400.
  DateTime(int32_t dayNumber, int32_t seconds);
  // The given local date and time. REQUIRES: a valid date, hour 0-23,
  // minute and second 0-59.
  static DateTime FromCalendar(int32_t month, int32_t day, int32_t year,
                               int32_t hour = 0, int32_t minute = 0, int32_t second = 0);
  DateTime(const DateTime& other) = default;
  DateTime& operator=(const DateTime& other) = default;
  virtual ~DateTime();

  // Second arithmetic; seconds stay within 0-86399 and carry into the day.
  void AddSeconds(uint32_t n);
  void SubtractSeconds(uint32_t n);
  void AddMinutes(uint32_t n);
  void AddHours(uint32_t n);
  void SubtractMinutes(uint32_t n);
  void SubtractHours(uint32_t n);
  // The day number minus n; the seconds are untouched.
  void SubtractDays(uint32_t n);

  uint16_t GetYear() const;
  uint8_t GetMonth() const;
  uint8_t GetDay() const;
  uint8_t GetHour() const;
  uint8_t GetMinute() const;
  uint8_t GetSecond() const;
  int32_t GetDayNumber() const { return dayNumber_; }
  int32_t GetSecondsOfDay() const { return seconds_; }

  // "YYYYMMDDhhmmss", the year in plain decimal: 20010307140509.
  ZUVString GetStamp() const;
  // Renders the value through format. When shift is set and zoneOffset (in
  // hours, e.g. -5 or 5.5) is not zero, the value is moved from the local
  // standard offset to zoneOffset and ^GMTo^ shows zoneOffset; otherwise
  // ^GMTo^ shows the local standard offset.
  ZUVString Format(TextPiece format, bool shift, const Decimal& zoneOffset) const;
  ZUVString Format(TextPiece format) const { return Format(format, false, Decimal()); }

  // The local standard offset in whole hours (toward zero) of the installed clock.
  static int32_t LocalOffsetHours();
  // "+hhmm" / "-hhmm" from an offset in hours; "GMT" for a zero offset.
  static ZUVString OffsetText(const Decimal& hours);

  // Calendar helpers.
  static int32_t DayNumber(int32_t month, int32_t day, int32_t year);
  static void DateOfDayNumber(int32_t dayNumber, int32_t* month, int32_t* day, int32_t* year);
  // 1 (Sunday) to 7 (Saturday).
  static int32_t DayOfWeek(int32_t dayNumber);
  // Day of the year (1-366) and week of the year ((day of year - 1) / 7 + 1).
  static void DayOfYear(int32_t month, int32_t day, int32_t year, int32_t* dayOfYear,
                        int32_t* weekOfYear);
  static bool IsLeapYear(int32_t year);
  // 0 for a month outside 1-12.
  static int32_t DaysInMonth(int32_t month, int32_t year);

  static const char* MonthName(int32_t month);  // "" outside 1-12
  static const char* MonthAbbreviation(int32_t month);
  static const char* DayName(int32_t dayOfWeek);  // 1 = Sunday; "" outside 1-7
  static const char* DayAbbreviation(int32_t dayOfWeek);

 private:
  void AddWholeSeconds(uint64_t n);
  void SubtractWholeSeconds(uint64_t n);

  int32_t dayNumber_;
  int32_t seconds_;
};

bool operator==(const DateTime& a, const DateTime& b);

}  // namespace zuv
