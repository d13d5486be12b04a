#pragma once
// The service pass of one connected client.

#include <string>

namespace kelpvane {

struct Server;

// One service pass of connected slot n: receive, admission of a newcomer, one line,
// keep-alive, registration.
void ServiceClient(Server& server, int n);
// The PING token of a time of day: up to seven significant digits, no trailing zeros,
// no point without a fraction ("45296.72").
std::string PingToken(double secondsSinceMidnight);

}  // namespace kelpvane
