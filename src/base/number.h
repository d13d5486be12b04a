#pragma once
// The number reader of the settings file and of the console's arguments.

#include <cstdint>
#include <string_view>

namespace kelpvane {

// The number at the start of `value`, as the settings file reads it: leading spaces
// skipped, sign, digits and fraction, rounded half to even; no number gives 0.
double ReadNumber(std::string_view value);

// How ReadNumber takes `value`, for a warning about a value that is not what it reads.
struct NumberReading {
  double value = 0;       // what ReadNumber gives
  bool complete = false;  // the number is the whole text, spaces before and after aside
  bool rounded = false;   // the number had a fraction, which the rounding changed
};
NumberReading ReadNumberFully(std::string_view value);

// `value` rounded to a whole number, halves away from zero, as llround does; written
// here so that the binary needs no maths library for it.
std::int64_t RoundHalfAwayFromZero(double value);

}  // namespace kelpvane
