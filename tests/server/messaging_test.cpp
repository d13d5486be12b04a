// PRIVMSG and NOTICE on a whole server, and the requests to System.

#include <string>
#include <vector>

#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

// Drives whole command lines from three registered users and checks both ends: Do returns what the
// sender gets back, and Got returns what reached another user. Between commands the cases write
// modes, statuses, bans and hosts straight into the server's records, which sets up a situation
// without the commands that would normally lead to it. Expected replies are compared in full, line
// ends included, so any change of wording or spacing in the server shows up here.
const std::string kCannotSend =
    ":irc.test 404 #a :Cannot send to channel (no voice, no joined +n channel, or you are +b "
    "in channel)\r\n";

// The three users register in the order the members are declared, before SetUp runs. The System
// listing below expects them as sockets 1, 2 and 3, so reordering these members breaks it.
class MessagingTest : public ChannelTest {
 protected:
  int alice = User("alice");  // creator of #a: o
  int bob = User("bob");
  int outsider = User("outsider");

  void SetUp() override {
    // Alice has to join first: the first to join creates the channel and gets "o", and bob then
    // comes in as a plain member.
    Setup(alice, "JOIN #a");
    Setup(bob, "JOIN #a");
  }
};

TEST_F(MessagingTest, ChannelMessageReachesEveryMemberButTheSender) {
  for (const std::string command : {"PRIVMSG", "NOTICE"}) {
    SCOPED_TRACE(command);
    // The target is typed as #A but relayed as #a, so the channel is found regardless of case and
    // named by its stored spelling.
    EXPECT_EQ(Do(alice, command + " #A :hello all"), "");
    EXPECT_EQ(Got(bob), ":alice!alice@alice.host " + command + " #a :hello all\r\n");
    EXPECT_EQ(Got(outsider), "");
  }
}

TEST_F(MessagingTest, ModesAndBansDecideWhoSpeaks) {
  struct Case {
    std::string name;
    std::string modes;
    int sender;
    std::string status;
    std::string userModes;
    std::string ban;
    bool delivered;
  };
  // The later rows show which rule wins. A ban silences bob even though he holds "o" in the
  // channel, while user mode "o" or "a" lets an outsider past n, m and a ban that matches
  // everybody.
  const std::vector<Case> cases = {
      {"outsider without n", "", outsider, "", "x", "", true},
      {"outsider with n", "n", outsider, "", "x", "", false},
      {"member with n", "n", bob, "", "x", "", true},
      {"m without voice", "nm", bob, "", "x", "", false},
      {"m with voice", "nm", bob, "v", "x", "", true},
      {"m with operator", "nm", bob, "o", "x", "", true},
      {"m with owner", "nm", bob, "q", "x", "", true},
      {"banned member", "n", bob, "o", "x", "bob!*@*", false},
      {"IRC operator from outside", "nm", outsider, "", "xo", "*!*@*", true},
      {"administrator from outside", "nm", outsider, "", "xa", "*!*@*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel("#a").modes = c.modes;
    // Each case rewrites the same ban entry, so a mask from one case cannot decide the next.
    Channel("#a").bans[5] = c.ban;
    StatusOf(bob, "#a") = c.status;
    Client(c.sender).userModes = c.userModes;
    const std::string reply = Do(c.sender, "PRIVMSG #a :hi");
    const std::string from = c.sender == bob ? Prefix("bob") : Prefix("outsider");
    if (c.delivered) {
      EXPECT_EQ(reply, "");
      EXPECT_EQ(Got(alice), ":" + from + " PRIVMSG #a :hi\r\n");
    } else {
      EXPECT_EQ(reply, kCannotSend);
      EXPECT_EQ(Got(alice), "");
    }
    Client(c.sender).userModes = "x";
    // Bob is a member too and gets a copy of what the outsider sends, which no check above reads.
    // Without the drain it would still be waiting in later cases.
    DrainAll();
  }
}

TEST_F(MessagingTest, BanMasksMatchTheWholePrefixInEveryForm) {
  Client(bob).hostName = "evil.example";
  struct Case {
    std::string mask;
    bool banned;
  };
  // A mask may leave out parts, but each part it gives must match to its end: "bob!bob" needs no
  // host, yet "*!*@evil" fails because the host goes on with ".example". "b?b" would match bob if
  // "?" stood for one character.
  const std::vector<Case> cases = {
      {"bob!*@*", true},
      {"BOB", true},  // a bare nick
      {"*!*@evil.example", true},
      {"*@evil.EXAMPLE", true},  // user and host
      {"bob!bob", true},         // nick and user
      {"b*b!*@*.example", true},
      {"bo", false},  // no longer a prefix match
      {"bobby", false},
      {"*!*@evil", false},
      {"*!*@deeper.evil.example", false},
      {"b?b", false},  // "?" is an ordinary character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    Channel("#a").bans[1] = c.mask;
    EXPECT_EQ(Do(bob, "PRIVMSG #a :hi"), c.banned ? kCannotSend : "");
    EXPECT_EQ(Got(alice), c.banned ? "" : ":bob!bob@evil.example PRIVMSG #a :hi\r\n");
  }
}

TEST_F(MessagingTest, BanOnAnotherChannelHasNoEffect) {
  Setup(bob, "JOIN #other");
  // This mask would silence bob if it were looked up for #a, so the delivery below shows that bans
  // are read per channel.
  Channel("#other").bans[1] = "bob";
  EXPECT_EQ(Do(bob, "PRIVMSG #a :hi"), "");
  EXPECT_EQ(Got(alice), ":bob!bob@bob.host PRIVMSG #a :hi\r\n");
}

TEST_F(MessagingTest, ErrorsFollowTheOrderOfTheChecks) {
  struct Case {
    std::string line;
    std::string reply;
  };
  // The checks run in the order recipient, target, text. "PRIVMSG #nope" lacks both a known
  // channel and a text and is answered 403, not 412. A comma list is looked up as one name, and
  // the first character picks the error: 403 after "#", 401 otherwise, even for "@#a".
  const std::vector<Case> cases = {
      {"PRIVMSG", ":irc.test 411 :No recipient given (PRIVMSG)\r\n"},
      {"NOTICE", ":irc.test 411 :No recipient given (NOTICE)\r\n"},
      {"PRIVMSG #a,#b :hi", ":irc.test 403 #a,#b :No such channel\r\n"},
      {"PRIVMSG alice,bob :hi", ":irc.test 401 alice,bob :No such nick/channel\r\n"},
      {"PRIVMSG @#a :hi", ":irc.test 401 @#a :No such nick/channel\r\n"},
      {"PRIVMSG #nope", ":irc.test 403 #nope :No such channel\r\n"},
      {"PRIVMSG nobody", ":irc.test 401 nobody :No such nick/channel\r\n"},
      {"PRIVMSG #a", ":irc.test 412 :No text to send\r\n"},
      {"NOTICE bob :", ":irc.test 412 :No text to send\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Do(outsider, c.line), c.reply);
  }
  EXPECT_EQ(Got(alice), "");
  EXPECT_EQ(Got(bob), "");
}

TEST_F(MessagingTest, PrivateMessageLosesOnlyItsFirstColon) {
  struct Case {
    std::string rest;
    std::string text;
  };
  // The colon is removed wherever it first appears, so "a:b" arrives as "ab", while ":a:b" loses
  // only the leading one. Without a colon the text is still the whole rest of the line, not just
  // its first word.
  const std::vector<Case> cases = {
      {":a:b", "a:b"},
      {"a:b", "ab"},
      {":two words", "two words"},
      {"two words", "two words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(Do(alice, "PRIVMSG BOB " + c.rest), "");
    EXPECT_EQ(Got(bob), ":alice!alice@alice.host PRIVMSG bob :" + c.text + "\r\n");
  }
}

TEST_F(MessagingTest, MessageToOneselfIsDelivered) {
  // Unlike a channel message, a private one is not withheld from its sender, so the delivered line
  // itself is what Do returns.
  EXPECT_EQ(Do(alice, "NOTICE alice :note"), ":alice!alice@alice.host NOTICE alice :note\r\n");
}

TEST_F(MessagingTest, AwayReplyFollowsTheDelivery) {
  Client(bob).awayMessage = "gone fishing";
  for (const std::string command : {"PRIVMSG", "NOTICE"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Do(alice, command + " bob :you there?"), ":irc.test 301 alice bob :gone fishing\r\n");
    EXPECT_EQ(Got(bob), ":alice!alice@alice.host " + command + " bob :you there?\r\n");
  }
}

TEST_F(MessagingTest, SystemAnswersOnlyAnAdministratorsStatusRequest) {
  for (const std::string target : {"system", "SyStEm"}) {
    SCOPED_TRACE(target);
    Client(alice).userModes = "xo";
    EXPECT_EQ(Do(alice, "PRIVMSG " + target + " :status"), "");
    // Even without a text there is no 412, so a message to System does not go through the checks
    // that a user or channel target meets.
    EXPECT_EQ(Do(alice, "PRIVMSG " + target), "");
    Client(alice).userModes = "xa";
    EXPECT_EQ(Do(alice, "PRIVMSG " + target + " :help"), "");
    // The request may come as NOTICE and in any case, but the answer is made of PRIVMSG lines. In
    // the expected text the escape \x02 ends at the "S" or the space after it, since neither is a
    // hex digit; a letter from a to f there would be swallowed into it.
    EXPECT_EQ(
        Do(alice, "NOTICE " + target + " :StAtUs"),
        ":System!Kelpvane@irc.test PRIVMSG alice :Users currently connected:\r\n"
        ":System!Kelpvane@irc.test PRIVMSG alice :\x02Socket 1:\x02 alice!alice@alice.host\r\n"
        ":System!Kelpvane@irc.test PRIVMSG alice :\x02Socket 2:\x02 bob!bob@bob.host\r\n"
        ":System!Kelpvane@irc.test PRIVMSG alice :\x02Socket 3:\x02 "
        "outsider!outsider@outsider.host\r\n"
        ":System!Kelpvane@irc.test PRIVMSG alice :End of connection list.\r\n");
  }
  EXPECT_EQ(Got(bob), "");
}

TEST_F(MessagingTest, StatusListingSkipsSlotsWithoutANick) {
  Client(alice).userModes = "xa";
  // The slot number is taken while bob still holds the slot, because the QUIT clears the nick from
  // it.
  const int bobSlot = SlotOf(bob);
  Setup(bob, "QUIT");
  EXPECT_EQ(server.clients[bobSlot].nick, "");
  std::string listing = Do(alice, "PRIVMSG system :status");
  EXPECT_EQ(listing.find("bob"), std::string::npos);
  // The outsider registered after bob, so this shows that the listing goes on past the emptied
  // slot instead of stopping there.
  EXPECT_NE(listing.find("outsider!outsider@outsider.host"), std::string::npos);
}

}  // namespace
}  // namespace kelpvane::testing
