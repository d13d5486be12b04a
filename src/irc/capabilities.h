#pragma once
// The capabilities of the standard dialect by name, and the lines other clients cause:
// a recipient that asked for server-time gets them behind a time tag, everybody else
// gets the very same bytes as before, with no copy made.

#include <string>
#include <string_view>

#include "irc/replies.h"
#include "state/capabilities.h"
#include "state/server.h"

namespace kelpvane {

// The bit of a capability's name, or 0 for a name the server does not offer.
CapSet CapabilityBit(std::string_view name);
// The names of `caps`, space-separated, in the order CAP LS offers them.
std::string CapabilityNames(CapSet caps);
// Every capability the server offers.
CapSet OfferedCapabilities();

// True when connection n turned `cap` on.
inline bool HasCap(const Server& server, int n, CapSet cap) {
  return (server.clients[n].caps & cap) != 0;
}

// "@time=YYYY-MM-DDThh:mm:ss.sssZ " for the clock's current instant.
std::string TimeTag(Server& server);

// One line another client caused, on its way to one or more recipients. The time tag is
// made once, at the first recipient that wants it.
struct CausedLine {
  std::string_view line;  // CR LF included
  std::string timeTag;    // empty until needed
};

// Sends the tag, then the line through SendToClient: the tag stays outside the line's
// own length bound.
void SendTaggedLine(Server& server, int n, CausedLine& caused);

// Sends a caused line to connection n, behind a time tag if n asked for server-time.
inline void SendCaused(Server& server, int n, CausedLine& caused) {
  if (!HasCap(server, n, kCapServerTime)) {
    SendToClient(server, n, caused.line);
    return;
  }
  SendTaggedLine(server, n, caused);
}

// The same for a line with one recipient.
inline void SendCaused(Server& server, int n, std::string_view line) {
  CausedLine caused{line, {}};
  SendCaused(server, n, caused);
}

}  // namespace kelpvane
