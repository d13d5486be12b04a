#pragma once
// A whole Server on the fakes. Tests connect scripted peers, feed their bytes, run
// passes and compare the exact bytes each peer received.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fakes/fake_platform.h"
#include "fakes/fake_socket_service.h"
#include "loop/main_loop.h"
#include "net/socket_ops.h"
#include "state/server.h"
#include "support/table_invariants.h"

namespace kelpvane {

// A failed comparison of a slot's states names them rather than showing their bytes.
inline void PrintTo(LinkState state, std::ostream* out) {
  switch (state) {
    case LinkState::kNeverPolled:
      *out << "kNeverPolled";
      return;
    case LinkState::kListening:
      *out << "kListening";
      return;
    case LinkState::kClosedByPeer:
      *out << "kClosedByPeer";
      return;
    case LinkState::kReset:
      *out << "kReset";
      return;
    case LinkState::kConnected:
      *out << "kConnected";
      return;
    case LinkState::kNoSocket:
      *out << "kNoSocket";
      return;
  }
  *out << "LinkState " << static_cast<int>(state);
}

inline void PrintTo(RegState state, std::ostream* out) {
  switch (state) {
    case RegState::kNew:
      *out << "kNew";
      return;
    case RegState::kAuthSent:
      *out << "kAuthSent";
      return;
    case RegState::kRegistered:
      *out << "kRegistered";
      return;
  }
  *out << "RegState " << static_cast<int>(state);
}

inline void PrintTo(const StatusLetters& letters, std::ostream* out) {
  *out << '"' << std::string_view(letters) << '"';
}

}  // namespace kelpvane

namespace kelpvane::testing {

// The four AUTH notices of a new connection's first service pass, from the fixture's host.
inline const std::string kAuth =
    ":irc.test NOTICE AUTH :*** Looking up your hostname...\r\n"
    ":irc.test NOTICE AUTH :*** Not checking Ident\r\n"
    ":irc.test NOTICE AUTH :*** Couldn't look up your hostname\r\n"
    ":irc.test NOTICE AUTH :*** If it hangs here, type \x02/NICK NICKNAME\x02 and it should "
    "continue.\r\n";

class ServerTest : public ::testing::Test {
 protected:
  FakeSocketService sockets;
  FakeConsole console;
  FakeClock clock;
  FakeFiles files;
  FakeSecrets secrets;
  FakeWaiter waiter;
  FakeEventLog events;
  FakeServiceManager serviceManager;
  Server server{sockets, console, clock, files, secrets, waiter, events, serviceManager};

  ServerTest() {
    ServerSettings& s = server.settings;
    s.hostname = "irc.test";
    s.network = "TestNet";
    s.port = 6667;
    s.pinginterval = 90;
    s.pingtimeout = 120;
    s.createdText = "12-21-2026 at 15:53:27";
    server.cloakKey = secrets.key;
  }

  // Set by a test that writes the tables directly, in a shape no traffic could leave.
  bool tablesWrittenByHand = false;

  // Whatever a test's traffic did, the tables it leaves behind must still agree.
  void TearDown() override {
    if (!tablesWrittenByHand) {
      EXPECT_EQ(FindTableBreach(server), "");
    }
  }

  // Runs `count` passes of the main loop.
  void Pass(int count = 1) {
    for (int i = 0; i < count; ++i) RunPass(server);
  }

  // A peer that is accepted and has had its first service pass (the AUTH notices are
  // out); its received bytes are taken. Returns the peer.
  int Accept(std::array<std::uint8_t, 4> address = {127, 0, 0, 1}) {
    if (server.scanLimit == 1 && sockets.LiveHandles() == 0) Pass();  // first listener
    int peer = sockets.Connect(address);
    for (int i = 0; i < 5 && SlotOf(peer) == 0; ++i) Pass();
    sockets.TakeReceived(peer);
    return peer;
  }

  // A peer registered as `nick` (NICK alone), its received bytes taken.
  int Register(const std::string& nick) {
    int peer = Accept();
    sockets.Feed(peer, "NICK " + nick + "\r\n");
    Pass();
    sockets.TakeReceived(peer);
    return peer;
  }

  // The connection slot that holds `peer`, or 0.
  int SlotOf(int peer) const {
    int handle = sockets.HandleOf(peer);
    if (handle == 0) return 0;
    for (int n = 1; n <= server.clients.Count(); ++n) {
      if (server.clients[n].socketHandle == handle &&
          server.clients[n].linkState == LinkState::kConnected)
        return n;
    }
    return 0;
  }

  // Feeds `bytes` from `peer`, runs one pass and returns what the peer received.
  std::string Say(int peer, const std::string& bytes) {
    sockets.Feed(peer, bytes);
    Pass();
    return sockets.TakeReceived(peer);
  }
};

}  // namespace kelpvane::testing
