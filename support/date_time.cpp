// DateTime: calendar arithmetic, formatting and the clock hook.

#include "support/date_time.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zuv {

namespace {

constexpr char kTokenDelimiter = '\001';

const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
const char* const kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kDayAbbreviations[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// February is held at its common-year length; DaysInMonth answers 29 for a leap year before it
// reaches this table.
constexpr int32_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The zone as the TZ variable names it (empty: the system's zone file); a
// cached reading holds only while it is unchanged.
bool SameZone(const std::string& cached, bool cachedSet) {
  const char* zone = getenv("TZ");
  // An unset TZ and a TZ set to empty text are both remembered as an empty string, so cachedSet is
  // what tells them apart.
  if (zone == nullptr) return !cachedSet;
  return cachedSet && cached == zone;
}

// Stores a copy of the text, not the pointer from getenv, which a later change to the environment
// may invalidate.
void RememberZone(std::string* cached, bool* cachedSet) {
  const char* zone = getenv("TZ");
  *cachedSet = zone != nullptr;
  cached->assign(zone != nullptr ? zone : "");
}

// The system clock: local time from localtime_r, the standard bias from the
// zone's offset on a date of the current year that is not in daylight time.
// Both take the C library's zone lock, which every request thread would
// contend for, so each thread keeps its last reading: the local time for the
// current second, the bias (and the tzset that notices a new zone file) for
// the current minute, both for as long as TZ names the same zone.
class SystemDateTimeClock : public DateTimeClock {
 public:
  LocalClockReading Now() override {
    // The time is read once and serves as both cache key and input, so a stored reading belongs to
    // the second it is filed under.
    const time_t now = time(nullptr);
    NowCache& cache = nowCache_;
    if (cache.valid && cache.second == now && SameZone(cache.zone, cache.zoneSet)) {
      return cache.reading;
    }
    struct tm local;
    std::memset(&local, 0, sizeof local);
    localtime_r(&now, &local);
    LocalClockReading reading;
    reading.year = local.tm_year + 1900;
    reading.month = local.tm_mon + 1;
    reading.day = local.tm_mday;
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    reading.second = local.tm_sec;
    cache.second = now;
    cache.reading = reading;
    RememberZone(&cache.zone, &cache.zoneSet);
    cache.valid = true;
    return reading;
  }

  int32_t StandardBiasMinutes() override {
    const time_t now = time(nullptr);
    BiasCache& cache = biasCache_;
    // The key is the whole minute, so a bias is reused until the minute number changes or TZ does.
    if (cache.valid && cache.minute == now / 60 && SameZone(cache.zone, cache.zoneSet)) {
      return cache.bias;
    }
    const int32_t bias = ReadStandardBias(now);
    cache.minute = now / 60;
    cache.bias = bias;
    RememberZone(&cache.zone, &cache.zoneSet);
    cache.valid = true;
    return bias;
  }

 private:
  struct NowCache {
    bool valid = false;
    time_t second = 0;
    LocalClockReading reading;
    bool zoneSet = false;
    std::string zone;
  };
  struct BiasCache {
    bool valid = false;
    time_t minute = 0;
    int32_t bias = 0;
    bool zoneSet = false;
    std::string zone;
  };

  // Probes noon UTC on 1 January and 1 July of the current UTC year and answers from the first one
  // that is in standard time. Where January falls in daylight time, as in southern zones, July
  // supplies the answer.
  static int32_t ReadStandardBias(time_t now) {
    tzset();
    struct tm today;
    std::memset(&today, 0, sizeof today);
    gmtime_r(&now, &today);
    long offsets[2] = {0, 0};
    const int months[2] = {0, 6};  // January and July
    for (int i = 0; i < 2; i++) {
      struct tm probe;
      std::memset(&probe, 0, sizeof probe);
      probe.tm_year = today.tm_year;
      probe.tm_mon = months[i];
      probe.tm_mday = 1;
      probe.tm_hour = 12;
      // timegm reads the probe as UTC, so the instant does not depend on the local zone;
      // localtime_r then tells which offset and daylight flag hold there.
      const time_t instant = timegm(&probe);
      struct tm local;
      std::memset(&local, 0, sizeof local);
      localtime_r(&instant, &local);
      offsets[i] = local.tm_gmtoff;
      // tm_gmtoff is seconds east of UTC while the bias is minutes west, hence the minus sign:
      // -18000 gives 300.
      if (local.tm_isdst == 0) return int32_t(-local.tm_gmtoff / 60);
    }
    return int32_t(-offsets[0] / 60);  // no standard time in either half of the year
  }

  // Each thread has its own copy, so Now and StandardBiasMinutes use the caches without a lock,
  // and one shared clock object is enough.
  static thread_local NowCache nowCache_;
  static thread_local BiasCache biasCache_;
};

thread_local SystemDateTimeClock::NowCache SystemDateTimeClock::nowCache_;
thread_local SystemDateTimeClock::BiasCache SystemDateTimeClock::biasCache_;

SystemDateTimeClock& SystemClock() {
  static SystemDateTimeClock clock;
  return clock;
}

// Null stands for the system clock. SetDateTimeClock and GetDateTimeClock turn it into
// &SystemClock() on the way out, so their callers get a usable pointer.
std::atomic<DateTimeClock*> gInstalledClock{nullptr};

ZUVString Padded(int64_t value, uint32_t digits) {
  return ZUVString::FromSigned(value, 10, digits);
}

}  // namespace

DateTimeClock::~DateTimeClock() = default;

DateTimeClock* SetDateTimeClock(DateTimeClock* clock) {
  // The exchange is one atomic step, so two threads installing clocks at once each get the clock
  // they really displaced. Passing the answer back in later restores it, the system clock
  // included.
  DateTimeClock* previous = gInstalledClock.exchange(clock);
  return previous ? previous : &SystemClock();
}

DateTimeClock* GetDateTimeClock() {
  DateTimeClock* clock = gInstalledClock.load();
  return clock ? clock : &SystemClock();
}

ManualDateTimeClock::ManualDateTimeClock()
    : instant_(int64_t(DateTime::DayNumber(1, 1, 2000)) * DateTime::kSecondsPerDay), bias_(0) {}

LocalClockReading ManualDateTimeClock::Now() {
  // One load feeds both the date and the time, so a Set on another thread cannot mix the day of
  // one instant with the seconds of another.
  const int64_t instant = instant_.load();
  int64_t day = instant / DateTime::kSecondsPerDay;
  int64_t seconds = instant % DateTime::kSecondsPerDay;
  // Division truncates toward zero, so an instant below zero leaves a negative remainder. Instant
  // -1 gives day 0 and second -1, which becomes day -1 and second 86399.
  if (seconds < 0) {
    seconds += DateTime::kSecondsPerDay;
    day--;
  }
  LocalClockReading reading;
  DateTime::DateOfDayNumber(int32_t(day), &reading.month, &reading.day, &reading.year);
  reading.hour = int32_t(seconds / 3600);
  reading.minute = int32_t(seconds % 3600 / 60);
  reading.second = int32_t(seconds % 60);
  return reading;
}

void ManualDateTimeClock::Set(const DateTime& now) {
  instant_.store(int64_t(now.GetDayNumber()) * DateTime::kSecondsPerDay + now.GetSecondsOfDay());
}

// The atomic add keeps advances made by several threads at once from overwriting each other.
void ManualDateTimeClock::AdvanceSeconds(uint32_t seconds) { instant_.fetch_add(seconds); }

DateTime::DateTime() {
  const LocalClockReading now = GetDateTimeClock()->Now();
  dayNumber_ = DayNumber(now.month, now.day, now.year);
  // A leap second (second 60) is held as the last second of the day.
  const int32_t seconds = now.hour * 3600 + now.minute * 60 + now.second;
  // Clamping keeps seconds_ within 0-86399, which the carry arithmetic and the getters rely on:
  // 23:59:60 adds up to 86400 and is stored as 86399.
  seconds_ = seconds < 0 ? 0 : (seconds >= kSecondsPerDay ? kSecondsPerDay - 1 : seconds);
}

// Stores both values unchecked; a caller that breaks the range breaks the single carry in
// AddWholeSeconds and SubtractWholeSeconds.
DateTime::DateTime(int32_t dayNumber, int32_t seconds) : dayNumber_(dayNumber), seconds_(seconds) {}

DateTime DateTime::FromCalendar(int32_t month, int32_t day, int32_t year, int32_t hour,
                                int32_t minute, int32_t second) {
  // Nothing is validated here. 14:05:09 becomes 50400 + 300 + 9 = 50709 seconds.
  return DateTime(DayNumber(month, day, year), hour * 3600 + minute * 60 + second);
}

DateTime::~DateTime() = default;

// Whole days go straight to the day number. The two second counts left are each below 86400, so
// one carry is enough: 86390 plus 20 is 86410, which becomes second 10 of the next day.
void DateTime::AddWholeSeconds(uint64_t n) {
  dayNumber_ += int32_t(n / kSecondsPerDay);
  seconds_ += int32_t(n % kSecondsPerDay);
  if (seconds_ >= kSecondsPerDay) {
    seconds_ -= kSecondsPerDay;
    dayNumber_++;
  }
}

// The mirror of AddWholeSeconds, with a single borrow: second 5 minus 10 is -5, which becomes
// second 86395 of the day before.
void DateTime::SubtractWholeSeconds(uint64_t n) {
  dayNumber_ -= int32_t(n / kSecondsPerDay);
  seconds_ -= int32_t(n % kSecondsPerDay);
  if (seconds_ < 0) {
    seconds_ += kSecondsPerDay;
    dayNumber_--;
  }
}

void DateTime::AddSeconds(uint32_t n) { AddWholeSeconds(n); }
void DateTime::SubtractSeconds(uint32_t n) { SubtractWholeSeconds(n); }
// The count is widened before multiplying, because 71582789 minutes already come to more seconds
// than 32 bits can hold. The hour and subtracting forms widen for the same reason.
void DateTime::AddMinutes(uint32_t n) { AddWholeSeconds(uint64_t(n) * kSecondsPerMinute); }
void DateTime::AddHours(uint32_t n) {
  AddWholeSeconds(uint64_t(n) * kSecondsPerMinute * kMinutesPerHour);
}
void DateTime::SubtractMinutes(uint32_t n) {
  SubtractWholeSeconds(uint64_t(n) * kSecondsPerMinute);
}
void DateTime::SubtractHours(uint32_t n) {
  SubtractWholeSeconds(uint64_t(n) * kSecondsPerMinute * kMinutesPerHour);
}
// Widened to 64 bits because int32_t minus uint32_t would be worked out as unsigned.
void DateTime::SubtractDays(uint32_t n) { dayNumber_ = int32_t(int64_t(dayNumber_) - n); }

// The calendar date is not stored, so each date getter runs the full conversion. Code that needs
// several parts should call DateOfDayNumber once, as GetStamp and Format do.
uint16_t DateTime::GetYear() const {
  int32_t month, day, year;
  DateOfDayNumber(dayNumber_, &month, &day, &year);
  return uint16_t(year);
}

uint8_t DateTime::GetMonth() const {
  int32_t month, day, year;
  DateOfDayNumber(dayNumber_, &month, &day, &year);
  return uint8_t(month);
}

uint8_t DateTime::GetDay() const {
  int32_t month, day, year;
  DateOfDayNumber(dayNumber_, &month, &day, &year);
  return uint8_t(day);
}

uint8_t DateTime::GetHour() const { return uint8_t(seconds_ / 3600); }
// For 50709 seconds, % 3600 leaves 309 and / 60 gives minute 5.
uint8_t DateTime::GetMinute() const { return uint8_t(seconds_ % 3600 / 60); }
uint8_t DateTime::GetSecond() const { return uint8_t(seconds_ % 60); }

// Every field after the year is padded to two digits, so stamps with four-digit years have equal
// length and sort as text in time order.
ZUVString DateTime::GetStamp() const {
  int32_t month, day, year;
  DateOfDayNumber(dayNumber_, &month, &day, &year);
  ZUVString stamp = ZUVString::FromSigned(year);
  stamp.Reserve(16);
  stamp.Append(Padded(month, 2));
  stamp.Append(Padded(day, 2));
  stamp.Append(Padded(GetHour(), 2));
  stamp.Append(Padded(GetMinute(), 2));
  stamp.Append(Padded(GetSecond(), 2));
  return stamp;
}

int32_t DateTime::LocalOffsetHours() {
  const int32_t bias = GetDateTimeClock()->StandardBiasMinutes();
  // The bias is UTC minus local time and the offset is the reverse, so a bias of 300 gives -5 and
  // -60 gives 1.
  return -bias / 60;
}

// Works on the decimal text, not the number: "5.5" splits into hour "5" and fraction "5", which
// selects "30" and ends as "+0530".
ZUVString DateTime::OffsetText(const Decimal& hours) {
  const ZUVString text = hours.ToText();
  ZUVString hourText = text;
  ZUVString minutes("00");
  uint32_t point = 0;
  if (text.Find(TextPiece("."), &point)) {
    hourText = text.Substring(0, point);
    if (text.Substring(point + 1).Equals("5")) minutes = ZUVString("30");
  }
  const char* sign = "+";
  // The sign comes off before the hour is padded; otherwise "-5", already two characters long,
  // would get no leading zero. With it removed, the result is "-0500".
  if (hourText.StartsWith("-")) {
    sign = "-";
    hourText.RemoveFirst(1);
  } else if (hourText.StartsWith("+")) {
    hourText.RemoveFirst(1);
  }
  while (hourText.GetLength() < 2) hourText.Prepend("0");
  ZUVString result(sign);
  result.Append(hourText);
  result.Append(minutes);
  // Checked on the finished text, so a zero offset is caught whichever sign it carried.
  if (result.Equals("+0000") || result.Equals("-0000")) return ZUVString("GMT");
  return result;
}

ZUVString DateTime::Format(TextPiece format, bool shift, const Decimal& zoneOffset) const {
  // The shift is applied to a copy, which leaves this object unchanged and keeps the unshifted day
  // number at hand for the JD token.
  DateTime copy(*this);
  if (zoneOffset.IsZero()) shift = false;
  const int32_t localOffset = LocalOffsetHours();
  ZUVString offsetText;
  if (shift) {
    offsetText = OffsetText(zoneOffset);
    // The move is the difference between the two offsets: from local -5 to zone 1 it is 6 hours,
    // so 23:00 becomes 05:00 on the next day.
    const Decimal delta = zoneOffset - Decimal(localOffset);
    const int32_t hours = delta.ToSigned();
    // What is left of delta after the whole hours, turned into minutes.
    const int32_t minutes = ((delta - Decimal(hours)) * 60).ToSigned();
    if (delta < 0) {
      // The subtracting methods take unsigned counts, so the negative parts are negated first, in
      // 64 bits so that even the lowest int32_t cannot overflow.
      copy.SubtractHours(uint32_t(-int64_t(hours)));
      copy.SubtractMinutes(uint32_t(-int64_t(minutes)));
    } else {
      copy.AddHours(uint32_t(hours));
      copy.AddMinutes(uint32_t(minutes));
    }
  } else {
    offsetText = OffsetText(Decimal(localOffset));
  }

  int32_t month, day, year, dayOfYear, weekOfYear;
  // Read from the copy after the shift, so that the date, weekday and day of the year follow the
  // time across midnight.
  DateOfDayNumber(copy.dayNumber_, &month, &day, &year);
  DayOfYear(month, day, year, &dayOfYear, &weekOfYear);
  const int32_t dayOfWeek = DayOfWeek(copy.dayNumber_);
  const int32_t hour = copy.GetHour();
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int32_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const int32_t minute = copy.GetMinute();
  const int32_t second = copy.GetSecond();

  const char* p = format.data();
  const uint32_t n = format.size();
  ZUVString out;
  out.Reserve(n + 32);
  uint32_t copied = 0;  // start of the bytes not yet copied
  for (uint32_t i = 0; i < n; i++) {
    if (p[i] != kTokenDelimiter) continue;
    // When the delimiter is the last byte the search length is 0 and nothing is found.
    const void* close = std::memchr(p + i + 1, kTokenDelimiter, n - i - 1);
    // Without a closing delimiter no further token can exist; the append after the loop copies the
    // rest of the format as it stands.
    if (!close) break;
    const uint32_t end = uint32_t(static_cast<const char*>(close) - p);
    const std::string_view token(p + i + 1, end - i - 1);
    ZUVString value;
    bool known = true;
    // Names match exactly and by case: "m" is the minute, "M" the month. An unlisted name clears
    // known.
    if (token == "h") value = Padded(hour12, 1);
    else if (token == "0h") value = Padded(hour12, 2);
    else if (token == "hh") value = Padded(hour, 2);
    else if (token == "m") value = Padded(minute, 1);
    else if (token == "0m") value = Padded(minute, 2);
    else if (token == "s") value = Padded(second, 1);
    else if (token == "0s") value = Padded(second, 2);
    else if (token == "AMPM") value = ZUVString(hour < 12 ? "AM" : "PM");
    else if (token == "MN") value = ZUVString(MonthName(month));
    else if (token == "AMN") value = ZUVString(MonthAbbreviation(month));
    else if (token == "M") value = Padded(month, 1);
    else if (token == "0M") value = Padded(month, 2);
    else if (token == "D") value = Padded(day, 1);
    else if (token == "0D") value = Padded(day, 2);
    else if (token == "YYYY") value = Padded(year, 1);
    else if (token == "YY") value = Padded((year % 100 + 100) % 100, 2);
    else if (token == "DW") value = ZUVString(DayName(dayOfWeek));
    else if (token == "ADW") value = ZUVString(DayAbbreviation(dayOfWeek));
    else if (token == "#DW") value = Padded(dayOfWeek, 1);
    else if (token == "DY") value = Padded(dayOfYear, 1);
    else if (token == "0DY") value = Padded(dayOfYear, 3);
    else if (token == "WY") value = Padded(weekOfYear, 1);
    else if (token == "0WY") value = Padded(weekOfYear, 2);
    else if (token == "JD") value = Padded(dayNumber_, 1);  // the value before any shift
    else if (token == "GMTo") value = offsetText;
    else known = false;
    if (!known) continue;  // the SOH is copied; a token may start at the next one
    // Flushes the literal bytes between the previous token and this one; copied then moves past
    // the closing delimiter.
    out.Append(TextPiece(p + copied, i - copied));
    out.Append(value);
    // The loop's own increment then steps over the closing delimiter, so it is not taken as the
    // start of another token.
    i = end;
    copied = end + 1;
  }
  out.Append(TextPiece(p + copied, n - copied));
  return out;
}

int32_t DateTime::DayNumber(int32_t month, int32_t day, int32_t year) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (month == 1 || month == 2) {
    year -= 1;
    month += 12;
  }
  const int32_t a = year / 100;
  // The Gregorian correction for century years that are not leap years; for 2001, a is 20 and b is
  // -13.
  const int32_t b = 2 - a + a / 4;
  const double sum = std::trunc(365.25 * (year + 4716)) + std::trunc(30.6001 * (month + 1)) +
                     day + b;
  // Dropping the half yields the Julian Day Number minus one. For 7 March 2001 the sum is 2453384
  // + 122 + 7 - 13 = 2453500, and the result is 2451975.
  return int32_t(std::trunc(sum - 1524.5));
}

// The inverse of DayNumber in integer steps; l is reused for the remainder at each stage, so the
// order of the lines matters. Day number 2451544 gives 1 January 2000.
void DateTime::DateOfDayNumber(int32_t dayNumber, int32_t* month, int32_t* day, int32_t* year) {
  int64_t l = int64_t(dayNumber) + 68570;
  const int64_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  const int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  const int64_t j = 80 * l / 2447;
  *day = int32_t(l - 2447 * j / 80);
  // The day has been taken from l by now, so l can become the year carry: j = 11 means January and
  // adds a year, while j = 10 means December and adds none.
  l = j / 11;
  *month = int32_t(j + 2 - 12 * l);
  *year = int32_t(100 * (n - 49) + i + l);
}

int32_t DateTime::DayOfWeek(int32_t dayNumber) {
  // (n + 2) mod 7 + 1, kept within 1-7 for day numbers before the epoch too.
  const int64_t r = (int64_t(dayNumber) + 2) % 7;
  // % can leave a negative remainder, which is moved up by 7. Day number 2451975 leaves 3 and
  // answers 4, a Wednesday.
  return int32_t(r < 0 ? r + 7 : r) + 1;
}

void DateTime::DayOfYear(int32_t month, int32_t day, int32_t year, int32_t* dayOfYear,
                         int32_t* weekOfYear) {
  int32_t total = day;
  // Adds the full months before this one to the day: 7 March 2001 is 7 + 31 + 28 = 66, and (66 -
  // 1) / 7 + 1 puts it in week 10. Weeks are counted from 1 January, whatever weekday that is.
  for (int32_t m = 1; m < month && m <= 12; m++) total += DaysInMonth(m, year);
  *dayOfYear = total;
  *weekOfYear = (total - 1) / 7 + 1;
}

bool DateTime::IsLeapYear(int32_t year) {
  // 1900 is not a leap year, but 2000 is, through the 400-year rule.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DateTime::DaysInMonth(int32_t month, int32_t year) {
  // The range check comes first because month - 1 indexes the table below.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthLengths[month - 1];
}

const char* DateTime::MonthName(int32_t month) {
  // The names are static texts that the caller must not free. Out of range the answer is empty
  // text, not null, so Format can build a string from it directly.
  return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";
}

const char* DateTime::MonthAbbreviation(int32_t month) {
  return month >= 1 && month <= 12 ? kMonthAbbreviations[month - 1] : "";
}

const char* DateTime::DayName(int32_t dayOfWeek) {
  // Uses the 1-7 numbering of DayOfWeek, so 1 reads the first entry, Sunday.
  return dayOfWeek >= 1 && dayOfWeek <= 7 ? kDayNames[dayOfWeek - 1] : "";
}

const char* DateTime::DayAbbreviation(int32_t dayOfWeek) {
  return dayOfWeek >= 1 && dayOfWeek <= 7 ? kDayAbbreviations[dayOfWeek - 1] : "";
}

bool operator==(const DateTime& a, const DateTime& b) {
  // With seconds kept within one day, a given date and time has just one representation, so
  // comparing the two fields is enough. No zone takes part in the comparison.
  return a.GetDayNumber() == b.GetDayNumber() && a.GetSecondsOfDay() == b.GetSecondsOfDay();
}

}  // namespace zuv
