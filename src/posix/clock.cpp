/*
 * Turns epoch seconds into local date and time texts with matching numeric values. Read takes the
 * real-time clock and has LocalReading do the conversion when the second differs from the stored
 * one. Within the same second it copies the stored reading and adds the fraction.
 */
#include "posix/clock.h"

#include <time.h>

#include <cstdint>
#include <cstdio>

namespace kelpvane {

ClockReading LocalReading(long long secondsSinceEpoch, long nanoseconds) {
  time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  tm local{};
  ClockReading reading;
  // Returns before the date is filled in, and Read takes an empty date as the sign of this
  // failure.
  if (localtime_r(&seconds, &local) == nullptr) return reading;
  char date[48];
  char timeOfDay[48];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  // A leap second reads as the last second of its minute, as the time text has no 60.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  std::snprintf(timeOfDay, sizeof timeOfDay, "%02d:%02d:%02d", local.tm_hour, local.tm_min, second);
  reading.date = date;
  reading.timeOfDay = timeOfDay;
  reading.secondsSinceMidnight = local.tm_hour * 3600.0 + local.tm_min * 60.0 + second +
                                 static_cast<double>(nanoseconds) / 1e9;
  reading.utcMilliseconds =
      static_cast<std::int64_t>(secondsSinceEpoch) * 1000 + nanoseconds / 1000000;
  return reading;
}

ClockReading PosixClock::Read() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto second = static_cast<long long>(now.tv_sec);
  // Tests for a different second, not a later one, so a clock set back also refreshes the stored
  // reading.
  if (!haveSecond_ || second != second_) {
    wholeSecond_ = LocalReading(second, 0);
    second_ = second;
    haveSecond_ = true;
  }
  ClockReading reading = wholeSecond_;
  // The same sum as LocalReading's: the whole seconds, then the fraction.
  if (!reading.date.empty()) reading.secondsSinceMidnight += static_cast<double>(now.tv_nsec) / 1e9;
  reading.utcMilliseconds = static_cast<std::int64_t>(second) * 1000 + now.tv_nsec / 1000000;
  return reading;
}

}  // namespace kelpvane
