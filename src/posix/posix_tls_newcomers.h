#pragma once
// TLS newcomers while they shake hands, held by the socket service itself rather than
// by a handle: every listening handle stays free for the next newcomer on either port,
// and a finished one waits to be offered to the next listening handle that polls, as a
// plain newcomer waits in the kernel's backlog.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ports/socket_service.h"
#include "posix/posix_readiness.h"
#include "posix/posix_tls.h"

namespace kelpvane {

class TlsNewcomers {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // At most as many at once as there are handles, so a flood of silent connects
  // cannot take every descriptor; the rest wait in the kernel's backlog.
  static constexpr int kLimit = kMaxHandles;

  explicit TlsNewcomers(Readiness& readiness) : readiness_(readiness) {}
  ~TlsNewcomers() { CloseAll(); }
  TlsNewcomers(const TlsNewcomers&) = delete;
  TlsNewcomers& operator=(const TlsNewcomers&) = delete;

  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ >= kLimit; }
  // A newcomer whose handshake is done waits for a listening handle.
  bool AnyDone() const { return doneCount_ > 0; }
  bool Owns(int fd) const;

  // Takes the accepted `fd` with its session, which has until `now` plus the bound to
  // finish, and takes the first step. True when its handshake is already done. Never
  // call when Full().
  bool Start(int fd, std::unique_ptr<TlsSession> session, TimePoint now);
  // The newcomer at `index` is ready: the next step. True when it is done now.
  bool Step(int index);

  struct Finished {
    int fd = -1;
    std::unique_ptr<TlsSession> tls;
  };
  // The earliest newcomer whose handshake is done, no longer watched; fd -1 when none.
  Finished TakeDone();

  // Closes the newcomers whose handshake has not finished within the bound.
  void Expire(TimePoint now);
  // The next such bound, while a handshake is unfinished.
  std::optional<TimePoint> NextEnd() const;
  void CloseAll();

 private:
  struct Entry {
    int fd = -1;
    Registration registration;
    std::unique_ptr<TlsSession> tls;
    TimePoint end{};
    bool done = false;
  };

  bool Advance(int index);
  void End(int index);

  Readiness& readiness_;
  std::array<Entry, kLimit> entries_{};
  int count_ = 0;
  int doneCount_ = 0;
};

}  // namespace kelpvane
