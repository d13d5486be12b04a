#include "posix/sockets/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/ip_address.h"
#include "posix/descriptors.h"

namespace kelpvane {

namespace {

// Room for a storm of attempts: a handshake that finds the backlog full is dropped by
// the kernel and retried a second or more later, while one in the backlog is served or
// turned away within a pass. The kernel caps it at net.core.somaxconn.
constexpr int kListenBacklog = 1024;
constexpr int kMaxShedPerCall = 64;
// A newcomer waits at most this many passes for a slot that is coming free.
constexpr int kNewcomerPassLimit = 4;
constexpr std::chrono::milliseconds kAcceptPause{250};

// The port alone when no address was chosen, as a start without `bind` names it.
std::string PortFailure(int port, int error, const IpAddress* address = nullptr) {
  std::string name = "port " + std::to_string(port);
  if (address != nullptr) name += " on " + IpAddressText(*address);
  switch (error) {
    case EADDRINUSE:
      return name + " is already in use";
    case EACCES:
    case EPERM:
      return name + " is not permitted for this user";
    case EADDRNOTAVAIL:
      return name + " is not available on this machine";
    default:
      return name + " cannot be listened on (" + std::strerror(error) + ")";
  }
}

int OpenReserve() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

namespace {

// Fills `storage` with `address` at `port`; the length of the socket address.
socklen_t FillSocketAddress(const IpAddress& address, int port, sockaddr_storage& storage) {
  storage = sockaddr_storage{};
  if (address.IsIPv6()) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&v4->sin_addr.s_addr, address.bytes.data(), 4);  // network order
  return sizeof(sockaddr_in);
}

}  // namespace

std::string ProbeListenAddress(const IpAddress& address) {
  int fd = ::socket(address.IsIPv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return errno == EAFNOSUPPORT ? "is IPv6, which this machine does not offer"
                                 : std::string("cannot be tried (") + std::strerror(errno) + ")";
  }
  sockaddr_storage storage{};
  socklen_t length = FillSocketAddress(address, 0, storage);
  std::string reason;
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    reason = errno == EADDRNOTAVAIL
                 ? std::string("is not an address of this machine")
                 : std::string("cannot be listened on (") + std::strerror(errno) + ")";
  }
  CloseDescriptor(fd);
  return reason;
}

SharedListener::SharedListener(Readiness& readiness)
    : readiness_(readiness), reserveFd_(OpenReserve()) {}

SharedListener::~SharedListener() {
  for (Socket& socket : sockets_) {
    readiness_.Forget(socket.fd, socket.registration);
    CloseDescriptor(socket.fd);
  }
  CloseDescriptor(reserveFd_);
}

bool SharedListener::Owns(int fd) const {
  if (fd < 0) return false;
  if (fd == reserveFd_) return true;
  for (const Socket& socket : sockets_) {
    if (socket.fd == fd) return true;
  }
  return false;
}

std::string SharedListener::Open(int port, const std::vector<IpAddress>& addresses) {
  return OpenKind(kPlain, port, addresses);
}

std::string SharedListener::OpenTls(int port, const std::vector<IpAddress>& addresses) {
  return OpenKind(kTls, port, addresses);
}

void SharedListener::CloseKind(int kind) {
  for (int i = 0; i < kMostBindAddresses; ++i) {
    Socket& socket = sockets_[static_cast<std::size_t>(kind * kMostBindAddresses + i)];
    readiness_.Forget(socket.fd, socket.registration);
    CloseDescriptor(socket.fd);
    socket = Socket{};
  }
  ports_[static_cast<std::size_t>(kind)] = 0;
}

std::string SharedListener::OpenKind(int kind, int port, const std::vector<IpAddress>& addresses) {
  if (port < 1 || port > 65535) return "port " + std::to_string(port) + " is outside 1..65535";
  if (addresses.size() > static_cast<std::size_t>(kMostBindAddresses))
    return "port " + std::to_string(port) + " is asked of too many addresses";
  CloseKind(kind);
  if (addresses.empty()) {
    std::string reason = OpenAt(kind * kMostBindAddresses, port, IpAddress{}, false);
    if (!reason.empty()) return reason;
  }
  // "::" takes IPv4 peers as well only when no IPv4 address of the list would clash.
  bool anyIPv4 = false;
  for (const IpAddress& address : addresses) anyIPv4 = anyIPv4 || !address.IsIPv6();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    std::string reason =
        OpenAt(kind * kMostBindAddresses + static_cast<int>(i), port, addresses[i], anyIPv4);
    if (!reason.empty()) {
      CloseKind(kind);
      return reason;
    }
  }
  ports_[static_cast<std::size_t>(kind)] = port;
  if (paused_) {
    paused_ = false;
    WatchAll(kReadyIn);
  }
  return {};
}

// One listening socket at `position`; `address` all zero and IPv4 is 0.0.0.0, the
// listener of a start without `bind`, whose failures name the port alone.
std::string SharedListener::OpenAt(int position, int port, const IpAddress& address, bool v6Only) {
  const IpAddress* named = address == IpAddress{} ? nullptr : &address;
  if (!readiness_.Usable()) return PortFailure(port, EMFILE, named);
  Socket& socket = sockets_[static_cast<std::size_t>(position)];
  const int family = address.IsIPv6() ? AF_INET6 : AF_INET;
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return PortFailure(port, errno, named);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.IsIPv6()) {
    int only = v6Only ? 1 : 0;
    // Where the system refuses, "::" stays IPv6 alone.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  sockaddr_storage storage{};
  socklen_t length = FillSocketAddress(address, port, storage);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      listen(fd, kListenBacklog) != 0 ||
      !readiness_.Watch(fd, MakeTag(WatchKind::kListener, position), kReadyIn,
                        socket.registration)) {
    int error = errno;
    readiness_.Forget(fd, socket.registration);
    CloseDescriptor(fd);
    return PortFailure(port, error, named);
  }
  socket.fd = fd;
  return {};
}

bool SharedListener::NoteReady(int position, bool anyListening) {
  if (paused_ || position < 0 || position >= static_cast<int>(sockets_.size())) return false;
  sockets_[static_cast<std::size_t>(position)].ready = true;
  // With no handle listening, the pass that follows decides on the newcomer.
  if (!anyListening && newcomerPasses_ < 0) newcomerPasses_ = 0;
  return true;
}

bool SharedListener::Ready(int kind) const {
  for (int i = 0; i < kMostBindAddresses; ++i) {
    if (sockets_[static_cast<std::size_t>(kind * kMostBindAddresses + i)].ready) return true;
  }
  return false;
}

int SharedListener::Accept(int kind, IpAddress* address) {
  if (paused_ || kind < 0 || kind > 1) return -1;
  for (int i = 0; i < kMostBindAddresses && !paused_; ++i) {
    Socket& socket = sockets_[static_cast<std::size_t>(kind * kMostBindAddresses + i)];
    if (socket.fd < 0 || !socket.ready) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(socket.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      AcceptFailed(socket, error);
      // Only an empty backlog sends the look on to the next address.
      if (socket.ready || paused_) return fd;
      continue;
    }
    if (address != nullptr) {
      std::uint16_t port = 0;
      *address = SocketAddressOf(&peer, length, port);
    }
    return fd;
  }
  return -1;
}

void SharedListener::HoldTls(bool hold) {
  if (hold == tlsHeld_) return;
  tlsHeld_ = hold;
  if (hold) {
    for (int i = 0; i < kMostBindAddresses; ++i)
      sockets_[static_cast<std::size_t>(kTls * kMostBindAddresses + i)].ready = false;
  }
  if (paused_) return;  // the resume watches as the hold says
  WatchAll(kReadyIn);
  if (paused_) pausedUntil_ = std::chrono::steady_clock::now() + kAcceptPause;
}

void SharedListener::AcceptFailed(Socket& socket, int error) {
  switch (error) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
      socket.ready = false;
      return;
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
      return;  // that peer is gone; the next poll tries again
    case EMFILE:
    case ENFILE:
      // Out of descriptors: give up the reserve for a moment to take the newcomer
      // and close it, so it does not stay in the backlog making every wait return.
      if (reserveFd_ >= 0) {
        CloseDescriptor(reserveFd_);
        int fd = accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
        CloseDescriptor(fd);
        reserveFd_ = OpenReserve();
        if (fd >= 0 && reserveFd_ >= 0) return;
      }
      break;
    default:
      break;
  }
  Pause(std::chrono::steady_clock::now());
}

// Stops watching the sockets for a short while, so a failing accept cannot spin.
void SharedListener::Pause(TimePoint now) {
  paused_ = true;
  pausedUntil_ = now + kAcceptPause;
  ClearReady();
  WatchAll(0);
}

// Watches every open socket for `events`; a refusal leaves the listener paused.
void SharedListener::WatchAll(std::uint32_t events) {
  for (int position = 0; position < static_cast<int>(sockets_.size()); ++position) {
    Socket& socket = sockets_[static_cast<std::size_t>(position)];
    if (socket.fd < 0) continue;
    std::uint32_t wanted = KindOf(position) == kTls && tlsHeld_ ? 0u : events;
    if (!readiness_.Watch(socket.fd, MakeTag(WatchKind::kListener, position), wanted,
                          socket.registration)) {
      paused_ = true;
    }
  }
}

void SharedListener::ResumeIfDue(TimePoint now) {
  if (!paused_ || now < pausedUntil_) return;
  paused_ = false;
  WatchAll(kReadyIn);
  if (paused_) pausedUntil_ = now + kAcceptPause;
}

std::optional<SharedListener::TimePoint> SharedListener::PausedUntil() const {
  if (!paused_) return std::nullopt;
  return pausedUntil_;
}

// A newcomer that found no handle listening is left in the backlog until a pass has
// run after it was seen, so that a slot whose peer has just gone can take it. Then it
// is refused, unless a slot is coming free: a client whose link this pass ended, or
// one whose peer has gone and whose slot the loop has still to free. That newcomer
// waits one more pass, but never more than a few.
bool SharedListener::DecideNewcomers(bool anyListening, bool anyPeerGone) {
  bool slotComingFree = clientEnded_ || anyPeerGone;
  clientEnded_ = false;
  if (anyListening) {
    newcomerPasses_ = -1;  // a listening handle takes it
    return false;
  }
  if (newcomerPasses_ < 0) return false;
  ++newcomerPasses_;
  if (slotComingFree && newcomerPasses_ < kNewcomerPassLimit) return false;
  newcomerPasses_ = -1;
  for (Socket& socket : sockets_) Shed(socket);
  return true;
}

// Takes the waiting newcomers and closes them: the server is full.
void SharedListener::Shed(Socket& socket) {
  if (socket.fd < 0 || paused_) return;
  for (int i = 0; i < kMaxShedPerCall; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(socket.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      AcceptFailed(socket, error);
      if ((error != EMFILE && error != ENFILE) || paused_) return;
      continue;
    }
    CloseDescriptor(fd);
    if (events_ != nullptr && events_->Wanted()) {
      std::uint16_t port = 0;
      IpAddress address = SocketAddressOf(&peer, length, port);
      events_->Log("refuse", {{"addr", IpAddressText(address)}, {"reason", "full"}});
    }
  }
}

}  // namespace kelpvane
