#pragma once
// A whole server with registered users for the channel and messaging tests. Every user
// gets the host "<nick>.host", so its prefix is "<nick>!<nick>@<nick>.host".

#include <string>
#include <vector>

#include "channels/channels.h"
#include "state/channel_table.h"
#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {

class ChannelTest : public ServerTest {
 protected:
  // The channel creation time of every test: 12-21-2026 15:53:27 UTC.
  static constexpr const char* kNowText = " 1797868407";

  // A registered peer named `nick`, its received bytes taken.
  int User(const std::string& nick) {
    int peer = Register(nick);
    Client(peer).hostName = nick + ".host";
    peers_.push_back(peer);
    return peer;
  }

  static std::string Prefix(const std::string& nick) {
    return nick + "!" + nick + "@" + nick + ".host";
  }

  ClientRecord& Client(int peer) { return server.clients[SlotOf(peer)]; }
  int Chan(const std::string& name) const { return FindChannel(server, name); }
  ChannelRecord& Channel(const std::string& name) { return server.channels[Chan(name)]; }
  StatusLetters& StatusOf(int peer, const std::string& channel) {
    return Client(peer).memberStatus[static_cast<std::size_t>(Chan(channel))];
  }

  // `peer` sends `line` (CR LF added); returns what `peer` received in that pass.
  std::string Do(int peer, const std::string& line) { return Say(peer, line + "\r\n"); }
  // As Do, for setting things up: afterwards nobody has anything left to read.
  void Setup(int peer, const std::string& line) {
    Do(peer, line);
    DrainAll();
  }
  std::string Got(int peer) { return sockets.TakeReceived(peer); }
  void DrainAll() {
    for (int peer : peers_) sockets.TakeReceived(peer);
  }

 private:
  std::vector<int> peers_;
};

}  // namespace kelpvane::testing
