#pragma once
// Admission: the per-address limits and the console's bans, applied to a newcomer at its
// first service pass and to a connection that stays unregistered past its first seconds.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ip_address.h"

namespace kelpvane {

struct Server;

// The address of connection n that the limits and bans judge; none when it is exempt,
// or not (yet) a readable address. The limits count an IPv6 address by its /64.
std::optional<IpAddress> LimitedAddress(const Server& server, int n);

// Judges newcomer n, whose address its first receive told: a banned address, or one that
// already holds maxperaddress live connections or maxunregperaddress lingering ones, is
// refused with its closing line alone. One over a limit is judged once more at its next
// pass before it is refused, and meanwhile does nothing. True when n is admitted; an
// exempt, empty or unreadable address always is.
bool AdmitNewcomer(Server& server, int n);
// Marks unregistered connection n as lingering once it has been connected for the
// grace, or closes it when its address already has maxunregperaddress lingering ones
// (looked at once more a pass later before it is closed). Does nothing for a
// registered or an already marked one.
void CountIfLingering(Server& server, int n);

// Records connection n's address as refused for `reason` (the event log's word: banned,
// limit, unregistered-limit, registration-timeout), before it is disconnected.
void RecordRefusal(Server& server, int n, std::string_view reason);

}  // namespace kelpvane
