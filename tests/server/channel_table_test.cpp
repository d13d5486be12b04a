// The channel table's own operations.

#include <string>
#include <vector>

#include "channels/channels.h"
#include "server/session_fixture.h"

namespace kelpvane::testing {
namespace {

using ChannelTableTest = SessionTest;

// A channel's number is its slot in the table, counted from 1, and 0 is the answer for no channel,
// both when a name is not found and when no slot is free. Names are compared without regard to
// case.
TEST_F(ChannelTableTest, FindAndCreateAndDestroy) {
  tablesWrittenByHand = true;
  server.now = 1234;
  int c = CreateChannel(server, "#Foo");
  EXPECT_EQ(c, 1);
  EXPECT_EQ(server.channels[c].modes, "n");
  EXPECT_EQ(server.channels[c].createdAt, 1234);
  EXPECT_EQ(FindChannel(server, "#FOO"), c);
  EXPECT_EQ(FindChannel(server, "#foo"), c);
  EXPECT_EQ(FindChannel(server, ""), 0);
  EXPECT_EQ(FindChannel(server, "#bar"), 0);
  // Slot 1 already holds #Foo, so 29 more channels take slots 2 to 30 in order and the next
  // creation has nowhere to go.
  for (int i = 2; i <= 30; ++i) EXPECT_EQ(CreateChannel(server, "#c" + std::to_string(i)), i);
  EXPECT_EQ(CreateChannel(server, "#full"), 0);
  // Leaves a ban and a limit in the slot, so that a destroy that cleared just the name would show.
  server.channels[7].bans[3] = "x!*@*";
  server.channels[7].limit = 5;
  DestroyChannel(server, 7);
  EXPECT_EQ(server.channels[7].name, "");
  EXPECT_EQ(server.channels[7].bans[3], "");
  // Slot 7 is the one free slot, so the new channel must land there.
  EXPECT_EQ(CreateChannel(server, "#again"), 7);
  EXPECT_EQ(server.channels[7].modes, "n");  // the old limit is not shown: no l
  // These calls have no expectation of their own: numbers outside the table must simply return.
  DestroyChannel(server, 0);
  DestroyChannel(server, -3);
}

TEST_F(ChannelTableTest, SendToChannelWalksTheMembersInJoiningOrder) {
  int p1 = Register("one");
  int p2 = Register("two");
  int p3 = Register("three");
  int n1 = SlotOf(p1), n2 = SlotOf(p2), n3 = SlotOf(p3);
  // The joining order 3, 1, 2 differs from the slot order, so a walk over the client slots would
  // fail the expectation below.
  Member(n3, 1, "#x");
  Member(n1, 1, "#x");
  Member(n2, 1, "#x");
  sockets.calls.clear();
  // The second argument is the slot to leave out; 0 names no client, so every member gets the
  // line. The recorded 4 is the length of "hi\r\n".
  SendToChannel(server, 0, 1, "hi\r\n");
  auto send = [&](int n) {
    return "send " + std::to_string(server.clients[n].socketHandle) + " 4";
  };
  EXPECT_EQ(sockets.CallsMatching("send "),
            (std::vector<std::string>{send(n3), send(n1), send(n2)}));
  sockets.calls.clear();
  SendToChannel(server, n1, 1, "hi\r\n");
  EXPECT_EQ(sockets.CallsMatching("send "), (std::vector<std::string>{send(n3), send(n2)}));
}

TEST_F(ChannelTableTest, StatusLettersAndTheirSymbols) {
  tablesWrittenByHand = true;
  struct Case {
    std::string status, symbol;
  } cases[] = {{"vo", "@"}, {"vq", "~"}, {"", ""}, {"v", "+"}, {"oq", "~"}};
  // The symbol follows the highest status and not the first letter: "vo" gives @ and "oq" gives ~.
  for (const Case& c : cases) {
    server.clients[4].memberStatus[2] = c.status;
    EXPECT_EQ(StatusSymbol(server, 4, 2), c.symbol) << c.status;
  }
  server.clients[4].memberStatus[2] = "o";
  // Adding a letter already held and removing one not held both leave the string unchanged. New
  // letters go at the end, so v after o reads "ov".
  AddStatusLetter(server, 4, 2, 'o');
  EXPECT_EQ(server.clients[4].memberStatus[2], "o");
  RemoveStatusLetter(server, 4, 2, 'v');
  EXPECT_EQ(server.clients[4].memberStatus[2], "o");
  AddStatusLetter(server, 4, 2, 'v');
  EXPECT_EQ(server.clients[4].memberStatus[2], "ov");
  RemoveStatusLetter(server, 4, 2, 'o');
  EXPECT_EQ(server.clients[4].memberStatus[2], "v");
  // One shared letter is enough, and an empty set of letters matches nobody.
  EXPECT_FALSE(MemberHasAnyStatus(server, 4, 2, "qo"));
  EXPECT_TRUE(MemberHasAnyStatus(server, 4, 2, "qv"));
  EXPECT_FALSE(MemberHasAnyStatus(server, 4, 2, ""));
  server.clients[4].userModes = "xo";
  EXPECT_TRUE(UserHasAnyMode(server, 4, "ao"));
  EXPECT_FALSE(UserHasAnyMode(server, 4, "a"));
  server.channels[2].modes = "nt";
  EXPECT_TRUE(ChannelHasAnyMode(server, 2, "mt"));
  EXPECT_FALSE(ChannelHasAnyMode(server, 2, "ml"));
  // Numbers outside the tables are answered, never followed.
  EXPECT_FALSE(ChannelHasAnyMode(server, 31, "n"));
  EXPECT_FALSE(UserHasAnyMode(server, 0, "x"));
  // Client 31 and channel 0 lie outside the tables, so these must return without writing.
  AddStatusLetter(server, 31, 2, 'o');
  AddStatusLetter(server, 4, 0, 'o');
}

TEST_F(ChannelTableTest, BansMatchTheWholeLowerCasedPrefix) {
  tablesWrittenByHand = true;
  int peer = Register("Alice");
  int n = SlotOf(peer);
  server.clients[n].userName = "Al";
  server.clients[n].hostName = "A1B2.Example";
  server.channels[3].name = "#x";
  struct Case {
    std::string ban;
    bool banned;
  } cases[] = {
      {"alice", true},           {"ALI", false},     {"al*", true},      {"*!al@*", true},
      {"al@a1b2.example", true}, {"alice!al", true}, {"alice!a", false}, {"*!*@*.example", true},
      {"*!*@example", false},    {"bob!*@*", false}, {"?lice", false},   {"*", true},
  };
  for (const Case& c : cases) {
    server.channels[3].bans = {};
    // The ban sits behind empty slots, so a search that ended at the first gap would miss it.
    server.channels[3].bans[30] = c.ban;
    EXPECT_EQ(IsBanned(server, n, 3), c.banned) << c.ban;
  }
  server.channels[3].bans = {};
  EXPECT_FALSE(IsBanned(server, n, 3));  // empty slots ban nobody
}

}  // namespace
}  // namespace kelpvane::testing
