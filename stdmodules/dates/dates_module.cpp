// The dates module (TagDates.so): <zuvDate> writes a date and time.
//   format  a text in which tokens in square brackets are replaced: [h] [0h]
//           [hh] [m] [0m] [s] [0s] [AMPM] [MN] [AMN] [M] [0M] [D] [0D]
//           [YYYY] [YY] [DW] [ADW] [#DW] [DY] [0DY] [WY] [0WY] [GMTo];
//           other text, and brackets around anything else, is copied.
//           Or one of the names "date", "time", "long", "header".
//           Default "[YYYY]-[0M]-[0D] [hh]:[0m]:[0s]".
//   zone    the time zone offset in hours ("-5", "5.5"); default the
//           server's local offset
//   time    the moment: seconds since 1970-01-01 00:00 UTC, or
//           "YYYY-MM-DD" or "YYYY-MM-DD hh:mm[:ss]" in UTC; default now
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "../common/encoding.h"
#include "../common/module_entry.h"
#include "../common/tag_call.h"

namespace zuvstd {
namespace {

// Indexed by month - 1, since CivilFromDays counts months from 1. [AMN] cuts the first three
// letters from the same entries.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
// Indexed by the weekday number Render computes, with 0 for Sunday, so the order must stay. [#DW]
// prints that index plus 1, giving Sunday as 1.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is taken to begin in March, so that a leap day falls at its end. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is moved down by 399 first to get the
  // floor: y = -1 gives -400 / 400 = -1, not 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Days since 1 March. Months from March on follow a 153-day pattern per five months: April is 1,
  // and (153 + 2) / 5 = 31, the length of March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years; 719468 is the distance from 0000-03-01 to
  // 1970-01-01.
  return era * 146097 + (long long)doe - 719468;
}

// The exact inverse of DaysFromCivil, by the same March-based years and 400-year eras. ParseMoment
// relies on the two agreeing.
void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days gathered so far before dividing by 365: one per 1460 days, less one
  // per century, with a correction for the last day of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March, 0 to 11. Values 10 and 11 are January and February, for which
  // the year goes up by one again below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (long long)yoe + era * 400 + (*m <= 2);
}

// Reads "YYYY-MM-DD" with an optional " hh:mm" or " hh:mm:ss" (or "T").
bool ParseMoment(const std::string& text, long long* seconds) {
  long long number;
  // A plain integer is tried first, so "2024" means 2024 seconds and not a year. Its range is left
  // to the caller; on failure *seconds stays untouched.
  if (ParseInteger(text, &number)) {
    *seconds = number;
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n stores how many characters were read and does not count toward the result, hence 3. The
  // widths are maxima, so "2024-1-5" is read too.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3) return false;
  std::string rest = text.substr(size_t(used));
  if (!rest.empty()) {
    int more = 0;
    if (rest[0] != ' ' && rest[0] != 'T') return false;
    // more is stored after the minutes and again after the seconds, so it marks the end of
    // whichever form matched. In " 10:20" it is 5, and with the separator that equals the size 6;
    // anything trailing breaks the equality.
    int got = std::sscanf(rest.c_str() + 1, "%2d:%2d%n:%2d%n", &h, &mi, &more, &s, &more);
    if (got < 2 || size_t(more) + 1 != rest.size()) return false;
  }
  // The month and day must be in range before they are turned into unsigned. The limit of 31 is
  // coarse; the round trip below catches shorter months. A leap second written :60 is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  long long days = DaysFromCivil(y, unsigned(mo), unsigned(d));
  long long yy;
  unsigned mm, dd;
  CivilFromDays(days, &yy, &mm, &dd);
  // A day past the month's end lands in the next month: 2023-02-29 comes back as 1 March, and 3
  // differs from 2.
  if (mm != unsigned(mo)) return false;  // 31 April and the like
  *seconds = days * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

std::string Two(long long n) {
  char text[8];
  // snprintf answers the length it wanted, not what it stored, so the length is capped before the
  // string is built. Two digits are a minimum: 100 stays "100".
  int length = std::snprintf(text, sizeof text, "%02lld", n);
  // What did not fit was cut.
  return std::string(text, std::min(size_t(length), sizeof text - 1));
}

// "+0530", "-0500".
std::string OffsetText(double hours) {
  // Rounded to whole minutes: 5.5 gives 330, which splits into 5 and 30. The sign is taken before
  // the value is made positive, so -0.5 becomes "-0030".
  long long minutes = std::llround(hours * 60);
  char sign = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  return sign + Two(minutes / 60) + Two(minutes % 60);
}

// Shifts the moment by the zone and then does all the calendar arithmetic as if the result were
// UTC, so no system time zone affects it.
std::string Render(const std::string& format, long long seconds, double zone) {
  long long local = seconds + std::llround(zone * 3600);
  // Rounds down for moments before 1970 as well: local = -1 gives day -1 and inDay 86399, which is
  // 23:59:59 on 31 December 1969.
  long long days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  long long inDay = local - days * 86400;
  long long year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  long long hour = inDay / 3600, minute = inDay / 60 % 60, second = inDay % 60;
  // 11 is Thursday's 4 plus 7; the extra 7 keeps the sum positive when days % 7 is negative. Day
  // -1 gives 10 % 7 = 3, a Wednesday.
  int weekday = int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  // Runs from 1 to 366. [WY] counts blocks of seven days from 1 January whatever the weekday, so
  // day 8 opens week 2.
  long long dayOfYear = days - DaysFromCivil(year, 1, 1) + 1;
  // Midnight and noon both show as 12 on the 12-hour clock.
  long long hour12 = hour % 12 == 0 ? 12 : hour % 12;
  // Looks a token up by its exact letter case. An unknown name answers false and leaves *out
  // alone, and the loop below then copies the text as it stands.
  auto token = [&](const std::string& name, std::string* out) {
    char three[8];
    std::snprintf(three, sizeof three, "%03lld", dayOfYear);
    if (name == "h") *out = std::to_string(hour12);
    else if (name == "0h") *out = Two(hour12);
    else if (name == "hh") *out = Two(hour);
    else if (name == "m") *out = std::to_string(minute);
    else if (name == "0m") *out = Two(minute);
    else if (name == "s") *out = std::to_string(second);
    else if (name == "0s") *out = Two(second);
    else if (name == "AMPM") *out = hour < 12 ? "AM" : "PM";
    else if (name == "MN") *out = kMonths[month - 1];
    else if (name == "AMN") *out = std::string(kMonths[month - 1]).substr(0, 3);
    else if (name == "M") *out = std::to_string(month);
    else if (name == "0M") *out = Two(month);
    else if (name == "D") *out = std::to_string(day);
    else if (name == "0D") *out = Two(day);
    else if (name == "YYYY") *out = std::to_string(year);
    else if (name == "YY") *out = Two(((year % 100) + 100) % 100);
    else if (name == "DW") *out = kDays[weekday];
    else if (name == "ADW") *out = std::string(kDays[weekday]).substr(0, 3);
    else if (name == "#DW") *out = std::to_string(weekday + 1);
    else if (name == "DY") *out = std::to_string(dayOfYear);
    else if (name == "0DY") *out = three;
    else if (name == "WY") *out = std::to_string((dayOfYear - 1) / 7 + 1);
    else if (name == "0WY") *out = Two((dayOfYear - 1) / 7 + 1);
    else if (name == "GMTo") *out = OffsetText(zone);
    else return false;
    return true;
  };
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    size_t close = format[i] == '[' ? format.find(']', i + 1) : std::string::npos;
    std::string value;
    // No token name is longer than four characters, so a closing bracket more than five places on
    // cannot end one. A longer token would need this limit raised.
    if (close != std::string::npos && close - i <= 5 && token(format.substr(i + 1, close - i - 1), &value)) {
      out += value;
      i = close + 1;
    } else {
      // Moves on by one character only, so a token inside a failed bracket is still found: "[[h]"
      // yields "[" and then the hour.
      out += format[i++];
    }
  }
  return out;
}

// tm_gmtoff is in seconds east of UTC and includes daylight saving time in force now. When the
// local time cannot be had, UTC is used.
double LocalOffsetHours() {
  std::time_t now = std::time(nullptr);
  std::tm parts;
  if (localtime_r(&now, &parts) == nullptr) return 0;
  return double(parts.tm_gmtoff) / 3600.0;
}

ZUVResultCode Date(const TagCall& call, const std::string& tag) {
  std::string format = call.Attribute("format").value_or("[YYYY]-[0M]-[0D] [hh]:[0m]:[0s]");
  // The short names turn into ordinary formats before Render runs; Render itself knows only
  // tokens.
  if (EqualsNoCase(format, "date")) format = "[M]/[0D]/[YYYY]";
  else if (EqualsNoCase(format, "time")) format = "[hh]:[0m]:[0s]";
  else if (EqualsNoCase(format, "long")) format = "[DW], [MN] [D], [YYYY]";
  else if (EqualsNoCase(format, "header")) format = "[ADW], [0D] [AMN] [YYYY] [hh]:[0m]:[0s] [GMTo]";
  double zone = LocalOffsetHours();
  if (std::optional<std::string> text = call.Attribute("zone")) {
    char* end = nullptr;
    zone = std::strtod(text->c_str(), &end);
    // An empty text leaves *end at '\0' and would pass as 0, hence its own test. The range is
    // written as a negation so that "nan", which strtod accepts, fails too.
    if (text->empty() || end == nullptr || *end != '\0' || !(zone >= -14 && zone <= 14)) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The " + tag + " tag has zone=\"" + HtmlEscape(*text) + "\", which is not an offset in hours.",
                       "Give the offset from UTC in hours, between -14 and 14, such as -5 or 5.5.");
    }
  }
  long long seconds = (long long)std::time(nullptr);
  if (std::optional<std::string> text = call.Attribute("time")) {
    // The limits are the first second of year 1 and the last of year 9999, in UTC. The zone is
    // added later, so the year shown can step just outside them.
    if (!ParseMoment(*text, &seconds) || seconds < -62135596800LL || seconds > 253402300799LL) {
      return call.Fail(ZUV_RESULT_INVALID,
                       "The " + tag + " tag has time=\"" + HtmlEscape(*text) + "\", which is not a time.",
                       "Give seconds since 1970-01-01 UTC, or YYYY-MM-DD hh:mm:ss in UTC, between the years 1 and 9999.");
    }
  }
  call.Write(Render(format, seconds, zone));
  return ZUV_OK;
}

ZUVResultCode Tag(const TagCall& call) {
  std::string tag = CallTagName(call);
  if (EqualsNoCase(tag, "zuvDate")) return Date(call, tag);
  return UnknownTag(call, "dates", tag);
}

ZUVResultCode Initialize(const TagCall& call) {
  call.Identify("TagDates", "Dates and times.");
  call.RegisterTag("zuvDate", ZUV_TAG_PROHIBITS_CLOSING);
  return ZUV_OK;
}

}  // namespace
}  // namespace zuvstd

// Hands both handlers to the shared runner, which gets the module name "dates" as well.
ZUV_EXPORT ZUVResultCode ProcessZUVRequest(ZUVParameterBlock* block) {
  return zuvstd::RunTagModule(block, "dates", zuvstd::Initialize, zuvstd::Tag);
}
