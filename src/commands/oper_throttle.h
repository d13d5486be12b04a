#pragma once
// Keeps OPER (and PASS) guessing from stalling the one loop thread on slow password hashes: an
// address whose check failed waits before its next check, and checks from all clients
// are spaced apart, an OPER that comes too soon waiting in its client's buffer.

#include <cstdint>

namespace kelpvane {

struct Server;

// After a failed check an address's OPERs are refused unchecked until `now` has moved
// on this far; `now` changes at the half second, so a whole second passes at least.
inline constexpr std::int64_t kOperRetrySeconds = 2;
// The clock's milliseconds from the end of one check to the start of the next.
inline constexpr std::int64_t kOperSpacingMilliseconds = 100;

// True when client n's address failed a check less than kOperRetrySeconds ago: its OPER
// gets 464 without a look at the file. An IPv6 address waits with its whole /64, so that
// one site cannot guess faster from many addresses. Forgets the failures that have expired.
bool OperAddressWaits(Server& server, int n);

// Notes a check of client n that has just ended: the spacing starts from now, and a
// failure makes the client's address wait.
void NoteOperCheck(Server& server, int n, bool matched);

// True when the next line of client n is an OPER that would check a password before the
// spacing is over, or while another client's such line has waited longer: the line stays
// in the buffer, with the lines behind it, and the pass notes that it held one. Only a
// registered client's OPER with a password, or an unregistered client's PASS with a text
// while a server password is set, is held; one answered without a check never is.
bool HoldOperLine(Server& server, int n);

// Milliseconds from `secondsSinceMidnight` to the end of the spacing, 1 to
// kOperSpacingMilliseconds: how long the loop may sleep while it holds an OPER line.
int MillisecondsToOperSpacingEnd(const Server& server, double secondsSinceMidnight);

}  // namespace kelpvane
