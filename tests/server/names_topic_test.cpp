// NAMES and TOPIC on a whole server.

#include <string>
#include <vector>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

using NamesTest = ChannelTest;

// Checks what NAMES lists and how TOPIC is read, set and refused, by sending commands as one user
// and comparing the replies and the lines that reach the others. The NAMES tests build their own
// members, while the TOPIC tests share a channel with its creator, a plain member and an outsider.
// Statuses and user modes are written straight into the records where a test needs a given rank.
// Several tests also read the channel record, because the stored topic can differ from the
// announced one.
TEST_F(NamesTest, TenEntriesFillALineAndTheEleventhStartsAnother) {
  struct Case {
    int members;
    std::string lines;
  };
  const std::string head = ":irc.test 353 asker = #a :";
  const std::string end = ":irc.test 366 asker #a :End of /NAMES list\r\n";
  // A line of ten entries ends without a trailing space, but a shorter one keeps the space after
  // its last nick, hence "m10" against "m11 ". Exactly ten members must not bring an empty second
  // line. Only m1 has "@", as the creator of the channel.
  const std::vector<Case> cases = {
      {10, head + "@m1 m2 m3 m4 m5 m6 m7 m8 m9 m10\r\n" + end},
      {11, head + "@m1 m2 m3 m4 m5 m6 m7 m8 m9 m10\r\n" + head + "m11 \r\n" + end},
  };
  int asker = User("asker");
  // The count carries over between the cases, so the second case adds only m11 to the ten members
  // already there.
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    while (added < c.members) {
      ++added;
      Setup(User("m" + std::to_string(added)), "JOIN #a");
    }
    // Listing needs no membership.
    EXPECT_EQ(Do(asker, "NAMES #a"), c.lines);
  }
}

TEST_F(NamesTest, EachMemberShowsItsHighestStatusOnly) {
  int alice = User("alice");
  int bob = User("bob");
  int carol = User("carol");
  Setup(alice, "JOIN #a");
  Setup(bob, "JOIN #a");
  Setup(carol, "JOIN #a");
  // The lower status stands first on purpose: "vq" must still show "~" and "vo" must show "@", so
  // rank decides and not the position of the letter.
  StatusOf(alice, "#a") = "vq";
  StatusOf(bob, "#a") = "vo";
  StatusOf(carol, "#a") = "v";
  EXPECT_EQ(Do(carol, "NAMES #A"),
            ":irc.test 353 carol = #a :~alice @bob +carol \r\n"
            ":irc.test 366 carol #a :End of /NAMES list\r\n");
}

TEST_F(NamesTest, UnknownNamesGiveNothingAndAnEmptyListIsRefused) {
  int alice = User("alice");
  Setup(alice, "JOIN #a,#b");
  // NAMES accepts "b" for #b, which TOPIC does not, and answers in the order asked. The unknown
  // name in the middle is skipped without ending the list.
  EXPECT_EQ(Do(alice, "NAMES b,#nope,#a"),
            ":irc.test 353 alice = #b :@alice \r\n"
            ":irc.test 366 alice #b :End of /NAMES list\r\n"
            ":irc.test 353 alice = #a :@alice \r\n"
            ":irc.test 366 alice #a :End of /NAMES list\r\n");
  // Not even the 366 end line is sent for a channel that does not exist.
  EXPECT_EQ(Do(alice, "NAMES #nope"), "");
  EXPECT_EQ(Do(alice, "NAMES"), ":irc.test 461 NAMES :Not enough parameters\r\n");
}

class TopicTest : public ChannelTest {
 protected:
  int alice = User("alice");  // creator: o
  int bob = User("bob");
  int outsider = User("outsider");

  void SetUp() override {
    // The order of the joins matters: alice creates the channel and gets "o", which she needs to
    // set +t later, and bob stays without a status.
    Setup(alice, "JOIN #a");
    Setup(bob, "JOIN #a");
  }
};

TEST_F(TopicTest, MembersReadAndSetTheTopicAndEveryoneHearsIt) {
  EXPECT_EQ(Do(bob, "TOPIC #a"), ":irc.test 331 bob #a :No topic is set.\r\n");
  // The setter gets the announcement too, as the only confirmation of the change.
  EXPECT_EQ(Do(bob, "TOPIC #a :new topic here"), ":bob!bob@bob.host TOPIC #a :new topic here\r\n");
  EXPECT_EQ(Got(alice), ":bob!bob@bob.host TOPIC #a :new topic here\r\n");
  EXPECT_EQ(Got(outsider), "");
  // The 333 line names the setter by nick alone, although the announcement carried the full
  // prefix.
  EXPECT_EQ(Do(alice, "TOPIC #A"),
            ":irc.test 332 alice #a :new topic here\r\n"
            ":irc.test 333 alice #a bob" +
                std::string(kNowText) + "\r\n");
  EXPECT_EQ(Channel("#a").topicSetAt, server.now);
}

TEST_F(TopicTest, ALongTopicIsCutToTopiclenBytesAndInStandardNeverInsideACharacter) {
  // 349 bytes, then a two-byte character across the 350th byte.
  const std::string text = std::string(349, 't') + "\xC3\xA9 more";
  Do(bob, "TOPIC #a :" + text);
  // The plain cut at 350 bytes keeps the first byte of the two-byte character and loses the
  // second.
  EXPECT_EQ(Channel("#a").topic, text.substr(0, 350));
  // The dialect is switched on the running server and the same text sent again, so only the
  // cutting rule differs: half a character is now dropped whole, which leaves 349 bytes.
  server.settings.dialect = Dialect::kStandard;
  Do(bob, "TOPIC #a :" + text);
  EXPECT_EQ(Channel("#a").topic, std::string(349, 't'));
}

TEST_F(TopicTest, RefusalsFollowTheOrderOfTheChecks) {
  struct Case {
    int who;
    std::string line;
    std::string reply;
  };
  // The parameter count is checked first, then the channel, then membership. The 442 reply repeats
  // the name as it was typed, so #A stays #A, whereas a successful command answers with the stored
  // spelling.
  const std::vector<Case> cases = {
      {outsider, "TOPIC", ":irc.test 461 TOPIC :Not enough parameters\r\n"},
      {outsider, "TOPIC a", ":irc.test 403 a :No such channel\r\n"},  // not cleaned
      {outsider, "TOPIC #nope :x", ":irc.test 403 #nope :No such channel\r\n"},
      {outsider, "TOPIC #A", ":irc.test 442 #A :You're not on that channel\r\n"},
      {outsider, "TOPIC #a :x", ":irc.test 442 #a :You're not on that channel\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Do(c.who, c.line), c.reply);
  }
  EXPECT_EQ(Got(alice), "");
}

TEST_F(TopicTest, ModeTLeavesTheTopicToOwnersAndOperators) {
  Setup(alice, "MODE #a +t");
  struct Case {
    std::string status;
    std::string userModes;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", "x", false}, {"v", "x", false}, {"", "xoa", false},  // no exemption for opers
      {"o", "x", true}, {"q", "x", true},  {"vq", "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + "/" + c.userModes);
    StatusOf(bob, "#a") = c.status;
    Client(bob).userModes = c.userModes;
    // The status is part of the text, so each accepted case sets a different topic, such as "by o"
    // and then "by q", and a topic left by an earlier case cannot pass for a new one.
    std::string reply = Do(bob, "TOPIC #a :by " + c.status);
    if (c.allowed) {
      EXPECT_EQ(reply, ":bob!bob@bob.host TOPIC #a :by " + c.status + "\r\n");
      EXPECT_EQ(Channel("#a").topic, "by " + c.status);
    } else {
      EXPECT_EQ(reply, ":irc.test 482 #a :You're not channel operator\r\n");
      EXPECT_EQ(Got(alice), "");
    }
    // Alice's copy of an accepted topic is not read above; left waiting, it would spoil a later
    // check that she got nothing.
    DrainAll();
  }
}

TEST_F(TopicTest, StoredTopicIsCutWhileMembersSeeTheWholeText) {
  const std::string text(400, 'y');
  // The limit applies to the stored copy only: all 400 characters are announced, but whoever asks
  // later gets the first 350.
  EXPECT_EQ(Do(bob, "TOPIC #a :" + text), ":bob!bob@bob.host TOPIC #a :" + text + "\r\n");
  EXPECT_EQ(Got(alice), ":bob!bob@bob.host TOPIC #a :" + text + "\r\n");
  EXPECT_EQ(Do(alice, "TOPIC #a"), ":irc.test 332 alice #a :" + text.substr(0, 350) +
                                       "\r\n:irc.test 333 alice #a bob" + kNowText + "\r\n");
}

TEST_F(TopicTest, FirstColonIsRemovedWhereverItStands) {
  struct Case {
    std::string argument;
    std::string announced;
  };
  // Exactly one colon goes, the first in the argument, even in the middle of a word: "a:b:c"
  // becomes "ab:c", and "::x" keeps its second colon.
  const std::vector<Case> cases = {
      {":two words", "two words"},
      {"a:b:c", "ab:c"},
      {"plain", "plain"},
      {"::x", ":x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(Do(bob, "TOPIC #a " + c.argument),
              ":bob!bob@bob.host TOPIC #a :" + c.announced + "\r\n");
    EXPECT_EQ(Channel("#a").topic, c.announced);
    DrainAll();
  }
}

TEST_F(TopicTest, LoneColonClearsTheTopicAndStillRecordsTheSetter) {
  Setup(alice, "TOPIC #a :something");
  EXPECT_EQ(Do(bob, "TOPIC #a :"), ":bob!bob@bob.host TOPIC #a :\r\n");
  EXPECT_EQ(Got(alice), ":bob!bob@bob.host TOPIC #a :\r\n");
  EXPECT_EQ(Channel("#a").topic, "");
  EXPECT_EQ(Channel("#a").topicSetter, "bob");
  // With an empty topic the reply is 331 alone; the recorded setter is not reported.
  EXPECT_EQ(Do(alice, "TOPIC #a"), ":irc.test 331 alice #a :No topic is set.\r\n");
}

}  // namespace
}  // namespace kelpvane::testing
