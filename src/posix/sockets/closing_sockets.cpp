/*
 * Finishes sockets in a fixed table of slots: queued output goes out, the write side is shut, the
 * peer's end is awaited, and the slot is freed. Adopt, Handle and WriteAll share one sequence:
 * Write, then Advance, then Rewatch. Any of these three may call Finish, which resets the slot, so
 * fd is tested again before the slot is used further. A slot is free when its fd is negative, and
 * live_ counts the rest so that idle passes return early.
 */
#include "posix/sockets/closing_sockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kelpvane {

ClosingSockets::~ClosingSockets() {
  CloseAll();
}

void ClosingSockets::CloseAll() {
  for (Closing& closing : sockets_) {
    if (closing.fd >= 0) Finish(closing);
  }
}

// Free slots hold -1, so without the first test a negative `fd` would match one of them.
bool ClosingSockets::Holds(int fd) const {
  return fd >= 0 && live_ > 0 &&
         std::any_of(sockets_.begin(), sockets_.end(),
                     [fd](const Closing& c) { return c.fd == fd; });
}

void ClosingSockets::Adopt(int fd, Registration registration, OutputQueue output, TimePoint now,
                           std::unique_ptr<TlsSession> tls) {
  auto free =
      std::find_if(sockets_.begin(), sockets_.end(), [](const Closing& c) { return c.fd < 0; });
  if (free == sockets_.end()) {
    // Too many at once: give the peer what the kernel takes now, and no more.
    readiness_.Forget(fd, registration);
    WriteLink(tls.get(), fd, output.Pending());
    if (tls) tls->SendCloseNotify();
    shutdown(fd, SHUT_WR);
    CloseDescriptor(fd);
    return;
  }
  Closing& closing = *free;
  closing = Closing{};
  closing.fd = fd;
  ++live_;
  closing.registration = registration;
  closing.output = std::move(output);
  closing.tls = std::move(tls);
  // Set once and never extended by progress: a socket adopted at 10.0 s is closed from 12.0 s on,
  // even if its output is still moving.
  closing.deadline = now + kClosingTime;
  Write(closing);
  Advance(closing);
  if (closing.fd >= 0) Rewatch(static_cast<int>(free - sockets_.begin()));
}

void ClosingSockets::Handle(int index, std::uint32_t events) {
  if (index < 0 || index >= kMaxClosingSockets) return;
  Closing& closing = sockets_[static_cast<std::size_t>(index)];
  if (closing.fd < 0) return;
  // An error or hang-up lifts the block too, so that the next write meets the failure and ends the
  // socket instead of waiting for room.
  if ((events & (kReadyOut | kReadyError | kReadyHangUp)) != 0) closing.blocked = false;
  Write(closing);
  if (closing.fd >= 0 && (events & (kReadyIn | kReadyError | kReadyHangUp)) != 0) {
    ReadOutcome outcome = DiscardInput(closing.fd);
    if (outcome == ReadOutcome::kError) {
      Finish(closing);
    } else if (outcome == ReadOutcome::kEnd) {
      closing.peerDone = true;
    }
  }
  Advance(closing);
  if (closing.fd >= 0) Rewatch(index);
}

void ClosingSockets::WriteAll() {
  if (live_ == 0) return;
  for (int i = 0; i < kMaxClosingSockets; ++i) {
    Closing& closing = sockets_[static_cast<std::size_t>(i)];
    if (closing.fd < 0 || closing.blocked || closing.output.Empty()) continue;
    Write(closing);
    Advance(closing);
    if (closing.fd >= 0) Rewatch(i);
  }
}

void ClosingSockets::Expire(TimePoint now) {
  if (live_ == 0) return;
  for (Closing& closing : sockets_) {
    if (closing.fd >= 0 && now >= closing.deadline) Finish(closing);
  }
}

std::optional<ClosingSockets::TimePoint> ClosingSockets::NextDeadline() const {
  std::optional<TimePoint> next;
  if (live_ == 0) return next;
  for (const Closing& closing : sockets_) {
    if (closing.fd >= 0 && (!next || closing.deadline < *next)) next = closing.deadline;
  }
  return next;
}

// Ignores the sockets' own deadlines; those still open when `bound` runs out stay in their slots.
void ClosingSockets::FinishWithin(std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    WriteAll();
    std::vector<pollfd> waiting;
    std::vector<int> indexes;
    for (int i = 0; i < kMaxClosingSockets; ++i) {
      const Closing& closing = sockets_[static_cast<std::size_t>(i)];
      if (closing.fd < 0) continue;
      // A closed peer stays readable at its end of input, so asking for POLLIN again would make
      // every poll return at once. Errors and hang-ups are reported even with no events asked.
      short events = closing.peerDone ? 0 : POLLIN;
      if (!closing.output.Empty()) events |= POLLOUT;
      waiting.push_back(pollfd{closing.fd, events, 0});
      indexes.push_back(i);
    }
    // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a zero timeout.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (waiting.empty() || left.count() <= 0) return;
    // Only these descriptors: nothing else (console, listener) can wake this wait.
    int n = poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
    // After an interrupted poll every revents is still 0, so the loop below does nothing and the
    // time left is worked out anew.
    if (n < 0 && errno != EINTR) return;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      short got = waiting[k].revents;
      std::uint32_t events = 0;
      if ((got & POLLIN) != 0) events |= kReadyIn;
      if ((got & POLLOUT) != 0) events |= kReadyOut;
      if ((got & POLLERR) != 0) events |= kReadyError;
      if ((got & POLLHUP) != 0) events |= kReadyHangUp;
      if (events != 0) Handle(indexes[k], events);
    }
  }
}

int ClosingSockets::Count() const {
  return live_;
}

void ClosingSockets::Write(Closing& closing) {
  if (closing.fd < 0 || closing.blocked || closing.output.Empty()) return;
  WriteResult result = WriteLink(closing.tls.get(), closing.fd, closing.output.Pending());
  if (result.failed) {
    Finish(closing);
    return;
  }
  closing.output.Drop(result.written);
  // With 500 bytes queued and 300 taken, 200 remain and WriteAll skips this socket until Handle
  // sees it writable.
  closing.blocked = !closing.output.Empty();
}

// Once the output is out, our side is shut; once the peer has closed too, it is over.
void ClosingSockets::Advance(Closing& closing) {
  if (closing.fd < 0) return;
  if (!closing.writeShut && closing.output.Empty()) {
    // The close_notify is itself output, so it must follow the queued data and precede the
    // shutdown, after which nothing can be sent.
    if (closing.tls) closing.tls->SendCloseNotify();
    shutdown(closing.fd, SHUT_WR);
    closing.writeShut = true;
  }
  if (closing.writeShut && closing.peerDone) Finish(closing);
}

void ClosingSockets::Rewatch(int index) {
  Closing& closing = sockets_[static_cast<std::size_t>(index)];
  std::uint32_t events = 0;
  if (!closing.peerDone) events |= kReadyIn;
  if (!closing.output.Empty()) events |= kReadyOut;
  // An unwatched socket would get no more events, so it is ended here.
  if (!readiness_.Watch(closing.fd, MakeTag(WatchKind::kClosing, index), events,
                        closing.registration)) {
    Finish(closing);
  }
}

void ClosingSockets::Finish(Closing& closing) {
  if (closing.fd >= 0) --live_;
  // Forgotten before the close, while the number still belongs to this socket; afterwards the
  // system may give it to a new one.
  readiness_.Forget(closing.fd, closing.registration);
  CloseDescriptor(closing.fd);
  closing = Closing{};
}

}  // namespace kelpvane
