#pragma once

#include <chrono>
#include <cstdint>

// Microseconds on the monotonic clock: every figure is a difference of two of these.
inline std::int64_t NowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
