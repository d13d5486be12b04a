#pragma once
// The local clock. One reading gives all three values from the same instant.

#include <string>

namespace kelpvane {

struct ClockReading {
  std::string date;                   // MM-DD-YYYY
  std::string timeOfDay;              // HH:MM:SS
  double secondsSinceMidnight = 0.0;  // with its fraction
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading Read() = 0;
};

}  // namespace kelpvane
