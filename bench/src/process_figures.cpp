/*
 * Reads CPU time, memory and listen-queue overflows from /proc and getrusage. A figure that /proc
 * does not yield comes back as -1, which callers must tell from a real value. CPU times are
 * running totals, so a load is the difference of two calls.
 */
#include "process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The key includes its colon and must start the line: "VmRSS:   5120 kB" gives 5120.
std::int64_t ReadKibField(const std::string& path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    std::int64_t kib = -1;
    fields >> kib;
    return kib;
  }
  return -1;
}

}  // namespace

double ProcessCpuSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return -1;
  // The command name may hold spaces and parentheses; the fields follow the last ')'.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the first word read is field 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3, utime field 14, stime field 15.
  long long utime = -1;
  long long stime = -1;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return -1;
  // Both fields count clock ticks: 150 + 50 at 100 ticks per second is 2.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::int64_t ResidentKib(int pid) {
  return ReadKibField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

std::int64_t ProportionalKib(int pid) {
  // Pss splits each shared page among the processes that map it, so it can be lower than the
  // resident figure.
  return ReadKibField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t ListenOverflows() {
  std::ifstream file("/proc/net/netstat");
  std::string names;
  std::string values;
  // The file holds pairs of lines: the field names, then their values.
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.compare(0, 7, "TcpExt:") != 0) continue;
    std::istringstream nameFields(names);
    std::istringstream valueFields(values);
    std::string name;
    std::string value;
    // Both lines begin with "TcpExt:", so reading them word by word in step keeps each name beside
    // its value.
    while (nameFields >> name && valueFields >> value) {
      if (name == "ListenOverflows") return std::stoll(value);
    }
  }
  return -1;
}
