// The address and time conversions. A time stamp is counted from the clock's local date
// and time of day and the configured zone; the machine's own zone plays no part.

#include "net/address_time.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/number.h"
#include "state/server.h"

namespace kelpvane {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;

// The decimal number at the start of `text` (0 when none); `text` moves past it and
// past the "-" that follows.
int TakeDateField(std::string_view& text) {
  int value = 0;
  std::size_t at = 0;
  // Four digits are all a date field has; more could only overflow.
  while (at < text.size() && at < 4 && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  std::size_t dash = text.find('-', at);
  text.remove_prefix(dash == std::string_view::npos ? text.size() : dash + 1);
  return value;
}

// Divisible by 4, which is the whole rule from 1901 to 2099; the century rule keeps
// the stamps right beyond that.
bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int month, int year) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

// Leap years from year 1 up to and including `year`.
std::int64_t LeapYearsThrough(std::int64_t year) {
  return year / 4 - year / 100 + year / 400;
}

// Counted, not walked year by year: a stamp is made on every pass. Years before 1970
// count as 1970.
std::int64_t DaysBefore(int year, int month, int day) {
  std::int64_t days = 0;
  if (year > 1970) {
    days = 365 * static_cast<std::int64_t>(year - 1970) + LeapYearsThrough(year - 1) -
           LeapYearsThrough(1969);
  }
  for (int m = 1; m < std::min(month, 13); ++m) days += DaysInMonth(m, year);
  return days + day - 1;
}

}  // namespace

std::string AddressText(const IpAddress& address) {
  return IpAddressText(address);
}

std::int64_t MakeTimeStamp(std::string_view date, double secondsSinceMidnight, int timezone) {
  int month = TakeDateField(date);
  int day = TakeDateField(date);
  int year = TakeDateField(date);
  std::int64_t seconds = RoundHalfAwayFromZero(secondsSinceMidnight);
  return DaysBefore(year, month, day) * kSecondsPerDay + seconds -
         kSecondsPerHour * static_cast<std::int64_t>(timezone);
}

std::string UtcTimeText(std::int64_t utcMilliseconds) {
  std::int64_t ms = std::max<std::int64_t>(utcMilliseconds, 0);
  std::int64_t days = ms / (kSecondsPerDay * 1000);
  std::int64_t inDay = ms % (kSecondsPerDay * 1000);
  // The civil date of a day count, in 400-year eras of 146097 days that start on March 1,
  // so the leap day is the last of its year.
  std::int64_t shifted = days + 719468;
  std::int64_t era = shifted / 146097;
  std::int64_t dayOfEra = shifted - era * 146097;
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day,
                static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
  return text;
}

std::int64_t CurrentTimeStamp(Server& server) {
  ClockReading reading = server.clock.Read();
  return MakeTimeStamp(reading.date, reading.secondsSinceMidnight, server.settings.timezone);
}

}  // namespace kelpvane
