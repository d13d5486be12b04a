#pragma once
// The address and time conversions: the dotted text of an IPv4 address, and the time
// stamps made from the clock's local date and time of day.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpvane {

struct Server;

// "192.168.0.7" for the bytes 192, 168, 0, 7.
std::string AddressText(const std::array<std::uint8_t, 4>& bytes);
// Seconds since 1970-01-01 UTC of a local MM-DD-YYYY date and seconds since midnight
// (rounded to whole seconds), `timezone` hours east of UTC.
std::int64_t MakeTimeStamp(std::string_view date, double secondsSinceMidnight, int timezone);
// "YYYY-MM-DDThh:mm:ss.sssZ" of a count of milliseconds since 1970-01-01 UTC (counts
// before 1970 read as 1970-01-01T00:00:00.000Z).
std::string UtcTimeText(std::int64_t utcMilliseconds);
// A fresh time stamp of the server's clock right now.
std::int64_t CurrentTimeStamp(Server& server);

}  // namespace kelpvane
