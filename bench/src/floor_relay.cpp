/*
 * Measures how long a line takes through a bare relay on loopback. MeasureFloor has StartFloor
 * fork the relay and connect the links, sends numbered lines over link 0, waits for the sinks
 * through WaitForLine, and calls StopFloor whether or not that worked. RunFloor turns the samples
 * into percentiles; RunSelfCheck compares the received lines instead.
 */
#include "floor_relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "connection.h"
#include "figures.h"
#include "options.h"
#include "stats.h"

namespace {

constexpr int kRoundTimeoutMs = 5000;
// The relay ends itself after this even if nobody stops it.
constexpr unsigned kRelayLifetimeSeconds = 300;

// Binds to port 0, so the kernel picks a free port, and reads the choice back with getsockname.
// The backlog of kMostClients lets links connect before the relay gets round to accepting them.
int ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(fd, kMostClients) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The relay's sockets block, so a full receiver holds up the loop here instead of losing bytes. A
// failed send just ends the copy; Relay drops a dead connection when its own recv on it fails.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t count = send(fd, data, size, MSG_NOSIGNAL);
    if (count <= 0) return;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

// The relay itself, in its own process: one poll loop, one send per receiver as soon as
// the bytes are read, as a server with nothing to decide would do.
[[noreturn]] void Relay(int listener) {
  // Without a handler SIGALRM ends the process, so a relay whose parent died does not linger.
  alarm(kRelayLifetimeSeconds);
  std::vector<pollfd> entries{{listener, POLLIN, 0}};
  char buffer[65536];
  for (;;) {
    // _exit leaves alone the exit handlers and stdio buffers that fork copied from the generator.
    if (poll(entries.data(), entries.size(), -1) < 0) _exit(1);
    if (entries[0].revents != 0) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        WriteAll(fd, "ok\n", 3);  // tells the other side it is counted among the receivers
        // The new entry has revents 0, so the loop below passes over it as a source until the next
        // poll, yet it already receives what the others send.
        entries.push_back({fd, POLLIN, 0});
      }
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].revents == 0 || entries[i].fd < 0) continue;
      ssize_t count = recv(entries[i].fd, buffer, sizeof buffer, 0);
      if (count <= 0) {
        close(entries[i].fd);
        entries[i].fd = -1;  // poll skips a negative descriptor
        continue;
      }
      for (std::size_t j = 1; j < entries.size(); ++j) {
        if (j != i && entries[j].fd >= 0) {
          WriteAll(entries[j].fd, buffer, static_cast<std::size_t>(count));
        }
      }
    }
  }
}

// The relay's process and the generator's connections to it: link 0 sends, the rest sink.
struct FloorRun {
  pid_t relay = -1;
  std::vector<Connection> links;
};

// Waits until each link has had its line: the one equal to expected, or with got simply the next
// one, which is kept. One deadline covers all links. An inbox is looked at only once its socket is
// readable, so callers send one line and wait for it before the next.
bool WaitForLine(std::vector<Connection*> links, const std::string& expected,
                 std::vector<std::string>* got) {
  std::int64_t deadline = NowMicros() + std::int64_t{kRoundTimeoutMs} * 1000;
  std::vector<bool> done(links.size(), false);
  std::size_t count = 0;
  std::string line;
  while (count < links.size()) {
    std::vector<pollfd> entries;
    for (Connection* link : links) entries.push_back({link->fd, POLLIN, 0});
    // Rounded up, so 400 microseconds left still waits 1 ms instead of ending the round early.
    int left = static_cast<int>((deadline - NowMicros() + 999) / 1000);
    if (left <= 0 || poll(entries.data(), entries.size(), left) < 0) return false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (entries[i].revents == 0) continue;
      if (!ReadAvailable(*links[i])) return false;
      // Stops at the awaited line, which leaves later ones in the inbox for the next call.
      while (!done[i] && TakeLine(*links[i], line)) {
        if (got != nullptr) got->push_back(line);
        if (got != nullptr || line == expected) {
          done[i] = true;
          ++count;
        }
      }
    }
  }
  return true;
}

bool StartFloor(FloorRun& run, int sinks) {
  int port = 0;
  int listener = ListenOnLoopback(port);
  if (listener < 0) return false;
  // Forking before the links are opened keeps copies of them out of the relay, so closing a link
  // here really ends it.
  run.relay = fork();
  if (run.relay == 0) Relay(listener);
  close(listener);
  if (run.relay < 0) return false;
  run.links.resize(static_cast<std::size_t>(sinks) + 1);
  for (Connection& link : run.links) {
    if (!StartConnect(link, "127.0.0.1", port, false) || !FinishConnect(link, kRoundTimeoutMs)) {
      return false;
    }
  }
  // A connect completes in the kernel's queue before the relay accepts it. Waiting for each "ok"
  // makes sure no sink misses the first line.
  std::vector<Connection*> all;
  for (Connection& link : run.links) all.push_back(&link);
  return WaitForLine(all, "ok", nullptr);
}

void StopFloor(FloorRun& run) {
  for (Connection& link : run.links) CloseConnection(link);
  // A failed or unmade fork leaves relay at -1, and kill with -1 would signal every process this
  // user may signal. waitpid then reaps the child, so no zombie stays behind.
  if (run.relay > 0) {
    kill(run.relay, SIGTERM);
    waitpid(run.relay, nullptr, 0);
  }
}

// The number makes each line distinct, so WaitForLine cannot take an earlier line for the current
// one.
std::string RelayLine(int seq) {
  return ":bn00!bn00@127.0.0.1 PRIVMSG #bench :c " + std::to_string(seq);
}

// Sends lines one at a time, each once the last sink has the one before; the samples
// are the times until the last sink had it. got, when given, keeps every line received.
bool MeasureFloor(int sinks, int lines, std::vector<double>& samples,
                  std::vector<std::vector<std::string>>* got) {
  FloorRun run;
  bool ok = StartFloor(run, sinks);
  std::vector<Connection*> receivers;
  // These pointers stay valid because StartFloor sized links once and nothing resizes it
  // afterwards.
  for (std::size_t i = 1; i < run.links.size(); ++i) receivers.push_back(&run.links[i]);
  if (got != nullptr) got->assign(receivers.size(), {});
  for (int seq = 0; ok && seq < lines; ++seq) {
    std::string line = RelayLine(seq);
    std::int64_t sent = NowMicros();
    ok = SendAll(run.links[0], line + "\r\n", kRoundTimeoutMs);
    if (ok && got == nullptr) {
      ok = WaitForLine(receivers, line, nullptr);
    } else {
      // The check keeps the next line each sink got, whatever it is, to compare it later.
      for (std::size_t i = 0; ok && i < receivers.size(); ++i) {
        ok = WaitForLine({receivers[i]}, line, &(*got)[i]);
      }
    }
    samples.push_back(static_cast<double>(NowMicros() - sent));
  }
  StopFloor(run);
  return ok;
}

void PrintFloor(const std::string& name, int sinks, int lines) {
  std::vector<double> samples;
  if (!MeasureFloor(sinks, lines, samples, nullptr)) {
    PrintFailure(name + "_p50_us", "us", "the relay lost a line");
    return;
  }
  PrintFigure(name + "_p50_us", Percentile(samples, 0.5), "us", 0);
  PrintFigure(name + "_p99_us", Percentile(samples, 0.99), "us", 0);
}

}  // namespace

int RunFloor(int clients) {
  // One sink gives the plain relay time. ParseOptions keeps clients at 2 or more, so the fan-out
  // below has at least one sink as well.
  PrintFloor("floor_relay", 1, 3000);
  PrintFloor("floor_fan" + std::to_string(clients - 1), clients - 1, 1000);
  return 0;
}

int RunSelfCheck() {
  constexpr int kSinks = 3;
  constexpr int kLines = 50;
  std::vector<double> samples;
  std::vector<std::vector<std::string>> got;
  if (!MeasureFloor(kSinks, kLines, samples, &got)) {
    std::fprintf(stderr, "self-check: the relay did not deliver every line in time\n");
    return 1;
  }
  for (std::size_t sink = 0; sink < got.size(); ++sink) {
    for (int seq = 0; seq < kLines; ++seq) {
      std::size_t at = static_cast<std::size_t>(seq);
      // The size test comes first, so a sink that got too few lines is reported as missing one
      // rather than read past its end.
      if (at >= got[sink].size() || got[sink][at] != RelayLine(seq)) {
        std::fprintf(stderr, "self-check: sink %zu, line %d differs: '%s'\n", sink, seq,
                     at < got[sink].size() ? got[sink][at].c_str() : "(missing)");
        return 1;
      }
    }
    if (got[sink].size() != static_cast<std::size_t>(kLines)) {
      std::fprintf(stderr, "self-check: sink %zu got %zu lines, not %d\n", sink, got[sink].size(),
                   kLines);
      return 1;
    }
  }
  std::printf("self-check: %d lines to %d sinks arrived intact and in order\n", kLines, kSinks);
  return 0;
}
