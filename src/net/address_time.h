#pragma once
// The address and time conversions: the text of a peer's address, and the time
// stamps made from the clock's local date and time of day.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ip_address.h"

namespace kelpvane {

struct Server;

// "192.168.0.7" for the IPv4 bytes 192, 168, 0, 7; RFC 5952 text ("2001:db8::7") for
// an IPv6 address.
std::string AddressText(const IpAddress& address);
// Seconds since 1970-01-01 UTC of a local MM-DD-YYYY date and seconds since midnight
// (rounded to whole seconds), `timezone` hours east of UTC.
std::int64_t MakeTimeStamp(std::string_view date, double secondsSinceMidnight, int timezone);
// "YYYY-MM-DDThh:mm:ss.sssZ" of a count of milliseconds since 1970-01-01 UTC (counts
// before 1970 read as 1970-01-01T00:00:00.000Z).
std::string UtcTimeText(std::int64_t utcMilliseconds);
// A fresh time stamp of the server's clock right now.
std::int64_t CurrentTimeStamp(Server& server);

}  // namespace kelpvane
