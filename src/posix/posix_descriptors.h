#pragma once
// Small helpers over descriptors and epoll registrations, shared by the socket
// service and the sockets it finishes in the background.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelpvane {

// What an epoll event belongs to: the kind in the high half, an index in the low half.
enum class WatchKind : std::uint32_t {
  kLink = 1,
  kListener = 2,
  kConsole = 3,
  kClosing = 4,
  kSignal = 5,
};
inline std::uint64_t MakeTag(WatchKind kind, int index) {
  return (static_cast<std::uint64_t>(kind) << 32) | static_cast<std::uint32_t>(index);
}
inline WatchKind TagKind(std::uint64_t tag) {
  return static_cast<WatchKind>(tag >> 32);
}
inline int TagIndex(std::uint64_t tag) {
  return static_cast<int>(tag & 0xffffffffu);
}

// One descriptor's registration in an epoll set.
struct Registration {
  bool added = false;
  std::uint32_t events = 0;
  std::uint64_t tag = 0;
};

// Watches `fd` for `events` under `tag`; events 0 takes it out of the set. Calls the
// kernel only when something changes. False when the kernel refuses.
bool UpdateWatch(int epollFd, int fd, std::uint64_t tag, std::uint32_t events,
                 Registration& registration);
// Takes `fd` out of the set (if it is in it) before it is closed.
void ForgetWatch(int epollFd, int fd, Registration& registration);

struct WriteResult {
  std::size_t written = 0;
  bool failed = false;  // the connection is broken; nothing more can be written
};
// One non-blocking write of as much of `bytes` as the kernel takes; never raises SIGPIPE.
WriteResult WriteSome(int fd, std::string_view bytes);

enum class ReadOutcome { kData, kEnd, kNothing, kError };
struct ReadResult {
  ReadOutcome outcome = ReadOutcome::kNothing;
  std::size_t count = 0;
};
// One non-blocking read of up to `size` bytes.
ReadResult ReadSome(int fd, char* buffer, std::size_t size);

// Reads and drops whatever input is waiting (bounded); kEnd once the peer has closed.
ReadOutcome DiscardInput(int fd);

void CloseDescriptor(int fd);
// Closes so that the peer sees a reset at once (no lingering, unread input dropped).
void CloseAbortively(int fd);
void SetNoDelay(int fd);
// The IPv4 address and port of the connected peer; zeros when unknown.
std::array<std::uint8_t, 4> PeerAddressOf(int fd, std::uint16_t& port);

}  // namespace kelpvane
