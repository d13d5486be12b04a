#pragma once
// Small helpers over descriptors, shared by the socket service, its listener and the
// sockets it finishes in the background.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/ip_address.h"

namespace kelpvane {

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

// Whether input waits on `fd`, leaving it there: kData, kEnd once the peer has closed,
// kNothing, or kError.
ReadOutcome PeekInput(int fd);

// Reads and drops whatever input is waiting (bounded); kEnd once the peer has closed.
ReadOutcome DiscardInput(int fd);

void CloseDescriptor(int fd);
// Closes so that the peer sees a reset at once (no lingering, unread input dropped).
void CloseAbortively(int fd);
void SetNoDelay(int fd);
// The address (an IPv4-mapped one as IPv4) and port of the connected peer; zeros when
// unknown.
IpAddress PeerAddressOf(int fd, std::uint16_t& port);
// The address and port of a socket address the system filled (`length` of its bytes);
// zeros for a family other than IPv4 and IPv6.
IpAddress SocketAddressOf(const void* address, std::size_t length, std::uint16_t& port);
// The most descriptors the process may have open (its soft limit), or -1 when it has none
// or it cannot be read.
long long DescriptorLimit();

}  // namespace kelpvane
