#include <unistd.h>

#include "clock.h"
#include "figures.h"
#include "process_figures.h"
#include "scenarios.h"

void PrintMemory(const Session& session, const std::string& suffix) {
  int pid = session.options.serverPid;
  if (pid == 0) return;
  std::int64_t resident = ResidentKib(pid);
  std::int64_t proportional = ProportionalKib(pid);
  if (resident < 0) {
    PrintFailure("rss" + suffix + "_kib", "KiB", "cannot read /proc/" + std::to_string(pid));
  } else {
    PrintFigure("rss" + suffix + "_kib", static_cast<double>(resident), "KiB", 0);
  }
  if (proportional < 0) {
    PrintFailure("pss" + suffix + "_kib", "KiB", "cannot read smaps_rollup");
  } else {
    PrintFigure("pss" + suffix + "_kib", static_cast<double>(proportional), "KiB", 0);
  }
}

bool RunIdle(Session& session) {
  int pid = session.options.serverPid;
  double before = pid != 0 ? ProcessCpuSeconds(pid) : -1;
  std::int64_t start = NowMicros();
  std::int64_t end = start + std::int64_t{session.options.idleSeconds} * 1'000'000;
  // The clients keep reading, so a PING during the wait is answered as a real client would.
  // Nothing is awaited, so the pump ends only at the deadline or when a link is lost.
  PumpUntil(Pointers(session.clients), end, nullptr, [] { return false; });
  if (NowMicros() < end) {
    PrintFailure("idle_cpu_pct", "%", "a connection was lost");
    return false;
  }
  if (pid == 0) return true;
  double after = ProcessCpuSeconds(pid);
  if (before < 0 || after < 0) {
    PrintFailure("idle_cpu_pct", "%", "cannot read /proc/" + std::to_string(pid) + "/stat");
    return true;
  }
  double wall = static_cast<double>(NowMicros() - start) / 1e6;
  PrintFigure("idle_cpu_pct", 100.0 * (after - before) / wall, "%", 2);
  return true;
}
