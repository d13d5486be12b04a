// Readiness over poll(2), for systems without epoll: the set is kept here and handed to
// the kernel whole on every wait, which for the few descriptors of one server is cheap.

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "posix/sockets/readiness.h"

namespace kelpvane {

namespace {

short ToPoll(std::uint32_t events) {
  short out = 0;
  if ((events & kReadyIn) != 0) out |= POLLIN;
  if ((events & kReadyOut) != 0) out |= POLLOUT;
  return out;
}

std::uint32_t FromPoll(short events) {
  std::uint32_t out = 0;
  if ((events & POLLIN) != 0) out |= kReadyIn;
  if ((events & POLLOUT) != 0) out |= kReadyOut;
  if ((events & POLLERR) != 0) out |= kReadyError;
  if ((events & POLLHUP) != 0) out |= kReadyHangUp;
  return out;
}

// A plain file or a folder is always ready: watched, it would end every wait at once.
// Refused, as epoll refuses it, it is read on the loop's regular wake-ups instead.
bool AlwaysReady(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return true;  // not an open descriptor: errno says so
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
    errno = EPERM;
    return true;
  }
  return false;
}

}  // namespace

// The watched descriptors and, at the same place, their tags.
struct Readiness::Set {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> tags;

  std::size_t Find(int fd) const {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd == fd) return i;
    }
    return fds.size();
  }
  void Remove(std::size_t i) {
    fds[i] = fds.back();
    tags[i] = tags.back();
    fds.pop_back();
    tags.pop_back();
  }
};

Readiness::Readiness() : set_(std::make_unique<Set>()) {}

Readiness::~Readiness() = default;

bool Readiness::Usable() const {
  return true;
}

bool Readiness::Owns(int /*fd*/) const {
  return false;
}

bool Readiness::Watch(int fd, std::uint64_t tag, std::uint32_t events, Registration& registration) {
  if (events == 0) {
    Forget(fd, registration);
    return true;
  }
  if (registration.added && registration.events == events && registration.tag == tag) return true;
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  std::size_t i = set_->Find(fd);
  if (!registration.added && AlwaysReady(fd)) return false;
  // A number still in the set without its owner knowing was closed and opened again:
  // it now means the new descriptor, as the kernel's own set would have it.
  if (i == set_->fds.size()) {
    set_->fds.push_back(pollfd{fd, 0, 0});
    set_->tags.push_back(tag);
  }
  set_->fds[i].events = ToPoll(events);
  set_->tags[i] = tag;
  registration = Registration{true, events, tag};
  return true;
}

void Readiness::Forget(int fd, Registration& registration) {
  if (registration.added) {
    std::size_t i = set_->Find(fd);
    if (i < set_->fds.size() && set_->tags[i] == registration.tag) set_->Remove(i);
  }
  registration = Registration{};
}

int Readiness::Wait(int timeoutMs, std::span<ReadyEvent> ready) {
  std::vector<pollfd>& fds = set_->fds;
  int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
  if (n <= 0) return n;
  int filled = 0;
  std::size_t i = 0;
  while (i < fds.size()) {
    short got = fds[i].revents;
    fds[i].revents = 0;
    if ((got & POLLNVAL) != 0) {
      // Closed without being forgotten: the kernel's own set drops such a descriptor.
      set_->Remove(i);
      continue;
    }
    if (got != 0 && static_cast<std::size_t>(filled) < ready.size()) {
      ready[static_cast<std::size_t>(filled++)] = {set_->tags[i], FromPoll(got)};
    }
    ++i;
  }
  return filled;
}

}  // namespace kelpvane
