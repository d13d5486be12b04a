#pragma once
// The one listening socket that every listening handle shares: opened at start-up,
// accepted from when a handle polls, paused for a moment when accepting fails, and the
// judge of newcomers that find no handle listening.

#include <chrono>
#include <optional>
#include <string>

#include "posix/posix_readiness.h"

namespace kelpvane {

class PosixListener {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit PosixListener(Readiness& readiness);
  ~PosixListener();
  PosixListener(const PosixListener&) = delete;
  PosixListener& operator=(const PosixListener&) = delete;

  // Listens on 0.0.0.0:`port`, in place of any port opened before. Empty on success,
  // otherwise the reason, naming the port.
  std::string Open(int port);
  // True when `port` is the one listened on.
  bool Serves(int port) const { return fd_ >= 0 && port == port_; }
  // True when `fd` is the listening socket or the reserve descriptor.
  bool Owns(int fd) const { return fd >= 0 && (fd == fd_ || fd == reserveFd_); }

  // The latest readiness snapshot found a newcomer waiting; `anyListening` tells
  // whether a handle is there to take it. True when the loop has something to do.
  bool NoteReady(bool anyListening);
  // A new snapshot is being taken.
  void ClearReady() { ready_ = false; }
  // Takes a newcomer that the latest snapshot saw: its non-blocking descriptor, or -1.
  int Accept();

  // A client's handle was ended: its slot is free for the next pass to give a newcomer.
  void NoteClientEnded() { clientEnded_ = true; }
  // At the end of a pass: lets the newcomers with no handle listening wait, or refuses
  // them. `anyPeerGone`: a client's peer has gone and the loop has still to free its slot.
  void DecideNewcomers(bool anyListening, bool anyPeerGone);

  // Watches the socket again once a pause is over.
  void ResumeIfDue(TimePoint now);
  // When the pause ends, while the listener is paused.
  std::optional<TimePoint> PausedUntil() const;

 private:
  void AcceptFailed(int error);
  void Pause(TimePoint now);
  void Shed();

  Readiness& readiness_;
  int fd_ = -1;
  int port_ = 0;
  Registration registration_;
  bool ready_ = false;
  TimePoint pausedUntil_{};
  bool paused_ = false;
  int reserveFd_ = -1;  // given up for a moment to accept and close when out of descriptors

  // Passes ended since a newcomer was seen waiting with no handle listening; -1: none.
  int newcomerPasses_ = -1;
  bool clientEnded_ = false;  // a client's handle was ended since the last pass ended
};

}  // namespace kelpvane
