#include <algorithm>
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

// How many lines every one of the receivers has: the fan-out's delivered count.
long Delivered(const std::vector<long>& received, const std::vector<Client*>& receivers) {
  long least = -1;
  for (Client* client : receivers) {
    long count = received[static_cast<std::size_t>(client->index)];
    if (least < 0 || count < least) least = count;
  }
  return least;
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
  const long total = session.options.fanoutMessages;
  const long window = session.options.fanoutWindow;
  Client& from = session.clients[0];
  auto receivers = Pointers(session.clients, 0);
  auto everyone = Pointers(session.clients);
  std::vector<long> received(session.clients.size(), 0);
  auto onLine = [&](Client& client, const std::string& line) {
    if (client.index != 0 && line.find(kMark) != std::string::npos) {
      ++received[static_cast<std::size_t>(client.index)];
    }
  };
  int pid = session.options.serverPid;
  double serverBefore = pid != 0 ? ProcessCpuSeconds(pid) : -1;
  double ownBefore = OwnCpuSeconds();
  long sent = 0;
  long delivered = 0;
  std::int64_t start = NowMicros();
  std::int64_t lastProgress = start;
  while (delivered < total) {
    while (sent < total && sent - delivered < window) {
      std::string line = std::string("PRIVMSG ") + kChannel + kMark + std::to_string(sent) + "\r\n";
      if (!SendAll(from.link, line, 5000)) {
        PrintFailure("fanout_msgs_per_s", "msg/s", "cannot send");
        return false;
      }
      ++sent;
    }
    // The sender is pumped too: it may get a PING to answer.
    if (!Pump(everyone, static_cast<int>(kStallMicros / 1000), onLine)) {
      PrintFailure("fanout_msgs_per_s", "msg/s", "a connection was lost");
      return false;
    }
    long now = Delivered(received, receivers);
    if (now > delivered) {
      delivered = now;
      lastProgress = NowMicros();
    } else if (NowMicros() - lastProgress > kStallMicros) {
      PrintFailure("fanout_msgs_per_s", "msg/s",
                   "stalled at " + std::to_string(delivered) + " of " + std::to_string(total));
      return false;
    }
  }
  double wall = static_cast<double>(NowMicros() - start) / 1e6;
  PrintFigure("fanout_msgs_per_s", static_cast<double>(total) / wall, "msg/s", 0);
  PrintCpu(pid, serverBefore, ownBefore, total, wall);
  return true;
}
