#pragma once
// The local clock. One reading gives all three values from the same instant.

#include <cstdint>
#include <string>

namespace kelpvane {

struct ClockReading {
  std::string date;                   // MM-DD-YYYY
  std::string timeOfDay;              // HH:MM:SS
  double secondsSinceMidnight = 0.0;  // with its fraction
  // The same instant as milliseconds since 1970-01-01 UTC, whatever the local zone: the
  // time tags of the standard dialect carry it.
  std::int64_t utcMilliseconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Read() = 0;
};

}  // namespace kelpvane
