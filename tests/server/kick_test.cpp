// KICK on a whole server.

#include <string>
#include <vector>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

// Four registered users, three of them in #a and #b. The member initialisers run in declaration
// order and before SetUp, so everyone is registered by the time alice joins first and becomes
// operator of both channels.
class KickTest : public ChannelTest {
 protected:
  int alice = User("alice");  // creator of #a and #b: o
  int bob = User("bob");
  int carol = User("carol");
  int outsider = User("outsider");

  void SetUp() override {
    Setup(alice, "JOIN #a,#b");
    Setup(bob, "JOIN #a,#b");
    Setup(carol, "JOIN #a,#b");
  }

  bool IsIn(int peer, const std::string& channel) {
    // Looks for the channel's number as a character in the client's own list, so it tests the
    // client's side of the membership and not the channel's member string.
    return Client(peer).channelList.find(static_cast<char>(Chan(channel))) != std::string::npos;
  }
};

TEST_F(KickTest, EveryMemberHearsTheKickAndTheTargetLeaves) {
  const std::string line = ":alice!alice@alice.host KICK #a bob :go away\r\n";
  EXPECT_EQ(Do(alice, "KICK #A bob :go away"), line);
  EXPECT_EQ(Got(bob), line);
  EXPECT_EQ(Got(carol), line);
  EXPECT_EQ(Got(outsider), "");
  EXPECT_FALSE(IsIn(bob, "#a"));
  EXPECT_TRUE(IsIn(bob, "#b"));
  // Membership is kept on both sides, in the client's channelList and in the channel's members. A
  // kick that cleared only one would leave them in disagreement.
  EXPECT_EQ(Channel("#a").members.find(static_cast<char>(SlotOf(bob))), std::string::npos);
}

TEST_F(KickTest, ReasonIsRelayedAsTyped) {
  struct Case {
    std::string rest;
    std::string reason;
  };
  // The rest of the line is passed on with or without its leading colon, even when it has several
  // words. Only an empty rest gets the default text, which names the kicker.
  const std::vector<Case> cases = {
      {" :two words", ":two words"},
      {" plain", "plain"},
      {" two words", "two words"},
      {"", ":No reason given. [alice]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    // Brings carol back after the kick of the round before; in the first round she is still a
    // member and this changes nothing.
    Setup(carol, "JOIN #a");
    EXPECT_EQ(Do(alice, "KICK #a carol" + c.rest),
              ":alice!alice@alice.host KICK #a carol " + c.reason + "\r\n");
    DrainAll();
  }
}

TEST_F(KickTest, PairsAreTakenUntilTheChannelListEndsAndAtMostFive) {
  // Channels and nicks are paired by position: #a with bob and #b with carol. Bob therefore stays
  // in #b, which the next KICK relies on.
  EXPECT_EQ(Do(alice, "KICK #a,#b bob,carol"),
            ":alice!alice@alice.host KICK #a bob :No reason given. [alice]\r\n"
            ":alice!alice@alice.host KICK #b carol :No reason given. [alice]\r\n");
  EXPECT_FALSE(IsIn(bob, "#a"));
  EXPECT_TRUE(IsIn(bob, "#b"));
  EXPECT_FALSE(IsIn(carol, "#b"));
  DrainAll();

  // One channel and two nicks: the pairing ends with the channel list.
  EXPECT_EQ(Do(alice, "KICK #b bob,carol x"), ":alice!alice@alice.host KICK #b bob x\r\n");
  EXPECT_TRUE(IsIn(carol, "#a"));
  // Two channels and one nick: the second pair has no nick.
  EXPECT_EQ(Do(alice, "KICK #a,#b carol"),
            ":alice!alice@alice.host KICK #a carol :No reason given. [alice]\r\n"
            ":irc.test 461 KICK :Not enough parameters\r\n");
  // Six pairs give five answers, so the sixth is dropped without a word. Refused pairs count
  // towards the five as well.
  EXPECT_EQ(Do(alice, "KICK #1,#2,#3,#4,#5,#6 a,b,c,d,e,f"),
            ":irc.test 403 #1 :No such channel\r\n"
            ":irc.test 403 #2 :No such channel\r\n"
            ":irc.test 403 #3 :No such channel\r\n"
            ":irc.test 403 #4 :No such channel\r\n"
            ":irc.test 403 #5 :No such channel\r\n");
  EXPECT_EQ(Do(alice, "KICK"), ":irc.test 461 KICK :Not enough parameters\r\n");
}

TEST_F(KickTest, RefusalsNameWhatTheLineNamed) {
  // KICK does not clean names as JOIN and PART do: "a" is looked up and reported without a "#".
  // The third pair names a user who exists but is not in #a, so its 401 gives both channel and
  // nick.
  EXPECT_EQ(Do(alice, "KICK a,#a,#a bob,nobody,outsider"),
            ":irc.test 403 a :No such channel\r\n"
            ":irc.test 401 nobody :No such nick/channel\r\n"
            ":irc.test 401 #a outsider :No such nick/channel\r\n");
  EXPECT_EQ(Got(bob), "");
  EXPECT_TRUE(IsIn(bob, "#a"));
}

TEST_F(KickTest, WhoMayKickWhom) {
  struct Case {
    std::string name;
    std::string kickerStatus;
    std::string kickerModes;
    std::string targetStatus;
    std::string targetModes;
    bool kicked;
  };
  // Status is what a member holds in the channel, modes are the user's own. An o may kick another
  // o but not a q, while a q may kick a q. User mode q outranks both: it shields its holder even
  // from a kicker with o in status and modes, and gives way only to another q.
  const std::vector<Case> cases = {
      {"plain member", "", "x", "", "x", false},
      {"voice", "v", "x", "", "x", false},
      {"operator", "o", "x", "o", "x", true},
      {"operator against owner", "o", "x", "q", "x", false},
      {"owner against owner", "q", "x", "qo", "x", true},
      {"IRC operator without status", "", "xo", "q", "x", true},
      {"user mode q", "", "xq", "", "x", true},
      {"administrator alone does not count", "", "xa", "", "x", false},
      {"user mode q protects", "o", "xo", "", "xq", false},
      {"user mode q against user mode q", "", "xq", "q", "xq", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Setup(carol, "JOIN #a");
    // StatusOf returns a reference, so these lines overwrite what the round before left. Bob is
    // never the target and stays a member throughout.
    StatusOf(bob, "#a") = c.kickerStatus;
    Client(bob).userModes = c.kickerModes;
    StatusOf(carol, "#a") = c.targetStatus;
    Client(carol).userModes = c.targetModes;
    const std::string reply = Do(bob, "KICK #a carol");
    if (c.kicked) {
      EXPECT_EQ(reply, ":bob!bob@bob.host KICK #a carol :No reason given. [bob]\r\n");
      EXPECT_FALSE(IsIn(carol, "#a"));
      // The status must go with the membership, or carol would have it back on her next JOIN.
      EXPECT_EQ(StatusOf(carol, "#a"), "");
    } else {
      // A refused kick is silent.
      EXPECT_EQ(reply, "");
      EXPECT_EQ(Got(carol), "");
      EXPECT_TRUE(IsIn(carol, "#a"));
    }
    DrainAll();
  }
}

TEST_F(KickTest, IrcOperatorKicksFromOutsideAndHearsNothing) {
  Client(outsider).userModes = "xo";
  // Do returns what the kicker received: nothing, because the line goes to the channel's members
  // and outsider is not one. Alice, the target, still hears it.
  EXPECT_EQ(Do(outsider, "KICK #a alice :out"), "");
  EXPECT_EQ(Got(alice), ":outsider!outsider@outsider.host KICK #a alice :out\r\n");
  EXPECT_EQ(Got(bob), ":outsider!outsider@outsider.host KICK #a alice :out\r\n");
  EXPECT_FALSE(IsIn(alice, "#a"));
}

TEST_F(KickTest, KickingTheLastMemberRemovesTheChannel) {
  Setup(alice, "JOIN #solo");
  int c = Chan("#solo");
  EXPECT_EQ(Do(alice, "KICK #solo alice"),
            ":alice!alice@alice.host KICK #solo alice :No reason given. [alice]\r\n");
  EXPECT_EQ(Chan("#solo"), 0);
  EXPECT_EQ(server.channels[c].name, "");
}

TEST_F(KickTest, KickedOperatorSpeaksAsANonMember) {
  // Bob is an operator when he is kicked, so a status left behind would let him speak in the
  // moderated channel below.
  StatusOf(bob, "#a") = "o";
  Setup(alice, "KICK #a bob");
  const std::string cannotSend =
      ":irc.test 404 #a :Cannot send to channel (no voice, no joined +n channel, or you are +b "
      "in channel)\r\n";
  EXPECT_EQ(Do(bob, "PRIVMSG #a :still here?"), cannotSend);
  // With n gone, being outside no longer bars bob by itself, so the second refusal must come from
  // m and his lack of any status.
  Setup(alice, "MODE #a -n");
  Setup(alice, "MODE #a +m");
  EXPECT_EQ(Do(bob, "PRIVMSG #a :still here?"), cannotSend);
  // Carol is still a member of #a, so a message that got through would show here.
  EXPECT_EQ(Got(carol), "");
}

}  // namespace
}  // namespace kelpvane::testing
