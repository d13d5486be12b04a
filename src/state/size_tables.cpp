// Sizing the tables: once, at start-up, from maxclients and maxchannels.

#include <algorithm>
#include <cstddef>

#include "state/server.h"

namespace kelpvane {

// Gives both tables fresh records, one more than the clamped setting, because numbers start at 1:
// a setting of 50 makes entries 0..50. Earlier records are lost.
void SizeTables(Server& server) {
  const int connections = std::clamp(server.settings.maxConnections, 1, kSlotCeiling);
  const int channels = std::clamp(server.settings.maxChannels, 1, kSlotCeiling);
  server.clients.slots.assign(static_cast<std::size_t>(connections) + 1, ClientRecord{});
  server.channels.slots.assign(static_cast<std::size_t>(channels) + 1, ChannelRecord{});
  ++server.channels.changes;
  // Has to follow the assign above, which replaced every client record; channel c's letters sit at
  // index c.
  for (ClientRecord& client : server.clients.slots) {
    client.memberStatus.assign(static_cast<std::size_t>(channels) + 1, StatusLetters());
  }
  server.scanLimit = 1;
}

}  // namespace kelpvane
