#pragma once
// The local wall clock.

#include "ports/clock.h"

namespace kelpvane {

class PosixClock : public Clock {
 public:
  // Date, time of day and seconds since midnight, all from one reading.
  ClockReading Read() override;

 private:
  // The reading of the last whole second seen: within a second only the fraction moves,
  // and the loop reads the clock on every pass.
  bool haveSecond_ = false;
  long long second_ = 0;
  ClockReading wholeSecond_;
};

// The reading of `secondsSinceEpoch` plus `nanoseconds` in local time.
ClockReading LocalReading(long long secondsSinceEpoch, long nanoseconds);

}  // namespace kelpvane
