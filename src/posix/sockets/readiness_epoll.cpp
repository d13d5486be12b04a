// Readiness over epoll: the kernel keeps the set, so a wait costs nothing per idle
// descriptor.

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "posix/sockets/readiness.h"

namespace kelpvane {

namespace {

// Errors and hang-ups have no bit here because epoll reports them unasked; any other bit in
// `events` is dropped.
std::uint32_t ToEpoll(std::uint32_t events) {
  std::uint32_t out = 0;
  if ((events & kReadyIn) != 0) out |= EPOLLIN;
  if ((events & kReadyOut) != 0) out |= EPOLLOUT;
  return out;
}

std::uint32_t FromEpoll(std::uint32_t events) {
  std::uint32_t out = 0;
  if ((events & EPOLLIN) != 0) out |= kReadyIn;
  if ((events & EPOLLOUT) != 0) out |= kReadyOut;
  if ((events & EPOLLERR) != 0) out |= kReadyError;
  if ((events & EPOLLHUP) != 0) out |= kReadyHangUp;
  return out;
}

}  // namespace

struct Readiness::Set {
  int fd = -1;
};

Readiness::Readiness() : set_(std::make_unique<Set>()) {
  // Close-on-exec keeps the set from leaking into a program this process starts; on failure -1
  // stays in `fd`, which Usable() reports.
  set_->fd = epoll_create1(EPOLL_CLOEXEC);
}

Readiness::~Readiness() {
  if (set_->fd >= 0) close(set_->fd);
}

bool Readiness::Usable() const {
  return set_->fd >= 0;
}

bool Readiness::Owns(int fd) const {
  // The first test keeps a caller's -1 from matching a set that failed to open.
  return fd >= 0 && fd == set_->fd;
}

bool Readiness::Watch(int fd, std::uint64_t tag, std::uint32_t events, Registration& registration) {
  if (events == 0) {
    Forget(fd, registration);
    return true;
  }
  // The caller's record stands in for asking the kernel, so it must be reset whenever its
  // descriptor is closed.
  if (registration.added && registration.events == events && registration.tag == tag) return true;
  epoll_event event{};
  event.events = ToEpoll(events);
  event.data.u64 = tag;
  int op = registration.added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  // On refusal the record stays untouched, so a failed change still describes the earlier watch.
  if (epoll_ctl(set_->fd, op, fd, &event) != 0) return false;
  registration = Registration{true, events, tag};
  return true;
}

void Readiness::Forget(int fd, Registration& registration) {
  // The result is ignored: the record is cleared either way, and the next Watch adds afresh.
  if (registration.added) epoll_ctl(set_->fd, EPOLL_CTL_DEL, fd, nullptr);
  registration = Registration{};
}

int Readiness::Wait(int timeoutMs, std::span<ReadyEvent> ready) {
  if (set_->fd < 0) return -1;
  // Left unset: the kernel fills the first n, and clearing them all would cost a pass
  // more than the wait itself.
  std::array<epoll_event, kMaxReadyEvents> events;
  // An empty `ready` gives capacity 0, which epoll_wait refuses, so the result is -1.
  int capacity = static_cast<int>(std::min<std::size_t>(ready.size(), events.size()));
  int n = epoll_wait(set_->fd, events.data(), capacity, timeoutMs);
  // With n at -1 or 0 nothing is copied, and n is returned unchanged.
  for (int i = 0; i < n; ++i) {
    ready[static_cast<std::size_t>(i)] = {events[static_cast<std::size_t>(i)].data.u64,
                                          FromEpoll(events[static_cast<std::size_t>(i)].events)};
  }
  return n;
}

}  // namespace kelpvane
