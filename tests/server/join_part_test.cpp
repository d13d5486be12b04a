// JOIN and PART on a whole server.

#include <string>
#include <vector>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

using JoinTest = ChannelTest;

TEST_F(JoinTest, CreatorReceivesJoinModeNamesAndNoTopicInThatOrder) {
  int alice = User("alice");
  EXPECT_EQ(Do(alice, "JOIN #a"),
            ":alice!alice@alice.host JOIN #a\r\n"
            ":irc.test MODE #a +n\r\n"
            ":irc.test 353 alice = #a :@alice \r\n"
            ":irc.test 366 alice #a :End of /NAMES list\r\n"
            ":irc.test 331 alice #a :No topic is set.\r\n");
  ASSERT_NE(Chan("#a"), 0);
  EXPECT_EQ(Channel("#a").modes, "n");
  EXPECT_EQ(StatusOf(alice, "#a"), "o");
  // kNowText begins with a space so that it can be appended to a reply as a parameter; the number
  // needs the same space in front to compare equal.
  EXPECT_EQ(" " + std::to_string(Channel("#a").createdAt), kNowText);
}

TEST_F(JoinTest, LaterJoinerIsAnnouncedToEveryMemberAndGetsNamesAndTopic) {
  int alice = User("alice");
  int bob = User("bob");
  Setup(alice, "JOIN #a");
  Setup(alice, "TOPIC #a :hello there");
  // The request says #A, but every reply names the channel #a as it was created. The topic's time
  // follows "alice" directly, because kNowText brings its own space.
  EXPECT_EQ(Do(bob, "JOIN #A"),
            ":bob!bob@bob.host JOIN #a\r\n"
            ":irc.test 353 bob = #a :@alice bob \r\n"
            ":irc.test 366 bob #a :End of /NAMES list\r\n"
            ":irc.test 332 bob #a :hello there\r\n"
            ":irc.test 333 bob #a alice" +
                std::string(kNowText) + "\r\n");
  EXPECT_EQ(Got(alice), ":bob!bob@bob.host JOIN #a\r\n");
  EXPECT_EQ(StatusOf(bob, "#a"), "");
  // Joining again sends nothing at all.
  EXPECT_EQ(Do(bob, "JOIN #a"), "");
  EXPECT_EQ(Got(alice), "");
  EXPECT_EQ(Channel("#a").members.size(), 2u);
}

TEST_F(JoinTest, ListItemsAreCleanedAndAtMostFourAreTaken) {
  struct Case {
    std::string list;
    std::vector<std::string> joined;
    std::vector<std::string> absent;
  };
  // Cleaning puts a missing "#" in front and drops characters such as "." and "!", so B.a!r
  // becomes #Bar. In the last case the second word holds keys, and its items must not be joined as
  // channels.
  const std::vector<Case> cases = {
      {"#a,#b,#c,#d,#e", {"#a", "#b", "#c", "#d"}, {"#e"}},
      {"#a,#a,#b,#c,#d", {"#a", "#b", "#c"}, {"#d"}},  // a repeat still counts
      {"#a,,#b", {"#a", "#", "#b"}, {}},               // the empty item is "#"
      {"foo,B.a!r", {"#foo", "#Bar"}, {}},
      {"#a,", {"#a"}, {"#"}},  // a trailing comma ends the list
      {"#k key1,key2", {"#k"}, {"#key1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The distance from the start of the vector is the case's index, which gives each case a nick
    // of its own: u0, u1 and so on.
    int user = User("u" + std::to_string(&c - cases.data()));
    Do(user, "JOIN " + c.list);
    for (const std::string& name : c.joined) {
      ASSERT_NE(Chan(name), 0) << name;
      // A client's channelList is a string with one character for each joined channel, and the
      // character's value is the channel's number.
      EXPECT_TRUE(Client(user).channelList.find(static_cast<char>(Chan(name))) != std::string::npos)
          << name;
    }
    for (const std::string& name : c.absent) EXPECT_EQ(Chan(name), 0) << name;
    // The only member leaves, so the channels vanish before the next case. Otherwise the #d joined
    // in the first case would still exist in the second, which expects it to be absent.
    Do(user, "QUIT");
  }
}

TEST_F(JoinTest, ChannelKeepsTheLetterCaseItWasCreatedWith) {
  int alice = User("alice");
  int bob = User("bob");
  Setup(alice, "JOIN Foo");
  // The 28 characters end with the \r, so the comparison also proves that nothing follows the name
  // #Foo.
  EXPECT_EQ(Do(bob, "JOIN #FOO").substr(0, 28), ":bob!bob@bob.host JOIN #Foo\r");
  EXPECT_EQ(Got(alice), ":bob!bob@bob.host JOIN #Foo\r\n");
}

TEST_F(JoinTest, EmptyListIsRefused) {
  int alice = User("alice");
  EXPECT_EQ(Do(alice, "JOIN"), ":irc.test 461 JOIN :Not enough parameters\r\n");
  // The second space makes the first parameter empty, so the list counts as missing and #a is not
  // taken in its place.
  EXPECT_EQ(Do(alice, "JOIN  #a"), ":irc.test 461 JOIN :Not enough parameters\r\n");
}

TEST_F(JoinTest, FullTableRefusesOnlyNewNames) {
  int alice = User("alice");
  int bob = User("bob");
  // A JOIN takes at most four names, so the table is filled four at a time. Eight lines could name
  // 32 channels; the break stops at kDefaultChannels.
  for (int line = 0; line < 8; ++line) {
    std::string list;
    for (int i = 1; i <= 4; ++i) {
      int number = line * 4 + i;
      if (number > kDefaultChannels) break;
      list += (list.empty() ? "#c" : ",#c") + std::to_string(number);
    }
    Setup(alice, "JOIN " + list);
  }
  ASSERT_NE(Chan("#c30"), 0);
  EXPECT_EQ(Do(bob, "JOIN New!"),
            ":irc.test 405 #New :You have joined too many channels, or the server's channel "
            "global limit has been met\r\n");
  // A full table must refuse only a join that needs a new entry; #c7 already has one.
  EXPECT_EQ(Do(bob, "JOIN #c7").substr(0, 27), ":bob!bob@bob.host JOIN #c7\r");
  // A freed slot is taken by the next new name.
  int freed = Chan("#c5");
  // Alice is the only member of #c5, so her PART removes the channel and frees its number for
  // #new.
  Setup(alice, "PART #c5");
  Setup(bob, "JOIN #new");
  EXPECT_EQ(Chan("#new"), freed);
}

TEST_F(JoinTest, BannedJoinerIsRefusedUnlessOperator) {
  int alice = User("alice");
  int bad = User("bad");
  Setup(alice, "JOIN #a");
  // The mask stands in entry 3 with none set before it, so the search must not stop at an empty
  // entry. Its capitals show that matching ignores letter case.
  Channel("#a").bans[3] = "BAD!*@*";
  // The refusal of the first item does not end the list: #b is still created, and #a's members
  // hear nothing.
  EXPECT_EQ(Do(bad, "JOIN #A,#b"),
            ":irc.test 474 #a :Cannot join channel (+b)\r\n"
            ":bad!bad@bad.host JOIN #b\r\n"
            ":irc.test MODE #b +n\r\n"
            ":irc.test 353 bad = #b :@bad \r\n"
            ":irc.test 366 bad #b :End of /NAMES list\r\n"
            ":irc.test 331 bad #b :No topic is set.\r\n");
  EXPECT_EQ(Got(alice), "");
  EXPECT_EQ(Channel("#a").members.size(), 1u);
  for (const char* modes : {"o", "a"}) {
    SCOPED_TRACE(modes);
    Client(bad).userModes = std::string("x") + modes;
    EXPECT_EQ(Do(bad, "JOIN #a").substr(0, 26), ":bad!bad@bad.host JOIN #a\r");
    // Leaves again so that the next round is a real join. Joining a channel one is already in
    // sends nothing, and the comparison above would fail.
    Setup(bad, "PART #a");
  }
}

TEST_F(JoinTest, RejoiningStartsWithoutTheOldStatus) {
  int alice = User("alice");
  int bob = User("bob");
  Setup(alice, "JOIN #a");
  Setup(bob, "JOIN #a");
  // Bob stays, so the channel lives on. Had it emptied, alice's return would create it anew and
  // make her operator again.
  Setup(alice, "PART #a");
  Setup(alice, "JOIN #a");
  EXPECT_EQ(StatusOf(alice, "#a"), "");
  // Alice now comes after bob, as returning members are added at the end, and neither name carries
  // an "@".
  EXPECT_EQ(Do(bob, "NAMES #a"),
            ":irc.test 353 bob = #a :bob alice \r\n"
            ":irc.test 366 bob #a :End of /NAMES list\r\n");
}

using PartTest = ChannelTest;

TEST_F(PartTest, EveryMemberHearsThePartWithoutItsMessage) {
  int alice = User("alice");
  int bob = User("bob");
  Setup(alice, "JOIN #a,#b");
  Setup(bob, "JOIN #a,#b");
  // The second item lacks its "#" and is cleaned to #b, as JOIN does.
  EXPECT_EQ(Do(bob, "PART #a,b :bye now"),
            ":bob!bob@bob.host PART #a\r\n"
            ":bob!bob@bob.host PART #b\r\n");
  EXPECT_EQ(Got(alice),
            ":bob!bob@bob.host PART #a\r\n"
            ":bob!bob@bob.host PART #b\r\n");
  EXPECT_EQ(Client(bob).channelList, "");
  // The member list holds one character per member, whose value is the slot, so alice alone makes
  // a string of length one.
  EXPECT_EQ(Channel("#a").members, std::string(1, static_cast<char>(SlotOf(alice))));
}

TEST_F(PartTest, LastMemberRemovesTheChannel) {
  int alice = User("alice");
  Setup(alice, "JOIN #a");
  // The ban and the topic are set only so that the checks below can see them wiped; a later
  // channel that gets this number must not inherit them.
  Channel("#a").bans[1] = "x";
  Setup(alice, "TOPIC #a :t");
  // The number must be read before the PART, since Chan gives 0 once the name is gone.
  int c = Chan("#a");
  EXPECT_EQ(Do(alice, "PART #a"), ":alice!alice@alice.host PART #a\r\n");
  EXPECT_EQ(Chan("#a"), 0);
  EXPECT_EQ(server.channels[c].name, "");
  EXPECT_EQ(server.channels[c].bans[1], "");
  EXPECT_EQ(server.channels[c].topic, "");
  EXPECT_EQ(Client(alice).memberStatus[static_cast<std::size_t>(c)], "");
  EXPECT_EQ(Do(alice, "NAMES #a"), "");
}

TEST_F(PartTest, RefusalsNameTheCleanedChannelAndTheWalkGoesOn) {
  int alice = User("alice");
  int bob = User("bob");
  Setup(alice, "JOIN #a,#b");
  Setup(bob, "JOIN #b");
  // Each item meets a different end: #x does not exist, #a exists without bob, and #b is left. A
  // refusal must not stop the items after it.
  EXPECT_EQ(Do(bob, "PART x,#a,#b"),
            ":irc.test 403 #x :No such channel\r\n"
            ":irc.test 442 #a :You're not on that channel\r\n"
            ":bob!bob@bob.host PART #b\r\n");
  EXPECT_EQ(Do(bob, "PART"), ":irc.test 461 PART :Not enough parameters\r\n");
}

}  // namespace
}  // namespace kelpvane::testing
