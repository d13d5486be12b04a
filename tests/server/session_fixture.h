#pragma once
// Helpers for the session tests: memberships set directly in the tables.

#include <string>

#include "server/server_fixture.h"

namespace kelpvane::testing {

class SessionTest : public ServerTest {
 protected:
  // Puts slot n into channel c (named `name` when it is new), both sides at once.
  void Member(int n, int c, const std::string& name) {
    ChannelRecord& channel = server.channels[c];
    if (channel.name.empty()) {
      channel.name = name;
      channel.modes = "n";
    }
    channel.members.push_back(static_cast<char>(n));
    server.clients[n].channelList.push_back(static_cast<char>(c));
  }
};

}  // namespace kelpvane::testing
