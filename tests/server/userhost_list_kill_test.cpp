// USERHOST, LIST and KILL on a whole server.

#include <string>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

// Checks three commands by the exact lines that the caller and the other peers receive. USERHOST
// and LIST only read the tables, so their tests compare replies. KILL also removes a client, so
// its tests look at the victim's ERROR line, the QUIT seen by channel peers and the slots and
// member lists left behind.
class UserhostListKillTest : public ChannelTest {
 protected:
  int alice = User("alice");
  int bob = User("bob");
  int carol = User("carol");
};

TEST_F(UserhostListKillTest, UserhostListsKnownNicksInTheOrderGiven) {
  Client(bob).userModes = "xao";    // no operator mark
  Client(bob).awayMessage = "out";  // no away mark
  // Nicks match without regard to case and are shown as registered, and the unknown ghost leaves
  // no gap in the reply.
  EXPECT_EQ(Do(alice, "USERHOST CAROL ghost bob"),
            ":irc.test 302 alice :carol=+carol@carol.host bob=+bob@bob.host\r\n");
  EXPECT_EQ(Do(alice, "USERHOST"), ":irc.test 302 alice :\r\n");
  EXPECT_EQ(Do(alice, "USERHOST ghost"), ":irc.test 302 alice :\r\n");
  // Five words at most; empty words are skipped.
  EXPECT_EQ(Do(alice, "USERHOST x  y z alice bob"),
            ":irc.test 302 alice :alice=+alice@alice.host\r\n");
}

TEST_F(UserhostListKillTest, ListWithoutChannels) {
  EXPECT_EQ(Do(alice, "LIST #anything"),
            ":irc.test 321 alice Channel :Users  Name\r\n:irc.test 323 alice :End of /LIST\r\n");
}

TEST_F(UserhostListKillTest, ListShowsEveryChannelInSlotOrder) {
  int dave = User("dave");
  // #four is created first and so is listed first, with its four members counted and an empty
  // topic after the colon.
  for (int peer : {alice, bob, carol, dave}) Setup(peer, "JOIN #four");
  Setup(bob, "JOIN #Topic");
  Setup(bob, "TOPIC #topic :talk: here");
  // A key does not hide the channel from alice, who is not in it.
  Setup(bob, "MODE #topic +k key");
  EXPECT_EQ(Do(alice, "LIST"),
            ":irc.test 321 alice Channel :Users  Name\r\n"
            ":irc.test 322 alice #four 4 :\r\n"
            ":irc.test 322 alice #Topic 1 :talk: here\r\n"
            ":irc.test 323 alice :End of /LIST\r\n");
}

TEST_F(UserhostListKillTest, KillRefusals) {
  EXPECT_EQ(Do(alice, "KILL"), ":irc.test 461 KILL :Not enough parameters\r\n");
  EXPECT_EQ(Do(alice, "KILL bob"),
            ":irc.test 481 :Permission Denied- You're not an IRC operator\r\n");
  // The right to kill is tested before the nick, so ghost gives 481 here and 401 once alice has o.
  EXPECT_EQ(Do(alice, "KILL ghost"),
            ":irc.test 481 :Permission Denied- You're not an IRC operator\r\n");
  Client(alice).userModes = "xo";
  EXPECT_EQ(Do(alice, "KILL ghost"), ":irc.test 401 ghost :No such nick/channel\r\n");
  Client(bob).userModes = "xa";
  EXPECT_EQ(Do(alice, "KILL BOB :go"),
            ":System!Kelpvane@irc.test NOTICE alice :You are only +o, and can't kill a +a "
            "administrator.\r\n");
  EXPECT_EQ(Got(bob), "");
  // The refused kill leaves bob connected.
  EXPECT_NE(SlotOf(bob), 0);
}

TEST_F(UserhostListKillTest, AdministratorKillsAdministratorAndPeersSeeTheQuit) {
  Setup(bob, "JOIN #room");
  Setup(carol, "JOIN #room");
  Client(alice).userModes = "xa";
  Client(bob).userModes = "xa";
  // The reason is kept as received, its leading colon included.
  EXPECT_EQ(Do(alice, "KILL Bob :too  loud"), "");
  const std::string reason = "Local kill by alice - :too  loud";
  EXPECT_EQ(Got(bob), "ERROR :Closing Link: [bob.host] (" + reason + ")\r\n");
  EXPECT_EQ(Got(carol), ":" + Prefix("bob") + " QUIT :" + reason + "\r\n");
  EXPECT_EQ(SlotOf(bob), 0);
  // Only carol remains, so the kill also took bob off the member list.
  EXPECT_EQ(Channel("#room").members.size(), 1u);
}

TEST_F(UserhostListKillTest, KillWithoutReasonAndKillingOneself) {
  Setup(bob, "JOIN #room");
  Setup(alice, "JOIN #room");
  Client(alice).userModes = "xo";
  EXPECT_EQ(Do(alice, "KILL carol"), "");
  EXPECT_EQ(Got(carol),
            "ERROR :Closing Link: [carol.host] (Local kill by alice - No reason specified.)\r\n");
  // Carol shared no channel with bob, so he sees no QUIT for her, unlike for alice below.
  EXPECT_EQ(Got(bob), "");
  // Killer and victim are the same peer, so the ERROR line comes back as the command's own reply.
  EXPECT_EQ(Do(alice, "KILL alice bye"),
            "ERROR :Closing Link: [alice.host] (Local kill by alice - bye)\r\n");
  EXPECT_EQ(Got(bob), ":" + Prefix("alice") + " QUIT :Local kill by alice - bye\r\n");
}

}  // namespace
}  // namespace kelpvane::testing
