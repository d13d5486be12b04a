// MODE on a nick: the head of MODE and the user modes i and x.

#include <string>
#include <vector>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

// Sends MODE lines for a nick and compares both the exact reply and the mode letters or host name
// left in the client's slot. Two registered peers take the roles of asker and target, and tests
// write userModes directly to grant or reset rights. Letter a lets the asker reach another user's
// modes, while x also decides whether the host name is shown cloaked.
class UserModeTest : public ChannelTest {
 protected:
  int alice = User("alice");
  int bob = User("bob");
};

TEST_F(UserModeTest, QueryShowsTheTargetsModesAndNamesTheAsker) {
  EXPECT_EQ(Do(alice, "MODE ALICE"), ":irc.test 221 alice +x\r\n");
  Client(bob).userModes = "xi";
  Client(alice).userModes = "xa";
  // The 221 line carries the asker's nick with the target's letters in stored order, so bob's "xi"
  // comes back as "alice +xi".
  EXPECT_EQ(Do(alice, "MODE bob"), ":irc.test 221 alice +xi\r\n");
  EXPECT_EQ(Do(alice, "MODE"), ":irc.test 461 MODE :Not enough parameters\r\n");
}

TEST_F(UserModeTest, OthersAreRefusedBeforeTheLookup) {
  const std::string refused = ":irc.test 502 :Can't change mode for other users\r\n";
  EXPECT_EQ(Do(bob, "MODE alice +i"), refused);
  EXPECT_EQ(Do(bob, "MODE alice"), refused);
  // An unknown nick gets the same 502 as a known one. Only once bob holds a, further down, does
  // the lookup answer 401.
  EXPECT_EQ(Do(bob, "MODE nobody +i"), refused);
  Client(bob).userModes = "xo";  // an IRC operator is not enough
  EXPECT_EQ(Do(bob, "MODE alice +i"), refused);
  EXPECT_EQ(Client(alice).userModes, "x");
  Client(bob).userModes = "xa";
  EXPECT_EQ(Do(bob, "MODE nobody +i"), ":irc.test 401 nobody :No such nick/channel\r\n");
  EXPECT_EQ(Got(alice), "");
}

// The first character alone sets the direction. In "+i-x" the i is added, the minus is answered as
// an unknown letter, and x is then added too, leaving "ix". Without a leading sign nothing
// happens, and a letter already in the wanted state gives no reply.
TEST_F(UserModeTest, LettersAfterTheSign) {
  struct Case {
    std::string modes;  // before
    std::string text;
    std::string reply;
    std::string after;
  };
  const std::string unknown = " :is unknown mode char to me\r\n";
  const std::vector<Case> cases = {
      {"x", "+i", ":alice MODE alice :+i\r\n", "xi"},
      {"xi", "+i", "", "xi"},
      {"", "+ix", ":alice MODE alice :+i\r\n:alice MODE alice :+x\r\n", "ix"},
      {"x", "+o", ":irc.test 472 o" + unknown, "x"},
      {"", "+i-x",
       ":alice MODE alice :+i\r\n:irc.test 472 -" + unknown + ":alice MODE alice :+x\r\n", "ix"},
      {"x", "i", "", "x"},
      {"xi", "-i", ":alice!alice@alice.host MODE alice -i\r\n", "x"},
      {"x", "-i", "", "x"},
      {"x", "+i x", ":alice MODE alice :+i\r\n:irc.test 472  " + unknown, "xi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes + " " + c.text);
    Client(alice).userModes = c.modes;
    // Reset for each row because a row that adds x replaces the host with its cloak, and the "-i"
    // row expects alice.host in its prefix.
    Client(alice).hostName = "alice.host";
    EXPECT_EQ(Do(alice, "MODE alice " + c.text), c.reply);
    EXPECT_EQ(Client(alice).userModes, c.after);
  }
}

TEST_F(UserModeTest, CloakIsRemovedAndRestoredFromTheAddress) {
  // The fixture's key cloaks 127.0.0.1 so; the cloak function's own table pins others.
  const std::string cloak = "C287D197D29ABF9FFC";
  Client(alice).hostName = cloak;
  // The -x line already shows the plain address.
  EXPECT_EQ(Do(alice, "MODE alice -x"), ":alice!alice@127.0.0.1 MODE alice -x\r\n");
  EXPECT_EQ(Client(alice).hostName, "127.0.0.1");
  EXPECT_EQ(Client(alice).userModes, "");
  EXPECT_EQ(Do(alice, "MODE alice +x"), ":alice MODE alice :+x\r\n");
  EXPECT_EQ(Client(alice).hostName, cloak);
  // Without x, -x still gives the plain address, and +x never cloaks twice.
  Client(alice).userModes = "";
  // No reply, since x was not set, yet the host still changes from the cloak to the address.
  EXPECT_EQ(Do(alice, "MODE alice -x"), "");
  EXPECT_EQ(Client(alice).hostName, "127.0.0.1");
  // Writing the letter by hand leaves the host plain, so the silent +x below must still produce
  // the cloak.
  Client(alice).userModes = "x";
  EXPECT_EQ(Do(alice, "MODE alice +x"), "");
  EXPECT_EQ(Client(alice).hostName, cloak);
}

TEST_F(UserModeTest, AdministratorChangesAnotherUsersModes) {
  Client(alice).userModes = "xa";
  EXPECT_EQ(Do(alice, "MODE bob +i"), ":alice MODE bob :+i\r\n");
  EXPECT_EQ(Got(bob), ":alice MODE bob :+i\r\n");
  EXPECT_EQ(Client(bob).userModes, "xi");
  EXPECT_EQ(Client(alice).userModes, "xa");
  // The prefix is that of the administrator who made the change, not of bob, whose modes change.
  EXPECT_EQ(Do(alice, "MODE bob -i"), ":alice!alice@alice.host MODE bob -i\r\n");
  EXPECT_EQ(Got(bob), ":alice!alice@alice.host MODE bob -i\r\n");
}

}  // namespace
}  // namespace kelpvane::testing
