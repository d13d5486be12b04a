// The service manager's view of the run, kept cheap: a STATUS goes at most once a
// second, and the channels are counted only after one was made or destroyed.

#include "loop/service_report.h"

#include <string>

#include "state/server.h"

namespace kelpvane {

namespace {

std::string Counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A listener that failed to open is marked listening too, with handle -1.
bool AnySlotListens(const Server& server) {
  for (int n = 1; n <= SlotCount(server); ++n) {
    const ClientRecord& client = server.clients[n];
    if (client.linkState == LinkState::kListening && client.socketHandle > 0) return true;
  }
  return false;
}

// Counted again only when a channel was made or destroyed since the last count, so a
// quiet pass does not walk the channel slots.
int ChannelsInUse(Server& server) {
  ServiceReport& report = server.serviceReport;
  if (report.channelsInUse >= 0 && report.countedChanges == server.channels.changes) {
    return report.channelsInUse;
  }
  int count = 0;
  for (int c = 1; c <= server.channels.Count(); ++c) {
    if (!server.channels[c].name.empty()) ++count;
  }
  report.channelsInUse = count;
  report.countedChanges = server.channels.changes;
  return count;
}

}  // namespace

std::string LoadText(int clients, int channels) {
  return Counted(clients, "client", "clients") + ", " + Counted(channels, "channel", "channels");
}

void ReportToServiceManager(Server& server) {
  ServiceReport& report = server.serviceReport;
  if (!report.ready) {
    // A listener that could not be opened is retried each second; until one listens,
    // no client could connect, and the manager keeps waiting.
    if (!AnySlotListens(server)) return;
    server.serviceManager.Ready();
    report.ready = true;
  }
  if (server.now < report.nextStatusAt) return;
  int channels = ChannelsInUse(server);
  if (server.onlineCount == report.clients && channels == report.channels) return;
  server.serviceManager.Status(LoadText(server.onlineCount, channels));
  report.clients = server.onlineCount;
  report.channels = channels;
  report.nextStatusAt = server.now + 1;
}

}  // namespace kelpvane
