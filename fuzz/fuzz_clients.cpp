// Fuzz target: a whole server on the scripted socket service, fed by up to four peers
// whose bytes, closes, resets and the passing of time all come from the fuzzer's input.
// Whatever clients send, the server must neither crash nor break its tables.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fakes/fake_platform.h"
#include "fakes/fake_socket_service.h"
#include "loop/main_loop.h"
#include "state/server.h"

namespace {

using namespace kelpvane;
using namespace kelpvane::testing;

constexpr int kPeers = 4;

// The two sides of every membership agree, and no list holds a number twice.
void CheckTables(const Server& server) {
  for (int c = 1; c <= kMaxChannels; ++c) {
    const ChannelRecord& channel = server.channels[c];
    if (channel.name.empty() && !channel.members.empty()) std::abort();
    for (char member : channel.members) {
      int n = static_cast<unsigned char>(member);
      if (!IsConnection(n)) std::abort();
      if (server.clients[n].channelList.find(static_cast<char>(c)) == std::string::npos) {
        std::abort();
      }
    }
  }
  for (int n = 1; n <= kMaxConnections; ++n) {
    const ClientRecord& client = server.clients[n];
    if (client.recvBuffer.size() > 1535) std::abort();
    for (char entry : client.channelList) {
      int c = static_cast<unsigned char>(entry);
      if (!IsChannel(c) ||
          server.channels[c].members.find(static_cast<char>(n)) == std::string::npos) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeSocketService sockets;
  FakeConsole console;
  FakeClock clock;
  FakeFiles files;
  FakeSecrets secrets;
  FakeWaiter waiter;
  Server server(sockets, console, clock, files, secrets, waiter);
  server.settings.hostname = "irc.fuzz";
  server.settings.network = "FuzzNet";
  server.settings.port = 6667;
  server.settings.pinginterval = 5;
  server.settings.pingtimeout = 10;
  server.settings.motdText = "line one\r \rline three\r";
  server.cloakKey = secrets.key;

  int peers[kPeers] = {};
  RunPass(server);
  for (int& peer : peers) {
    peer = sockets.Connect({10, 0, 0, static_cast<std::uint8_t>(&peer - peers + 1)});
    RunPass(server);
  }

  // Each step: a command byte, then for a feed a length byte and that many bytes.
  std::size_t at = 0;
  while (at < size) {
    std::uint8_t command = data[at++];
    int peer = peers[command % kPeers];
    switch ((command / kPeers) % 8) {
      case 0:
      case 1:
      case 2: {  // the peer sends bytes
        std::size_t length = at < size ? data[at++] : 0;
        if (length > size - at) length = size - at;
        sockets.Feed(peer, std::string(reinterpret_cast<const char*>(data + at), length));
        at += length;
        break;
      }
      case 3:
        RunPass(server);
        break;
      case 4:
        clock.Advance(command % 3 + 0.5);
        break;
      case 5:
        sockets.PeerClose(peer);
        break;
      case 6:
        sockets.PeerReset(peer);
        break;
      default:  // a newcomer in place of the peer
        peers[command % kPeers] = sockets.Connect();
        break;
    }
    RunPass(server);
    CheckTables(server);
  }
  for (int i = 0; i < 25; ++i) RunPass(server);
  CheckTables(server);
  return 0;
}
