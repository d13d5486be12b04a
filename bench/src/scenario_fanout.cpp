#include <string>
#include <vector>

#include "clock.h"
#include "figures.h"
#include "process_figures.h"
#include "scenarios.h"

namespace {

// With no line delivered for this long the server is taken as stuck.
constexpr std::int64_t kStallMicros = 5'000'000;
const std::string kMark = " :f ";

// The lines in flight: sent, and delivered once every receiver has read it. Each receiver
// reads them in order, so its n-th channel line is line n.
struct Flight {
  long total = 0;
  long window = 0;
  long receivers = 0;
  long sent = 0;
  long delivered = 0;
  std::vector<long> readBy;    // per client: how many lines it has read
  std::vector<long> haveLine;  // per line in flight (ring of window entries): readers so far
  bool sendFailed = false;
};

// Tops the flight up to its window. It is called the moment a line is delivered, so the
// speaker never waits for the generator to finish reading the others first.
void SendMore(Flight& flight, Client& speaker) {
  while (!flight.sendFailed && flight.sent < flight.total &&
         flight.sent - flight.delivered < flight.window) {
    std::string line =
        std::string("PRIVMSG ") + kChannel + kMark + std::to_string(flight.sent) + "\r\n";
    if (!SendAll(speaker.link, line, 5000)) flight.sendFailed = true;
    ++flight.sent;
  }
}

void NoteRead(Flight& flight, Client& speaker, const Client& reader) {
  long line = flight.readBy[static_cast<std::size_t>(reader.index)]++;
  long& readers = flight.haveLine[static_cast<std::size_t>(line % flight.window)];
  if (++readers < flight.receivers) return;
  // The last receiver reads the lines in order, so the oldest in flight is this one.
  readers = 0;
  ++flight.delivered;
  SendMore(flight, speaker);
}

void PrintCpu(int pid, double serverBefore, double ownBefore, long messages, double wall) {
  double ownCpu = OwnCpuSeconds() - ownBefore;
  if (pid != 0) {
    double serverAfter = ProcessCpuSeconds(pid);
    if (serverBefore < 0 || serverAfter < 0) {
      PrintFailure("fanout_cpu_s_per_1000", "s", "cannot read /proc/" + std::to_string(pid));
    } else {
      PrintFigure("fanout_cpu_s_per_1000",
                  1000.0 * (serverAfter - serverBefore) / static_cast<double>(messages), "s", 4);
    }
  }
  PrintFigure("fanout_loadgen_cpu_pct", 100.0 * ownCpu / wall, "%", 1);
}

}  // namespace

bool RunFanout(Session& session) {
  if (!JoinChannel(session)) {
    PrintFailure("fanout_msgs_per_s", "msg/s", "the clients could not all join");
    return false;
  }
  Flight flight;
  flight.total = session.options.fanoutMessages;
  flight.window = session.options.fanoutWindow;
  flight.receivers = static_cast<long>(session.clients.size()) - 1;
  flight.readBy.assign(session.clients.size(), 0);
  flight.haveLine.assign(static_cast<std::size_t>(flight.window), 0);
  Client& speaker = session.clients[0];
  // The speaker is pumped too: it may get a PING to answer.
  auto everyone = Pointers(session.clients);
  auto onLine = [&](Client& client, const std::string& line) {
    if (client.index != 0 && line.find(kMark) != std::string::npos) {
      NoteRead(flight, speaker, client);
    }
  };
  int pid = session.options.serverPid;
  double serverBefore = pid != 0 ? ProcessCpuSeconds(pid) : -1;
  double ownBefore = OwnCpuSeconds();
  std::int64_t start = NowMicros();
  SendMore(flight, speaker);
  while (flight.delivered < flight.total) {
    long before = flight.delivered;
    std::int64_t waited = NowMicros();
    bool alive = PumpUntil(everyone, waited + kStallMicros, onLine,
                           [&] { return flight.delivered > before || flight.sendFailed; });
    if (flight.sendFailed) {
      PrintFailure("fanout_msgs_per_s", "msg/s", "cannot send");
      return false;
    }
    if (!alive && flight.delivered == before) {
      bool stalled = NowMicros() - waited >= kStallMicros;
      PrintFailure(
          "fanout_msgs_per_s", "msg/s",
          stalled ? "stalled at " + std::to_string(before) + " of " + std::to_string(flight.total)
                  : std::string("a connection was lost"));
      return false;
    }
  }
  double wall = static_cast<double>(NowMicros() - start) / 1e6;
  PrintFigure("fanout_msgs_per_s", static_cast<double>(flight.total) / wall, "msg/s", 0);
  PrintCpu(pid, serverBefore, ownBefore, flight.total, wall);
  return true;
}
