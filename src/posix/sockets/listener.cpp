#include "posix/sockets/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/address_block.h"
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

std::string PortFailure(int port, int error) {
  std::string name = "port " + std::to_string(port);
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

SharedListener::SharedListener(Readiness& readiness)
    : readiness_(readiness), reserveFd_(OpenReserve()) {}

SharedListener::~SharedListener() {
  for (Socket& socket : sockets_) {
    readiness_.Forget(socket.fd, socket.registration);
    CloseDescriptor(socket.fd);
  }
  CloseDescriptor(reserveFd_);
}

std::string SharedListener::Open(int port) {
  return OpenAt(0, port);
}

std::string SharedListener::OpenTls(int port) {
  return OpenAt(1, port);
}

std::string SharedListener::OpenAt(int index, int port) {
  if (port < 1 || port > 65535) return "port " + std::to_string(port) + " is outside 1..65535";
  if (!readiness_.Usable()) return PortFailure(port, EMFILE);
  Socket& socket = sockets_[static_cast<std::size_t>(index)];
  readiness_.Forget(socket.fd, socket.registration);
  CloseDescriptor(socket.fd);
  socket.fd = -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return PortFailure(port, errno);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, kListenBacklog) != 0 ||
      !readiness_.Watch(fd, MakeTag(WatchKind::kListener, index), kReadyIn, socket.registration)) {
    int error = errno;
    readiness_.Forget(fd, socket.registration);
    CloseDescriptor(fd);
    return PortFailure(port, error);
  }
  socket.fd = fd;
  socket.port = port;
  if (paused_) {
    paused_ = false;
    WatchAll(kReadyIn);
  }
  return {};
}

bool SharedListener::NoteReady(int index, bool anyListening) {
  if (paused_ || index < 0 || index > 1) return false;
  sockets_[static_cast<std::size_t>(index)].ready = true;
  // With no handle listening, the pass that follows decides on the newcomer.
  if (!anyListening && newcomerPasses_ < 0) newcomerPasses_ = 0;
  return true;
}

int SharedListener::Accept(int index, std::uint32_t* address) {
  if (paused_ || index < 0 || index > 1) return -1;
  Socket& socket = sockets_[static_cast<std::size_t>(index)];
  if (socket.fd < 0 || !socket.ready) return -1;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd =
      accept4(socket.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    AcceptFailed(socket, errno);
    return fd;
  }
  if (address != nullptr) *address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
  return fd;
}

void SharedListener::HoldTls(bool hold) {
  if (hold == tlsHeld_) return;
  tlsHeld_ = hold;
  if (hold) sockets_[kTls].ready = false;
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
  for (int index = 0; index < 2; ++index) {
    Socket& socket = sockets_[static_cast<std::size_t>(index)];
    if (socket.fd < 0) continue;
    std::uint32_t wanted = index == kTls && tlsHeld_ ? 0u : events;
    if (!readiness_.Watch(socket.fd, MakeTag(WatchKind::kListener, index), wanted,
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
    sockaddr_in peer{};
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
      std::uint32_t address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
      events_->Log("refuse", {{"addr", BlockText({address, 32})}, {"reason", "full"}});
    }
  }
}

}  // namespace kelpvane
