#pragma once
// Reading what a descriptor holds at this moment, for tests of writers that must never
// wait: whatever is there, without waiting for more.

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace kelpvane::testing {

inline std::string ReadWhatIsThere(int fd) {
  std::string text;
  char buffer[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace kelpvane::testing
