/*
 * Drives non-blocking TCP connections, plain or TLS, from connect to reading by line. After
 * StartConnect, AdvanceConnect is called each time poll reports WantedEvents, until connecting is
 * false; FinishConnect runs that loop for one link. From then on SendAll writes, ReadAvailable
 * fills the inbox and TakeLine cuts lines from it. All state sits in the caller's Connection,
 * which CloseConnection ends.
 */
#include "connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clock.h"

namespace {

// Takes numeric addresses, with no name lookup: "::1" fails the IPv4 parse and passes the IPv6
// one. size must match the family found, as connect is given both.
bool MakeAddress(const std::string& host, int port, sockaddr_storage& address, socklen_t& size) {
  std::memset(&address, 0, sizeof address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<unsigned short>(port));
    size = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<unsigned short>(port));
    size = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, timeoutMs) > 0;
}

// The TCP connect is done; a TLS connection still has its handshake to make.
bool StepHandshake(Connection& link) {
  TlsStatus status = TlsHandshakeStep(*link.tls);
  if (status == TlsStatus::kFailed) return false;
  link.tlsWant = status;
  link.connecting = status != TlsStatus::kDone;
  return true;
}

}  // namespace

bool StartConnect(Connection& link, const std::string& host, int port, bool tls) {
  sockaddr_storage address{};
  socklen_t size = 0;
  if (!MakeAddress(host, port, address, size)) return false;
  link.fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (link.fd < 0) return false;
  // Every line is sent as soon as it is whole; batching would only add to the latency.
  int on = 1;
  setsockopt(link.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  link.useTls = tls;
  link.connecting = true;
  // EINPROGRESS is the normal answer here. Even after an immediate success connecting stays true
  // until AdvanceConnect clears it. On false the descriptor may still be open in link, for
  // CloseConnection to close.
  if (connect(link.fd, reinterpret_cast<sockaddr*>(&address), size) != 0 && errno != EINPROGRESS) {
    return false;
  }
  return true;
}

short WantedEvents(const Connection& link) {
  if (!link.connecting) return POLLIN;
  if (link.tls == nullptr) return POLLOUT;
  // While the handshake waits for the peer's bytes, polling for POLLOUT would return at once and
  // spin, since the socket has room.
  return link.tlsWant == TlsStatus::kWantRead ? POLLIN : POLLOUT;
}

bool AdvanceConnect(Connection& link) {
  if (link.tls != nullptr) return StepHandshake(link);
  int problem = 0;
  socklen_t size = sizeof problem;
  // A socket turns writable whether the connect succeeded or failed; SO_ERROR tells which.
  if (getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &problem, &size) != 0 || problem != 0) {
    return false;
  }
  if (!link.useTls) {
    link.connecting = false;
    return true;
  }
  link.tls = TlsStart(link.fd);
  return link.tls != nullptr && StepHandshake(link);
}

bool FinishConnect(Connection& link, int timeoutMs) {
  std::int64_t deadline = NowMicros() + std::int64_t{timeoutMs} * 1000;
  while (link.connecting) {
    // Rounded down to milliseconds: 900 microseconds left gives 0, which counts as timed out.
    int left = static_cast<int>((deadline - NowMicros()) / 1000);
    if (left <= 0 || !WaitFor(link.fd, WantedEvents(link), left)) return false;
    if (!AdvanceConnect(link)) return false;
  }
  return true;
}

// timeoutMs bounds each wait for the socket, not the call as a whole.
bool SendAll(Connection& link, std::string_view text, int timeoutMs) {
  while (!text.empty()) {
    ssize_t count = 0;
    short waitFor = POLLOUT;
    if (link.tls != nullptr) {
      TlsStatus status = TlsStatus::kDone;
      count = static_cast<ssize_t>(TlsWrite(*link.tls, text.data(), text.size(), status));
      if (status == TlsStatus::kFailed) return false;
      if (status == TlsStatus::kWantRead) waitFor = POLLIN;
    } else {
      count = send(link.fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (count < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    if (count > 0) {
      text.remove_prefix(static_cast<std::size_t>(count));
    } else if (!WaitFor(link.fd, waitFor, timeoutMs)) {
      return false;
    }
  }
  return true;
}

bool ReadAvailable(Connection& link) {
  char buffer[65536];
  // Lines are taken by moving an offset; the bytes before it go once per read, not once
  // per line, which keeps a burst of a thousand lines cheap for the generator.
  link.inbox.erase(0, link.taken);
  link.taken = 0;
  // A TLS session may hold decrypted bytes that poll cannot see, so read until it has
  // nothing left rather than once per readiness.
  for (;;) {
    if (link.tls != nullptr) {
      TlsStatus status = TlsStatus::kDone;
      std::size_t count = TlsRead(*link.tls, buffer, sizeof buffer, status);
      if (status == TlsStatus::kFailed) break;
      if (count == 0) return true;
      link.inbox.append(buffer, count);
      continue;
    }
    ssize_t count = recv(link.fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      link.inbox.append(buffer, static_cast<std::size_t>(count));
      if (static_cast<std::size_t>(count) < sizeof buffer) return true;
    } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
      return true;
    } else {
      break;
    }
  }
  // Bytes read before the loss stay in the inbox, so TakeLine can still hand out the last whole
  // lines.
  link.lost = true;
  return false;
}

bool TakeLine(Connection& link, std::string& line) {
  std::size_t end = link.inbox.find('\n', link.taken);
  if (end == std::string::npos) return false;
  // With "ok\r\n" at the start of the inbox, end is 3, length 2 and taken becomes 4. The test on
  // end keeps a leading LF from indexing before the inbox.
  std::size_t length =
      end > link.taken && link.inbox[end - 1] == '\r' ? end - link.taken - 1 : end - link.taken;
  line.assign(link.inbox, link.taken, length);
  link.taken = end + 1;
  return true;
}

void CloseConnection(Connection& link) {
  // The session was started on this descriptor, so it goes before the close. A second call finds
  // fd at -1 and closes nothing.
  link.tls.reset();
  if (link.fd >= 0) close(link.fd);
  link.fd = -1;
}
