/*
 * Wraps socket calls so that callers get outcomes instead of errno values. Reads, peeks and writes
 * pass MSG_DONTWAIT, so they return at once whatever the descriptor's own mode, and they repeat a
 * call that a signal interrupted. DiscardInput is built on ReadSome, and PeerAddressOf leaves the
 * decoding to SocketAddressOf.
 */
#include "posix/descriptors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kelpvane {

WriteResult WriteSome(int fd, std::string_view bytes) {
  if (bytes.empty()) return {};
  for (;;) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {static_cast<std::size_t>(n), false};
    if (errno == EINTR) continue;
    // A full send buffer or a lack of kernel buffers is temporary: zero bytes written without the
    // failed flag tells the caller to keep its data and try later.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return {};
    return {0, true};
  }
}

ReadResult ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
    if (n > 0) return {ReadOutcome::kData, static_cast<std::size_t>(n)};
    // Zero means the peer has closed only if room was offered, so size must be above zero.
    if (n == 0) return {ReadOutcome::kEnd, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadOutcome::kNothing, 0};
    return {ReadOutcome::kError, 0};
  }
}

ReadOutcome PeekInput(int fd) {
  for (;;) {
    char byte = 0;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return ReadOutcome::kData;
    if (n == 0) return ReadOutcome::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::kNothing;
    return ReadOutcome::kError;
  }
}

ReadOutcome DiscardInput(int fd) {
  char scratch[4096];
  // A bounded number of reads, so a peer that keeps sending cannot hold the loop.
  for (int i = 0; i < 16; ++i) {
    ReadResult result = ReadSome(fd, scratch, sizeof scratch);
    if (result.outcome != ReadOutcome::kData) return result.outcome;
  }
  // All 16 reads brought data, up to 65536 bytes in total, so more may still be waiting.
  return ReadOutcome::kData;
}

void CloseDescriptor(int fd) {
  // Not retried on EINTR: the descriptor is gone either way.
  if (fd >= 0) close(fd);
}

void CloseAbortively(int fd) {
  if (fd < 0) return;
  linger hard{};
  // Lingering switched on with a zero timeout makes close drop unsent data and reset a TCP
  // connection instead of ending it in the normal way.
  hard.l_onoff = 1;
  hard.l_linger = 0;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

long long DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(limit.rlim_cur);
}

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

IpAddress SocketAddressOf(const void* address, std::size_t length, std::uint16_t& port) {
  port = 0;
  sockaddr_storage storage{};
  // The copy gives the structure proper alignment whatever the source pointer has, and the smaller
  // length keeps it inside the storage.
  std::memcpy(&storage, address, std::min(length, sizeof storage));
  if (storage.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &v4->sin_addr.s_addr, bytes.size());  // network order
    port = ntohs(v4->sin_port);
    return IpAddress(bytes);
  }
  // The length test keeps a truncated address from being read as a full one padded with the
  // storage's zeros.
  if (storage.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
    port = ntohs(v6->sin6_port);
    return IPv6Address(bytes);
  }
  return IpAddress{};
}

IpAddress PeerAddressOf(int fd, std::uint16_t& port) {
  port = 0;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return IpAddress{};
  return SocketAddressOf(&address, length, port);
}

}  // namespace kelpvane
