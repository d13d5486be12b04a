// The tables' invariant check: silent on tables that traffic built, and naming the
// slots of each kind of breach written into them by hand.

#include "support/table_invariants.h"

#include <functional>
#include <string>

#include "base/lists.h"
#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

// Drives the table check twice over: once on tables filled by two registered peers and their
// joins, then on the same tables after one hand-written breach at a time. Each row of the case
// table pairs a lambda that damages the live server with the exact text the check must return. The
// loop copies both tables before a breach and puts them back after it, so rows do not build on
// each other.
class TableInvariantsTest : public ChannelTest {
 protected:
  // alice and bob share #a (alice its operator), bob alone is in #b.
  void SetUpTables() {
    // The expected texts hard-code slot 1 for alice, slot 2 for bob, channel 1 for #a and channel
    // 2 for #b, so the order of these four steps matters.
    int alice = User("alice");
    int bob = User("bob");
    Setup(alice, "JOIN #a");
    Setup(bob, "JOIN #a,#b");
    a = SlotOf(alice);
    b = SlotOf(bob);
  }
  int a = 0, b = 0;
};

TEST_F(TableInvariantsTest, TrafficLeavesSoundTablesAndEachBreachIsNamed) {
  SetUpTables();
  ASSERT_EQ(FindTableBreach(server), "");
  // Set only after the traffic-built tables passed, because from here on TearDown skips its own
  // check. The last line of the test makes up for that.
  tablesWrittenByHand = true;
  const int ca = Chan("#a"), cb = Chan("#b");
  struct Case {
    std::function<void()> breach;
    std::string found;
  } cases[] = {
      {[&] { server.clients[b].nick = "ALICE"; }, "slot 1 and slot 2 share the nick 'ALICE'"},
      {[&] { server.clients[a].userName.clear(); },
       "slot 1 is registered without a nick or a user name"},
      {[&] { server.channels[cb].members.push_back(NumberChar(a)); },
       "channel 2 lists slot 1, whose channel list lacks it"},
      {[&] { server.clients[a].channelList.push_back(NumberChar(cb)); },
       "slot 1 lists channel 2, whose members lack it"},
      {[&] { server.clients[a].memberStatus[static_cast<std::size_t>(cb)] = "v"; },
       "slot 1 holds status 'v' in channel 2 without membership"},
      {[&] { server.channels[ca].members.push_back(NumberChar(a)); },
       "channel 1 lists a member twice"},
      {[&] { server.channels[cb].members.clear(); }, "channel 2 '#b' has no member"},
      {[&] { server.channels[cb].name = "#A"; }, "channel 1 and channel 2 share the name '#A'"},
      {[&] { server.clients[b].recvBuffer.assign(1536, 'x'); }, "slot 2 buffers 1536 bytes"},
      {[&] { server.clients[b].recvBuffer = "PING\r\rPING\r"; },
       "slot 2 buffers a line feed or an empty line"},
      {[&] { server.clients[b].awayMessage.assign(161, 'x'); },
       "slot 2 keeps a nick or away text over its length"},
      {[&] { server.clients[b].linkClosed = true; },
       "slot 2 is not connected but keeps nick 'bob' or channels"},
      {[&] { server.clients[b].countedUnregistered = true; },
       "slot 2 counts as a lingering newcomer but is registered, gone or within its grace"},
      {[&] { server.clients[b].limitLookDeferred = true; },
       "slot 2 waits for a second look at the limits but is registered or gone"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not leave the loop on a mismatch, so the tables are restored and the later
    // rows still run.
    const ConnectionTable clients = server.clients;
    const ChannelTable channels = server.channels;
    c.breach();
    EXPECT_EQ(FindTableBreach(server), c.found);
    server.clients = clients;
    server.channels = channels;
  }
  EXPECT_EQ(FindTableBreach(server), "");
}

}  // namespace
}  // namespace kelpvane::testing
