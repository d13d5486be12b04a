#include <poll.h>

#include <algorithm>
#include <vector>

#include "clock.h"
#include "figures.h"
#include "process_figures.h"
#include "scenarios.h"
#include "stats.h"

namespace {

constexpr std::int64_t kRegisterTimeoutMicros = 20'000'000;
// The kernel sends a SYN again only after a second when nothing answered the first.
constexpr std::int64_t kSynRetryMicros = 1'000'000;

// One poll over every client: connects and handshakes move on, the registered ones
// read their lines. False when a connection failed.
bool RegistrationStep(Session& session, int timeoutMs) {
  std::vector<pollfd> entries;
  for (Client& client : session.clients) {
    entries.push_back({client.link.fd, WantedEvents(client.link), 0});
  }
  if (poll(entries.data(), entries.size(), timeoutMs) <= 0) return true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].revents == 0) continue;
    Client& client = session.clients[i];
    if (client.link.connecting) {
      if (!AdvanceConnect(client.link)) return false;
      if (client.link.connecting) continue;
      client.connectedAt = NowMicros();
      if (!SendRegistration(client)) return false;
      continue;
    }
    if (!Pump({&client}, 0, nullptr)) return false;
  }
  return true;
}

// A full listen queue drops the connection attempt, and the kernel tries again only
// after a second: that, not the server's work, is then most of register_ms. Both the
// connections that waited and the system's overflow count are told, never hidden.
void NoteSynRetries(const Session& session, std::int64_t start, std::int64_t overflows) {
  long late = std::count_if(session.clients.begin(), session.clients.end(), [&](const Client& c) {
    return c.connectedAt - start >= kSynRetryMicros;
  });
  if (late > 0) {
    PrintNote(std::to_string(late) + " of " + std::to_string(session.clients.size()) +
              " connections were accepted only after 1 s or more (their SYN sent again)");
  }
  if (overflows > 0) {
    PrintNote("the kernel dropped " + std::to_string(overflows) +
              " connection attempts during registration (a listen queue was full; counted "
              "for the whole system)");
  }
}

bool AllRegistered(const Session& session) {
  return std::all_of(session.clients.begin(), session.clients.end(),
                     [](const Client& client) { return client.registered; });
}

}  // namespace

bool RunRegistration(Session& session) {
  const Options& options = session.options;
  session.clients.resize(static_cast<std::size_t>(options.clients));
  std::int64_t overflowsBefore = ListenOverflows();
  std::int64_t start = NowMicros();
  for (int i = 0; i < options.clients; ++i) {
    Client& client = session.clients[static_cast<std::size_t>(i)];
    client.index = i;
    client.nick = FirstNick(i);
    if (!StartConnect(client.link, options.host, options.port, options.tls)) {
      PrintFailure("register_ms", "ms", "cannot connect to the server");
      return false;
    }
  }
  std::int64_t deadline = start + kRegisterTimeoutMicros;
  while (!AllRegistered(session)) {
    std::int64_t left = deadline - NowMicros();
    if (left <= 0 || !RegistrationStep(session, static_cast<int>((left + 999) / 1000))) {
      for (const Client& client : session.clients) {
        if (!client.registered) ReportMissing(client, "001");
      }
      PrintFailure("register_ms", "ms", left <= 0 ? "time-out" : "a connection failed");
      return false;
    }
  }
  std::vector<double> times;
  for (const Client& client : session.clients) {
    times.push_back(static_cast<double>(client.registeredAt - start) / 1000.0);
  }
  PrintFigure("register_ms", Percentile(times, 1.0), "ms", 2);
  PrintFigure("register_p50_ms", Percentile(times, 0.5), "ms", 2);
  std::int64_t overflowsAfter = ListenOverflows();
  NoteSynRetries(session, start, overflowsBefore >= 0 ? overflowsAfter - overflowsBefore : 0);
  return true;
}
