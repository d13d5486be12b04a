#include "posix/posix_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "posix/posix_descriptors.h"

namespace kelpvane {

namespace {

constexpr int kListenBacklog = 64;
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

PosixListener::PosixListener(Readiness& readiness)
    : readiness_(readiness), reserveFd_(OpenReserve()) {}

PosixListener::~PosixListener() {
  readiness_.Forget(fd_, registration_);
  CloseDescriptor(fd_);
  CloseDescriptor(reserveFd_);
}

std::string PosixListener::Open(int port) {
  if (port < 1 || port > 65535) return "port " + std::to_string(port) + " is outside 1..65535";
  if (!readiness_.Usable()) return PortFailure(port, EMFILE);
  readiness_.Forget(fd_, registration_);
  CloseDescriptor(fd_);
  fd_ = -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return PortFailure(port, errno);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, kListenBacklog) != 0 ||
      !readiness_.Watch(fd, MakeTag(WatchKind::kListener, 0), kReadyIn, registration_)) {
    int error = errno;
    readiness_.Forget(fd, registration_);
    CloseDescriptor(fd);
    return PortFailure(port, error);
  }
  fd_ = fd;
  port_ = port;
  paused_ = false;
  return {};
}

bool PosixListener::NoteReady(bool anyListening) {
  if (paused_) return false;
  ready_ = true;
  // With no handle listening, the pass that follows decides on the newcomer.
  if (!anyListening && newcomerPasses_ < 0) newcomerPasses_ = 0;
  return true;
}

int PosixListener::Accept() {
  if (fd_ < 0 || paused_ || !ready_) return -1;
  int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) AcceptFailed(errno);
  return fd;
}

void PosixListener::AcceptFailed(int error) {
  switch (error) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
      ready_ = false;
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
        int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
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

// Stops watching the socket for a short while, so a failing accept cannot spin.
void PosixListener::Pause(TimePoint now) {
  paused_ = true;
  pausedUntil_ = now + kAcceptPause;
  ready_ = false;
  readiness_.Watch(fd_, MakeTag(WatchKind::kListener, 0), 0, registration_);
}

void PosixListener::ResumeIfDue(TimePoint now) {
  if (!paused_ || now < pausedUntil_) return;
  if (readiness_.Watch(fd_, MakeTag(WatchKind::kListener, 0), kReadyIn, registration_)) {
    paused_ = false;
  } else {
    pausedUntil_ = now + kAcceptPause;
  }
}

std::optional<PosixListener::TimePoint> PosixListener::PausedUntil() const {
  if (!paused_) return std::nullopt;
  return pausedUntil_;
}

// A newcomer that found no handle listening is left in the backlog until a pass has
// run after it was seen, so that a slot whose peer has just gone can take it. Then it
// is refused, unless a slot is coming free: a client whose link this pass ended, or
// one whose peer has gone and whose slot the loop has still to free. That newcomer
// waits one more pass, but never more than a few.
void PosixListener::DecideNewcomers(bool anyListening, bool anyPeerGone) {
  bool slotComingFree = clientEnded_ || anyPeerGone;
  clientEnded_ = false;
  if (anyListening) {
    newcomerPasses_ = -1;  // a listening handle takes it
    return;
  }
  if (newcomerPasses_ < 0) return;
  ++newcomerPasses_;
  if (slotComingFree && newcomerPasses_ < kNewcomerPassLimit) return;
  newcomerPasses_ = -1;
  Shed();
}

// Takes the waiting newcomers and closes them: the server is full.
void PosixListener::Shed() {
  if (fd_ < 0 || paused_) return;
  for (int i = 0; i < kMaxShedPerCall; ++i) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      AcceptFailed(error);
      if ((error != EMFILE && error != ENFILE) || paused_) return;
      continue;
    }
    CloseDescriptor(fd);
  }
}

}  // namespace kelpvane
