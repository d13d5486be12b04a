#pragma once
// Sockets whose handles are already given back, finished in the background: their
// queued output (the closing line) is still written out, then they are shut down for
// writing, their input is discarded until the peer closes, and they are closed. Each
// gets a bounded time; beyond the cap a socket is closed at once. A TLS socket's output
// goes through its session, and its close_notify is offered before the shutdown.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "posix/descriptors.h"
#include "posix/sockets/output_queue.h"
#include "posix/sockets/readiness.h"
#include "posix/tls/tls.h"

namespace kelpvane {

inline constexpr int kMaxClosingSockets = 64;
inline constexpr std::chrono::milliseconds kClosingTime{2000};

class ClosingSockets {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ClosingSockets(Readiness& readiness) : readiness_(readiness) {}
  ~ClosingSockets();
  ClosingSockets(const ClosingSockets&) = delete;
  ClosingSockets& operator=(const ClosingSockets&) = delete;

  // Takes over `fd` (watched as `registration`) with its unwritten output, and its TLS
  // session when it has one.
  void Adopt(int fd, Registration registration, OutputQueue output, TimePoint now,
             std::unique_ptr<TlsSession> tls = nullptr);
  // Reacts to readiness events of the socket at `index`.
  void Handle(int index, std::uint32_t events);
  // Writes the output of those not waiting for the kernel to take more.
  void WriteAll();
  // Closes those whose time is up.
  void Expire(TimePoint now);
  // When the next socket's time is up, if any socket is being finished.
  std::optional<TimePoint> NextDeadline() const;
  // Waits at most `bound` until every socket is finished: its output written and
  // its peer gone.
  void FinishWithin(std::chrono::milliseconds bound);
  int Count() const;
  // True when `fd` is one of the sockets being finished.
  bool Holds(int fd) const;
  // Closes every socket at once.
  void CloseAll();

 private:
  struct Closing {
    int fd = -1;
    Registration registration;
    OutputQueue output;
    std::unique_ptr<TlsSession> tls;
    bool writeShut = false;  // our side is shut down: everything has been written
    bool peerDone = false;   // the peer has closed its side
    bool blocked = false;    // the kernel took less than offered; wait for writability
    TimePoint deadline{};
  };

  void Write(Closing& closing);
  void Advance(Closing& closing);
  void Rewatch(int index);
  void Finish(Closing& closing);

  Readiness& readiness_;
  std::array<Closing, kMaxClosingSockets> sockets_{};
  // Entries in use: every pass asks after them, and mostly there are none.
  int live_ = 0;
};

}  // namespace kelpvane
