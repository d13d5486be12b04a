#pragma once
// A scripted socket service for tests: it answers as the real one does by handle
// state, lets a test play the peers, and records every call it receives.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ports/socket_service.h"

namespace kelpvane::testing {

class FakeSocketService : public SocketService {
 public:
  // --- the peers ---
  // A peer that waits to be accepted by the next poll of a listening handle.
  int Connect(std::array<std::uint8_t, 4> address = {127, 0, 0, 1}) {
    return Connect(IpAddress(address));
  }
  // The same from an IPv6 address (or an IPv4 one given as an IpAddress).
  int Connect(const IpAddress& address);
  // The same for a client of the TLS port, whose handshake the service has done: its
  // accept reports tlsPort as the port it came in on.
  int ConnectTls(std::array<std::uint8_t, 4> address = {127, 0, 0, 1}) {
    return ConnectTls(IpAddress(address));
  }
  int ConnectTls(const IpAddress& address);
  int tlsPort = 6697;
  // Bytes the peer sends.
  void Feed(int peer, std::string_view bytes);
  // The peer closes its side; the handle polls as closed once its bytes are read.
  void PeerClose(int peer);
  // The peer closes its side as the real service sees it: the handle polls as closed
  // only after a receive has found the end (so a pass that reads the end still finds
  // the slot connected).
  void PeerCloseSeenByReceive(int peer);
  // The connection breaks; the handle polls as reset at once.
  void PeerReset(int peer);
  // Everything the server has sent to the peer so far, and the same since last taken.
  const std::string& Received(int peer) const;
  std::string TakeReceived(int peer);
  // The handle the peer is attached to (0 while waiting or after the server closed).
  int HandleOf(int peer) const;
  // True once the server closed or released the peer's handle.
  bool ClosedByServer(int peer) const;
  // True when the connection ended by a reset rather than in order: the peer's own, or
  // the service's when the peer's unread output passed kOutputBound.
  bool EndedByReset(int peer) const;
  // The peer stops reading (or reads again): what the server sends it then waits as
  // unread output, which resets the handle once it passes kOutputBound.
  void PeerStopsReading(int peer, bool stopped = true);
  // The bound of a connection's unread output, as the POSIX service's kOutputQueueLimit.
  static constexpr std::size_t kOutputBound = 1024 * 1024;
  // Receives of this peer report the address 0.0.0.0 this many more times.
  void HideAddress(int peer, int receives);

  // --- scripting and inspection ---
  // Sizes the pool to handles 1..`count`, as start-up sizes the real one; before any
  // handle is handed out. Until then the pool has kMaxHandles.
  void SetHandleCount(int count) { handles_.resize(static_cast<std::size_t>(count) + 1); }
  int HandleCount() const { return static_cast<int>(handles_.size()) - 1; }
  HandleState StateOf(int handle) const;
  int LiveHandles() const;
  std::deque<int> sendFailures;     // failure codes answered to the next Send calls
  std::deque<int> endUseFailures;   // failure codes answered to the next EndUse calls
  std::deque<int> pollFailures;     // failure codes answered to the next Poll calls on
                                    // connected handles (for unexpected codes)
  std::deque<int> receiveFailures;  // failure codes answered to the next Receive calls on
                                    // connected handles; the peer address is still given
  bool failListen = false;
  // Whether TakeNews tells the handles with news (input, a close, a reset) rather than
  // answering that it cannot tell; never while a peer waits or a failure is scripted.
  // By default it cannot tell (every pass looks at every slot), unless the process runs
  // with KELPVANE_FAKE_NEWS=1: then the suite runs on the sparse pass the product uses.
  bool reportNews = NewsByDefault();
  static bool NewsByDefault();
  std::vector<std::string> calls;  // "poll 1", "send 3 512", "listen 2 6667", ...
  bool recordCalls = true;         // off where nobody reads them and speed counts (fuzzing)
  std::vector<std::string> CallsMatching(std::string_view prefix) const;

  // --- the service ---
  ServiceAnswer ReleaseHandle(int handle) override;
  ServiceAnswer ReleaseAll() override;
  ServiceAnswer Close(int handle) override;
  ServiceAnswer EndUse(int handle) override;
  ServiceAnswer Send(int handle, std::string_view bytes) override;
  ServiceAnswer Receive(int handle, char* buffer, int size, IpAddress& peer) override;
  ServiceAnswer Poll(int handle, AddressRecord& record) override;
  ServiceAnswer Flush(int handle) override;
  ServiceAnswer SetOption(int handle, int option, int value) override;
  ServiceAnswer Create() override;
  ServiceAnswer Listen(int handle, const AddressRecord& record) override;
  bool TakeNews(std::vector<int>& handles) override;

 private:
  struct Peer {
    IpAddress address;
    std::string inbound;   // sent by the peer, not yet received by the server
    std::string received;  // sent by the server
    std::size_t taken = 0;
    int handle = 0;
    bool closed = false;
    bool endNeedsReceive = false;  // closed polls only once a receive found the end
    bool endReceived = false;
    bool reset = false;
    bool closedByServer = false;
    bool notReading = false;
    std::size_t unread = 0;  // sent by the server while the peer does not read
    bool tls = false;
    int hiddenReceives = 0;
  };
  struct Handle {
    HandleState state = HandleState::kFree;
    int peer = 0;            // index into peers_ + 1; 0 none
    std::uint16_t port = 0;  // the port it listens on
  };

  bool Live(int handle) const;
  void Free(int handle);
  Peer* PeerOf(int handle);

  std::vector<Handle> handles_ = std::vector<Handle>(kMaxHandles + 1);  // handle 0 unused
  std::vector<Peer> peers_;
  std::deque<int> waiting_;
};

}  // namespace kelpvane::testing
