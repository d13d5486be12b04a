// The capability names and the time-tagged sends.

#include "irc/capabilities.h"

#include <array>
#include <string>

#include "net/address_time.h"
#include "net/socket_ops.h"

namespace kelpvane {
namespace {

// One row serves the name lookup, the listing and the offered mask, so a capability added to the
// table reaches all three.
struct CapabilityName {
  std::string_view name;
  CapSet bit;
};

// In the order CAP LS lists them.
constexpr std::array<CapabilityName, 6> kCapabilities{{
    {"away-notify", kCapAwayNotify},
    {"cap-notify", kCapCapNotify},
    {"echo-message", kCapEchoMessage},
    {"multi-prefix", kCapMultiPrefix},
    {"server-time", kCapServerTime},
    {"userhost-in-names", kCapUserhostInNames},
}};

}  // namespace

// Whole names are compared, case included, so "Server-Time" yields 0.
CapSet CapabilityBit(std::string_view name) {
  for (const CapabilityName& entry : kCapabilities) {
    if (entry.name == name) return entry.bit;
  }
  return 0;
}

std::string CapabilityNames(CapSet caps) {
  std::string names;
  for (const CapabilityName& entry : kCapabilities) {
    if ((caps & entry.bit) == 0) continue;
    // The space goes before each name but the first, so none trails and an empty set gives an
    // empty string.
    if (!names.empty()) names.push_back(' ');
    names.append(entry.name);
  }
  return names;
}

CapSet OfferedCapabilities() {
  CapSet all = 0;
  for (const CapabilityName& entry : kCapabilities) all |= entry.bit;
  return all;
}

std::string TimeTag(Server& server) {
  return "@time=" + UtcTimeText(server.clock.Read().utcMilliseconds) + " ";
}

void SendTaggedLine(Server& server, int n, CausedLine& caused) {
  if (caused.timeTag.empty()) caused.timeTag = TimeTag(server);
  // The tag has no line end: the line must follow it directly on the same socket, or other text
  // would land behind the tag.
  SendLine(server, server.clients[n].socketHandle, caused.timeTag);
  SendToClient(server, n, caused.line);
}

}  // namespace kelpvane
