/*
 * Times how long a line takes through the server, either from client 0 to client 1 or from client
 * 0 to the rest of the channel. Both runs send one numbered line, pump the sockets until it has
 * arrived and keep the elapsed microseconds as a sample, so no two timed lines are in flight
 * together. The samples end as p50 and p99 figures. The channel run joins the clients first, and
 * Session::inChannel remembers that for later callers.
 */
#include <string>
#include <vector>

#include "clock.h"
#include "figures.h"
#include "process_figures.h"
#include "scenarios.h"
#include "stats.h"

namespace {

constexpr std::int64_t kRoundTimeoutMicros = 5'000'000;
constexpr std::int64_t kJoinTimeoutMicros = 10'000'000;
constexpr std::int64_t kQuietMicros = 300'000;

bool EndsWith(const std::string& line, const std::string& tail) {
  return line.size() >= tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

void PrintLatency(const std::string& name, const std::vector<double>& samples) {
  PrintFigure(name + "_p50_us", Percentile(samples, 0.5), "us", 0);
  PrintFigure(name + "_p99_us", Percentile(samples, 0.99), "us", 0);
}

// Reads what the JOIN burst left (names, joins of the others) until the server has
// been quiet for a moment, so it is not counted in the first rounds.
void Settle(Session& session) {
  std::int64_t deadline = NowMicros() + kJoinTimeoutMicros;
  std::int64_t lastLine = NowMicros();
  auto clients = Pointers(session.clients);
  // Every line read restarts the 300 ms of quiet; the 10 s deadline ends the wait if lines keep
  // coming.
  while (NowMicros() - lastLine < kQuietMicros && NowMicros() < deadline) {
    Pump(clients, static_cast<int>(kQuietMicros / 1000),
         [&](Client&, const std::string&) { lastLine = NowMicros(); });
  }
}

}  // namespace

bool RunDirect(Session& session) {
  Client& from = session.clients[0];
  Client& to = session.clients[1];
  std::vector<double> samples;
  for (int seq = 0; seq < session.options.directRounds; ++seq) {
    // The mark before the number keeps rounds apart: a line ending in " :d 11" does not end in "
    // :d 1".
    std::string tail = " :d " + std::to_string(seq);
    bool arrived = false;
    std::int64_t sent = NowMicros();
    if (!SendAll(from.link, "PRIVMSG " + to.nick + tail + "\r\n", 5000)) {
      PrintFailure("direct_p50_us", "us", "cannot send");
      return false;
    }
    std::int64_t received = 0;
    bool ok = PumpUntil(
        {&to}, sent + kRoundTimeoutMicros,
        [&](Client&, const std::string& line) {
          // The time is taken as the line is read, so what the pump does afterwards is not part of
          // the sample.
          if (!arrived && EndsWith(line, tail)) {
            arrived = true;
            received = NowMicros();
          }
        },
        [&] { return arrived; });
    if (!ok) {
      ReportMissing(to, "the direct line" + tail);
      PrintFailure("direct_p50_us", "us", "line " + std::to_string(seq) + " did not arrive");
      return false;
    }
    samples.push_back(static_cast<double>(received - sent));
  }
  PrintLatency(session.options.tls ? "direct_tls" : "direct", samples);
  return true;
}

// Sends all the JOINs first and then waits for the answers together. inChannel is set only on
// success, so a failed call leaves it false.
bool JoinChannel(Session& session) {
  if (session.inChannel) return true;
  std::vector<bool> joined(session.clients.size(), false);
  std::size_t count = 0;
  for (Client& client : session.clients) {
    if (!SendAll(client.link, std::string("JOIN ") + kChannel + "\r\n", 5000)) return false;
  }
  // A client is in once the server has sent it the end of the names (366) or its own JOIN.
  auto onLine = [&](Client& client, const std::string& line) {
    std::string command = CommandOf(line);
    // The others' JOINs arrive here too. The "!" in the compared prefix keeps nick "ab" from
    // matching a JOIN by "abc".
    bool own =
        command == "JOIN" && line.compare(0, client.nick.size() + 2, ":" + client.nick + "!") == 0;
    // Both signs can reach the same client; the flag counts it once, or the wait could end with
    // another client still outside.
    if ((command == "366" || own) && !joined[static_cast<std::size_t>(client.index)]) {
      joined[static_cast<std::size_t>(client.index)] = true;
      ++count;
    }
  };
  bool ok = PumpUntil(Pointers(session.clients), NowMicros() + kJoinTimeoutMicros, onLine,
                      [&] { return count == session.clients.size(); });
  if (!ok) {
    for (const Client& client : session.clients) {
      if (!joined[static_cast<std::size_t>(client.index)]) ReportMissing(client, "its JOIN");
    }
    return false;
  }
  Settle(session);
  session.inChannel = true;
  return true;
}

bool RunChannel(Session& session) {
  if (!JoinChannel(session)) {
    PrintFailure("channel_p50_us", "us", "the clients could not all join " + std::string(kChannel));
    return false;
  }
  Client& from = session.clients[0];
  auto others = Pointers(session.clients, 0);
  // Starting at -1 lets round 0 count, as a client counts only while its last seen round is below
  // seq.
  std::vector<int> seen(session.clients.size(), -1);
  std::vector<double> samples;
  double ownBefore = OwnCpuSeconds();
  std::int64_t start = NowMicros();
  for (int seq = 0; seq < session.options.channelRounds; ++seq) {
    std::string tail = " :c " + std::to_string(seq);
    std::size_t count = 0;
    std::int64_t sent = NowMicros();
    if (!SendAll(from.link, std::string("PRIVMSG ") + kChannel + tail + "\r\n", 5000)) {
      PrintFailure("channel_p50_us", "us", "cannot send");
      return false;
    }
    auto onLine = [&](Client& client, const std::string& line) {
      int& last = seen[static_cast<std::size_t>(client.index)];
      if (last < seq && EndsWith(line, tail)) {
        last = seq;
        ++count;
      }
    };
    if (!PumpUntil(others, sent + kRoundTimeoutMicros, onLine,
                   [&] { return count == others.size(); })) {
      for (Client* client : others) {
        if (seen[static_cast<std::size_t>(client->index)] < seq) {
          ReportMissing(*client, "the channel line" + tail);
        }
      }
      PrintFailure("channel_p50_us", "us", "line " + std::to_string(seq) + " did not arrive");
      return false;
    }
    // Read after the pump returns, so the sample is the time to the last of the receivers.
    samples.push_back(static_cast<double>(NowMicros() - sent));
  }
  PrintLatency("channel", samples);
  // Near 100 the generator's own reading of the N-1 sockets bounds the latency.
  double wall = static_cast<double>(NowMicros() - start) / 1e6;
  // For example, 1.5 CPU seconds over 3 s of wall time print as 50.0.
  PrintFigure("channel_loadgen_cpu_pct", 100.0 * (OwnCpuSeconds() - ownBefore) / wall, "%", 1);
  return true;
}
