#pragma once
// The listening sockets that every listening handle shares, the plain port and the
// optional TLS port: opened at start-up, accepted from when a handle polls, paused for a
// moment when accepting fails, and the judge of newcomers that find no handle listening.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/settings.h"
#include "ports/event_log.h"
#include "posix/sockets/readiness.h"

namespace kelpvane {

// Why `address` cannot be listened on by this machine ("is not an address of this
// machine"), found by binding a socket to it on no particular port; empty when it can.
std::string ProbeListenAddress(const IpAddress& address);

class SharedListener {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SharedListener(Readiness& readiness);
  ~SharedListener();
  SharedListener(const SharedListener&) = delete;
  SharedListener& operator=(const SharedListener&) = delete;

  // Listens on `port` of each of `addresses` (none: 0.0.0.0), in place of any plain port
  // opened before. "::" takes IPv4 peers too where the system allows, unless the list
  // names an IPv4 address as well. Empty on success, otherwise the reason, naming the
  // port and, when addresses are given, the address; then none of them listens.
  std::string Open(int port, const std::vector<IpAddress>& addresses = {});
  // The same for the TLS port, whose newcomers take the same listening handles.
  std::string OpenTls(int port, const std::vector<IpAddress>& addresses = {});
  // Newcomers refused because the server is full are recorded there (null: nowhere).
  void LogEventsTo(EventLog* events) { events_ = events; }
  // The port the socket `index` (kPlain or kTls) listens on; 0 when none.
  int Port(int index) const { return ports_[index == kTls ? kTls : kPlain]; }
  // True when `port` is the plain one listened on: the handles listen on that one.
  bool Serves(int port) const { return sockets_[0].fd >= 0 && port == ports_[kPlain]; }
  // True when `fd` is a listening socket or the reserve descriptor.
  bool Owns(int fd) const;

  static constexpr int kPlain = 0;
  static constexpr int kTls = 1;
  // The kind (kPlain or kTls) of the socket at `position`, a readiness tag's index.
  static int KindOf(int position) { return position < kMostBindAddresses ? kPlain : kTls; }

  // The latest readiness snapshot found a newcomer waiting on the socket at `position`
  // (its readiness tag's index); `anyListening` tells whether a handle is there to take
  // it. True when the loop has something to do.
  bool NoteReady(int position, bool anyListening);
  // A newcomer held outside the backlog (a TLS one, shaking hands or done) waits and no
  // handle is listening: the same decision at the end of the pass covers it.
  void NoteWaiting() {
    if (newcomerPasses_ < 0) newcomerPasses_ = 0;
  }
  // A new snapshot is being taken.
  void ClearReady() {
    for (Socket& socket : sockets_) socket.ready = false;
  }
  // Whether the last look found a peer waiting on a socket of `kind` (kPlain or kTls).
  bool Ready(int kind) const;
  // Takes a newcomer that the latest snapshot saw on a socket of `kind`: its
  // non-blocking descriptor, or -1. `address`, when given, gets its address.
  int Accept(int kind, IpAddress* address = nullptr);
  // While `hold`, the TLS socket is not watched: its newcomers wait in the backlog.
  void HoldTls(bool hold);

  // A client's handle was ended: its slot is free for the next pass to give a newcomer.
  void NoteClientEnded() { clientEnded_ = true; }
  // At the end of a pass: lets the newcomers with no handle listening wait, or refuses
  // them. `anyPeerGone`: a client's peer has gone and the loop has still to free its slot.
  // True when it refused them: those held outside the backlog are to be closed too.
  bool DecideNewcomers(bool anyListening, bool anyPeerGone);

  // Watches the socket again once a pause is over.
  void ResumeIfDue(TimePoint now);
  // When the pause ends, while the listener is paused.
  std::optional<TimePoint> PausedUntil() const;

 private:
  struct Socket {
    int fd = -1;
    Registration registration;
    bool ready = false;
  };

  std::string OpenKind(int kind, int port, const std::vector<IpAddress>& addresses);
  std::string OpenAt(int position, int port, const IpAddress& address, bool v6Only);
  void CloseKind(int kind);
  void AcceptFailed(Socket& socket, int error);
  void Pause(TimePoint now);
  void WatchAll(std::uint32_t events);
  void Shed(Socket& socket);

  Readiness& readiness_;
  // The plain port's sockets at 0..kMostBindAddresses-1, the TLS port's after them.
  std::array<Socket, 2 * kMostBindAddresses> sockets_{};
  std::array<int, 2> ports_{};  // the port of each kind; 0 when none
  TimePoint pausedUntil_{};
  bool paused_ = false;
  bool tlsHeld_ = false;
  int reserveFd_ = -1;  // given up for a moment to accept and close when out of descriptors

  // Passes ended since a newcomer was seen waiting with no handle listening; -1: none.
  int newcomerPasses_ = -1;
  bool clientEnded_ = false;  // a client's handle was ended since the last pass ended
  EventLog* events_ = nullptr;
};

}  // namespace kelpvane
