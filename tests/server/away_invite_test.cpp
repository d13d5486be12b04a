// AWAY and INVITE on a whole server.

#include <string>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

class AwayInviteTest : public ChannelTest {
 protected:
  int alice = User("alice");
  int bob = User("bob");
};

TEST_F(AwayInviteTest, AwayTextLosesItsFirstColonAndIsCutTo160) {
  const std::string away = ":irc.test 306 alice :You are now marked as being away\r\n";
  const std::string back = ":irc.test 305 alice :You are no longer marked as being away\r\n";
  EXPECT_EQ(Do(alice, "AWAY :Out to lunch"), away);
  EXPECT_EQ(Client(alice).awayMessage, "Out to lunch");
  EXPECT_EQ(Do(alice, "AWAY back: soon"), away);
  EXPECT_EQ(Client(alice).awayMessage, "back soon");
  EXPECT_EQ(Do(alice, "AWAY :"), back);
  EXPECT_EQ(Client(alice).awayMessage, "");
  Do(alice, "AWAY :x");
  EXPECT_EQ(Do(alice, "AWAY"), back);
  EXPECT_EQ(Client(alice).awayMessage, "");

  const std::string text = std::string(150, 'a') + std::string(40, 'b');
  EXPECT_EQ(Do(alice, "AWAY :" + text), away);
  EXPECT_EQ(Client(alice).awayMessage, text.substr(0, 160));
}

TEST_F(AwayInviteTest, PrivateMessageToAnAwayUserIsAnsweredWith301) {
  Do(bob, "AWAY :gone fishing");
  EXPECT_EQ(Do(alice, "PRIVMSG bob :you there?"), ":irc.test 301 alice bob :gone fishing\r\n");
  EXPECT_EQ(Got(bob), ":alice!alice@alice.host PRIVMSG bob :you there?\r\n");
  Do(bob, "AWAY");
  EXPECT_EQ(Do(alice, "PRIVMSG bob :now?"), "");
}

TEST_F(AwayInviteTest, InviteRefusals) {
  Setup(bob, "JOIN #Chan");
  EXPECT_EQ(Do(alice, "INVITE bob"), ":irc.test 461 INVITE :Not enough parameters\r\n");
  EXPECT_EQ(Do(alice, "INVITE"), ":irc.test 461 INVITE :Not enough parameters\r\n");
  EXPECT_EQ(Do(alice, "INVITE ghost #Chan"), ":irc.test 401 ghost :No such nick/channel\r\n");
  // The target's nick and the stored channel name, whatever was typed.
  EXPECT_EQ(Do(alice, "INVITE BOB #chan"), ":irc.test 443 bob #Chan :is already on channel\r\n");
  EXPECT_EQ(Got(bob), "");
}

TEST_F(AwayInviteTest, InviteTellsBothSides) {
  // A channel that does not exist: the name as typed, on both lines.
  EXPECT_EQ(Do(alice, "INVITE BOB #new"), ":irc.test 341 alice bob #new\r\n");
  EXPECT_EQ(Got(bob), ":alice!alice@alice.host INVITE bob #new\r\n");
  EXPECT_EQ(Chan("#new"), 0);
  // An existing one: the inviter's line keeps the typed name, the target sees the
  // stored one. The inviter need not be a member.
  int carol = User("carol");
  Setup(carol, "JOIN #Chan");
  EXPECT_EQ(Do(alice, "INVITE bob #CHAN"), ":irc.test 341 alice bob #CHAN\r\n");
  EXPECT_EQ(Got(bob), ":alice!alice@alice.host INVITE bob #Chan\r\n");
  EXPECT_EQ(Got(carol), "");
  EXPECT_EQ(Do(alice, "INVITE alice #chan"),
            ":irc.test 341 alice alice #chan\r\n"
            ":alice!alice@alice.host INVITE alice #Chan\r\n");
}

}  // namespace
}  // namespace kelpvane::testing
