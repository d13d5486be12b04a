#pragma once
// The local wall clock.

#include "ports/clock.h"

namespace kelpvane {

class PosixClock : public Clock {
 public:
  // Date, time of day and seconds since midnight, all from one reading.
  ClockReading Read() override;
};

// The reading of `secondsSinceEpoch` plus `nanoseconds` in local time.
ClockReading LocalReading(long long secondsSinceEpoch, long nanoseconds);

}  // namespace kelpvane
