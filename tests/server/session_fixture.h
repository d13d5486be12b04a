#pragma once
// Helpers for the session tests: memberships set directly in the tables, and the check
// that a slot kept nothing of its client's identity.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "state/connection_table.h"
#include "support/server_fixture.h"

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

// Success when every text that names the slot's client is empty: nick, user, real name,
// host, user modes, channel list, every channel status and the away message; otherwise
// a failure naming each field that was kept. The registration state is left to the
// caller, since a slot served again since its clearing has moved it on.
inline ::testing::AssertionResult IdentityCleared(const ClientRecord& client) {
  std::string kept;
  auto check = [&kept](const std::string& field, const std::string& value) {
    if (!value.empty()) kept += " " + field + "=" + ::testing::PrintToString(value);
  };
  check("nick", client.nick);
  check("userName", client.userName);
  check("realName", client.realName);
  check("hostName", client.hostName);
  check("userModes", client.userModes);
  check("channelList", client.channelList);
  for (std::size_t c = 0; c < client.memberStatus.size(); ++c)
    check("memberStatus[" + std::to_string(c) + "]", client.memberStatus[c].str());
  check("awayMessage", client.awayMessage);
  if (kept.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "identity kept:" << kept;
}

}  // namespace kelpvane::testing
