// The server queries, byte for byte.

#include <string>

#include "clients/clients.h"
#include "net/address_time.h"
#include "server/session_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

using QueriesTest = SessionTest;

// The parameter of PING goes back raw: the colon in ":12345" is the client's own. Without a
// parameter the reply keeps its separating space before the line end. PONG gets no answer, so the
// flag, cleared by hand first, is the only sign that it was handled.
TEST_F(QueriesTest, PingEchoesItsArgumentAndPongAnswersThePing) {
  int peer = Register("alice");
  EXPECT_EQ(Say(peer, "PING :12345\r\n"), ":irc.test PONG irc.test :12345\r\n");
  EXPECT_EQ(Say(peer, "PING\r\n"), ":irc.test PONG irc.test \r\n");
  server.clients[SlotOf(peer)].pongReceived = false;
  EXPECT_EQ(Say(peer, "PONG :anything at all\r\n"), "");
  EXPECT_TRUE(server.clients[SlotOf(peer)].pongReceived);
}

// The argument is compared with the server's name without regard to case or spaces, so "irc. test"
// still matches. A refusal echoes it as typed, with its case and inner space: "Else Where".
TEST_F(QueriesTest, VersionOfThisServerOrOfNoneGets351) {
  int peer = Register("alice");
  const std::string v351 =
      ":irc.test 351 alice Kelpvane-1.0.0-testing. irc.test :Kelpvane is an IRC server designed "
      "to run only in pure DOS.\r\n";
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"VERSION", v351},
      {"VERSION irc.test", v351},
      {"VERSION IRC.Test", v351},
      {"VERSION  irc. test ", v351},
      {"VERSION elsewhere", ":irc.test 402 elsewhere :No such server\r\n"},
      {"VERSION Else Where", ":irc.test 402 Else Where :No such server\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Say(peer, c.line + "\r\n"), c.expected) << c.line;
    Pass();
  }
}

TEST_F(QueriesTest, InfoIsFifteenLinesInOneSend) {
  int peer = Register("alice");
  std::size_t before = sockets.CallsMatching("send ").size();
  std::string got = Say(peer, "INFO\r\n");
  std::size_t lines = 0;
  // Each search starts one character past the last match, or the same line would be found forever.
  for (std::size_t at = 0; (at = got.find(":irc.test 371 alice :", at)) != std::string::npos;
       at += 1) {
    ++lines;
  }
  EXPECT_EQ(lines, 15u) << got;
  EXPECT_EQ(got.find(":irc.test 371 alice :Server version is Kelpvane-1.0.0-testing\r\n"
                     ":irc.test 371 alice : \r\n"),
            0u);
  EXPECT_NE(got.find(":irc.test 371 alice :This software was originally designed to allow an old "
                     "spare 8088 computer to become a dedicated IRC server.\r\n"),
            std::string::npos);
  const std::string end =
      ":irc.test 371 alice : \r\n"
      ":irc.test 371 alice :This server has been online since 12-21-2026 at 15:53:27\r\n";
  EXPECT_EQ(got.substr(got.size() - end.size()), end);
  // Registration has already sent, so only the difference counts. The text goes out in pieces of
  // at most 512 bytes, and adding 511 rounds the division up: 1024 bytes make 1535 / 512 = 2
  // sends, 1025 make 3.
  EXPECT_EQ(sockets.CallsMatching("send ").size() - before, (got.size() + 511) / 512);
}

TEST_F(QueriesTest, MotdSendsEachLineOnItsOwnAndSays422WhenThereIsNone) {
  int peer = Register("alice");
  EXPECT_EQ(Say(peer, "MOTD\r\n"), ":irc.test 422 alice :MOTD File is missing\r\n");
  // CR ends a line here. The middle line is a single space, so its 372 shows two spaces after the
  // dash, one from the format and one from the text.
  server.settings.motdText = "one\r \rthree";  // no final CR: the last piece still goes
  std::size_t before = sockets.CallsMatching("send ").size();
  EXPECT_EQ(Say(peer, "MOTD\r\n"),
            ":irc.test 375 alice :- irc.test Message of the Day -\r\n"
            ":irc.test 372 alice :- one\r\n"
            ":irc.test 372 alice :-  \r\n"
            ":irc.test 372 alice :- three\r\n"
            ":irc.test 376 alice :End of /MOTD command.\r\n");
  EXPECT_EQ(sockets.CallsMatching("send ").size() - before, 5u);
}

TEST_F(QueriesTest, WhoAnswersOnlyTheEndLine) {
  int peer = Register("alice");
  EXPECT_EQ(Say(peer, "WHO #chan\r\n"), ":irc.test 315 alice #chan :End of /WHO list\r\n");
  Pass();
  EXPECT_EQ(Say(peer, "WHO\r\n"), ":irc.test 461 WHO :Not enough parameters\r\n");
}

// Names come back as spelled in the request, not as the client registered: ALICE finds alice and
// returns as ALICE. Doubled and trailing spaces add no empty name, and with no match 303 still
// goes out, empty after its colon.
TEST_F(QueriesTest, IsonListsTheConnectedNamesAsWritten) {
  int peer = Register("alice");
  Register("carol");
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"ISON alice bob carol", ":irc.test 303 alice :alice carol\r\n"},
      {"ISON ALICE  Carol ", ":irc.test 303 alice :ALICE Carol\r\n"},
      {"ISON :alice", ":irc.test 303 alice :\r\n"},  // a leading colon is part of the name
      {"ISON bob", ":irc.test 303 alice :\r\n"},
      {"ISON", ":irc.test 461 ISON :Not enough parameters\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Say(peer, c.line + "\r\n"), c.expected) << c.line;
    Pass();
  }
}

class WhoisTest : public QueriesTest {
 protected:
  // Builds the expected answer from the server's state at the moment of the call, so channels,
  // modes and clock must be settled before it. `target` must be the nick of a connected client,
  // since the slot found is used as an index directly.
  std::string Whois(int asker, const std::string& target) {
    int t = FindNick(server, target);
    const ClientRecord& c = server.clients[t];
    const std::string head = ":irc.test ";
    const std::string& a = server.clients[SlotOf(asker)].nick;
    std::string channels;
    // Each character of channelList is a channel number. Every name gets a space in front and
    // substr(1) drops the first one; an empty list is handled apart because substr(1) of an empty
    // string throws.
    for (char entry : c.channelList) channels += " " + server.channels[entry].name;
    std::string out = head + "311 " + a + " " + c.nick + " " + c.userName + " " + c.hostName +
                      " * :" + c.realName + "\r\n" + head + "319 " + a + " " + c.nick + " :" +
                      (channels.empty() ? "" : channels.substr(1)) + "\r\n" + head + "312 " + a +
                      " " + c.nick + " irc.test :TestNet\r\n";
    // Only an asker with mode a or o gets 338, and it stands between 312 and 317.
    if (server.clients[SlotOf(asker)].userModes.find_first_of("ao") != std::string::npos) {
      out += head + "338 " + a + " " + c.nick + " " + c.peerAddress + " :actually using host\r\n";
    }
    out += head + "317 " + a + " " + c.nick + " " +
           std::to_string(CurrentTimeStamp(server) - c.lastCommandAt) + " " +
           std::to_string(c.signOnTime) + " :seconds idle, sign on time\r\n" + head + "318 " + a +
           " " + c.nick + " :End of /WHOIS list\r\n";
    return out;
  }
};

// With two words the first is the target, so "irc.test bob" looks for a nick irc.test. With three
// the first is the server and the last the target. A name not found gets its 401 and the list goes
// on, but it stops after five names: in a,b,c,d,e,bob nothing is sent for bob.
TEST_F(WhoisTest, AnswersUpToFiveNamesAndTheServerArgumentRules) {
  int alice = Register("alice");
  Register("bob");
  int b = FindNick(server, "bob");
  // Channel 3 is entered before channel 1, and 319 lists them in that order, not by number.
  Member(b, 3, "#Three");
  Member(b, 1, "#one");
  Pass();
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"WHOIS bob", Whois(alice, "bob")},
      {"WHOIS alice alice", Whois(alice, "alice")},
      {"WHOIS bob elsewhere", Whois(alice, "bob")},  // two words: the second is not used
      {"WHOIS irc.test bob", ":irc.test 401 irc.test :No such nick/channel\r\n"},
      {"WHOIS IRC.Test x bob", Whois(alice, "bob")},
      {"WHOIS irc.test x bob", Whois(alice, "bob")},
      {"WHOIS elsewhere x bob", ":irc.test 402 elsewhere :No such server\r\n"},
      {"WHOIS", ":irc.test 461 WHOIS :Not enough parameters\r\n"},
      {"WHOIS nobody,bob", ":irc.test 401 nobody :No such nick/channel\r\n" + Whois(alice, "bob")},
      {"WHOIS a,b,c,d,e,bob",
       ":irc.test 401 a :No such nick/channel\r\n:irc.test 401 b :No such nick/channel\r\n"
       ":irc.test 401 c :No such nick/channel\r\n:irc.test 401 d :No such nick/channel\r\n"
       ":irc.test 401 e :No such nick/channel\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Say(alice, c.line + "\r\n"), c.expected) << c.line;
    Pass();
  }
  // Whois() reads the same state as the server does, so these fixed texts check the helper itself.
  EXPECT_NE(Whois(alice, "bob").find(" 319 alice bob :#Three #one\r\n"), std::string::npos);
  EXPECT_NE(Whois(alice, "alice").find(" 319 alice alice :\r\n"), std::string::npos);
}

TEST_F(WhoisTest, OperatorsAlsoSeeTheAddressAndIdleCountsFromTheLastCommand) {
  int alice = Register("alice");
  int bob = Register("bob");
  int b = SlotOf(bob);
  std::string plain = Say(alice, "WHOIS bob\r\n");
  EXPECT_EQ(plain.find(" 338 "), std::string::npos);
  server.clients[SlotOf(alice)].userModes = "xo";
  Pass();
  clock.Advance(100);
  Say(bob, "PONG :x\r\n");  // answering pings does not count as activity
  std::string oper = Say(alice, "WHOIS bob\r\n");
  EXPECT_NE(oper.find(":irc.test 338 alice bob 127.0.0.1 :actually using host\r\n"),
            std::string::npos)
      << oper;
  std::string idle = std::to_string(CurrentTimeStamp(server) - server.clients[b].lastCommandAt);
  EXPECT_NE(oper.find(":irc.test 317 alice bob " + idle + " "), std::string::npos) << oper;
  // The comparison above would also hold if PONG had reset lastCommandAt, with 0 on both sides.
  // This lower bound shows that it did not.
  EXPECT_GE(CurrentTimeStamp(server) - server.clients[b].lastCommandAt, 100);
}

}  // namespace
}  // namespace kelpvane::testing
