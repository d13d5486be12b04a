// The receive path, pass by pass: line framing, one line per pass, flood, keep-alive.

#include "loop/service_client.h"

#include <string>

#include "clients/clients.h"
#include "commands/disconnect.h"
#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

// Feeds raw bytes to fake sockets, runs the server one pass at a time and checks both the replies
// and the client's slot in server.clients. A pass takes at most one line from a client, so the
// number of passes a test runs is part of what it proves. Time moves only when a test sets or
// advances the fake clock, which makes the PING and time-out moments exact. SlotOf gives a valid
// slot only after the pass that accepts the connection. The last test calls ServiceClient
// directly, to reach a slot already emptied.
class ServiceClientTest : public ServerTest {
 protected:
  ClientRecord& Client(int peer) { return server.clients[SlotOf(peer)]; }
};

TEST_F(ServiceClientTest, NickAndUserInOnePacketAreHandledInTwoPasses) {
  Pass();  // the first listener
  int peer = sockets.Connect();
  sockets.Feed(peer, "NICK Alice\r\nUSER alice 0 * :Alice Liddell\r\n");
  Pass();  // accepted: NICK handled, AUTH notices sent
  int n = SlotOf(peer);
  ASSERT_NE(n, 0);
  EXPECT_EQ(server.clients[n].nick, "Alice");
  EXPECT_EQ(server.clients[n].regState, RegState::kAuthSent);
  // The count rises by one for each pass that handles a line: 1 after NICK, 2 after USER, and back
  // to 0 on the first pass that finds no line.
  EXPECT_EQ(server.clients[n].floodCount, 1);
  std::string first = sockets.TakeReceived(peer);
  // The offset is the colon, the host name and one space, so the notice must be the very first
  // thing sent.
  EXPECT_EQ(first.find("NOTICE AUTH"), 1u + server.settings.hostname.size() + 1) << first;
  EXPECT_EQ(first.find(" 001 "), std::string::npos);

  Pass();  // USER handled, then the welcome
  EXPECT_EQ(server.clients[n].floodCount, 2);
  EXPECT_EQ(server.clients[n].userName, "alice");
  EXPECT_EQ(server.clients[n].realName, "Alice Liddell");
  EXPECT_EQ(server.clients[n].regState, RegState::kRegistered);
  EXPECT_NE(sockets.TakeReceived(peer).find(" 001 Alice "), std::string::npos);

  Pass();
  EXPECT_EQ(server.clients[n].floodCount, 0);
}

TEST_F(ServiceClientTest, EveryKindOfLineEndEndsALineAndBlankLinesCollapse) {
  int peer = Register("alice");
  int n = SlotOf(peer);
  sockets.Feed(peer, "PING :a\nPING :b\rPING :c\r\n\r\n\n\nPING :d\n\rPING :e\r\n");
  std::string got;
  // Five PINGs need five passes, and the sixth finds no line and resets the count. Were a blank
  // line between them to take a pass of its own, the last PONG would be late or the count not yet
  // 0.
  for (int i = 0; i < 6; ++i) {
    Pass();
    got += sockets.TakeReceived(peer);
  }
  const std::string pong = ":irc.test PONG irc.test :";
  EXPECT_EQ(got,
            pong + "a\r\n" + pong + "b\r\n" + pong + "c\r\n" + pong + "d\r\n" + pong + "e\r\n");
  EXPECT_EQ(server.clients[n].floodCount, 0);
}

TEST_F(ServiceClientTest, AnEmptyLineIsHandedOnOnlyAtTheStartOfTheBuffer) {
  int peer = Accept();
  // The CR LF arrives with nothing before it: an empty command before registration.
  EXPECT_EQ(Say(peer, "\r\n"), ":irc.test 451 :You have not registered\r\n");
  sockets.Feed(peer, "NICK alice\r\n");
  Pass();
  sockets.TakeReceived(peer);
  // The same empty command now passes the registration check and fails as unknown; its name is
  // empty, hence the two spaces after 421 and the empty parentheses.
  EXPECT_EQ(Say(peer, "\r\n"), ":irc.test 421  :Unknown command ()\r\n");
}

TEST_F(ServiceClientTest, TwentyLinesRunAndTheTwentyFirstIsAFloodKill) {
  struct Case {
    int lines;
    bool killed;
  } cases[] = {{20, false}, {21, true}};
  for (const Case& c : cases) {
    int peer = Register("u" + std::to_string(c.lines));
    int n = SlotOf(peer);
    Pass();  // a pass without a line: the count starts again
    std::string packet;
    for (int i = 1; i <= c.lines; ++i) packet += "PING :" + std::to_string(i) + "\r\n";
    sockets.Feed(peer, packet);
    // Twenty lines take twenty passes and the next one clears the count; with twenty-one lines the
    // last pushes the count past the limit and is never answered.
    for (int i = 0; i < 22; ++i) Pass();
    std::string got = sockets.TakeReceived(peer);
    EXPECT_NE(got.find(":irc.test PONG irc.test :20\r\n"), std::string::npos) << c.lines;
    EXPECT_EQ(got.find(":irc.test PONG irc.test :21\r\n"), std::string::npos) << c.lines;
    if (c.killed) {
      EXPECT_TRUE(sockets.ClosedByServer(peer));
      EXPECT_NE(got.find("(User has been killed by the server for flooding. "
                         "[Kelpvane-1.0.0-testing])\r\n"),
                std::string::npos)
          << got;
    } else {
      EXPECT_FALSE(sockets.ClosedByServer(peer));
      EXPECT_EQ(server.clients[n].floodCount, 0);
    }
  }
}

TEST_F(ServiceClientTest, ANewClientInAFloodKilledSlotStartsCountingAtZero) {
  // With a limit of 2, the third PING below is the one that kills.
  server.settings.flood = 2;
  int first = Register("flooder");
  int n = SlotOf(first);
  sockets.Feed(first, "PING :1\r\nPING :2\r\nPING :3\r\n");
  Pass(3);
  ASSERT_TRUE(sockets.ClosedByServer(first));
  Pass(3);   // the slot is freed
  Accept();  // takes the lowest listener; the freed slot gets one again
  int second = Accept();
  ASSERT_EQ(SlotOf(second), n);
  EXPECT_EQ(server.clients[n].floodCount, 0);
  // Two lines in two passes just reach the limit of 2, so any count left over from the flooder
  // would kill this client too.
  sockets.Feed(second, "NICK b\r\nPING :x\r\n");
  Pass(2);
  EXPECT_FALSE(sockets.ClosedByServer(second));
  EXPECT_NE(sockets.TakeReceived(second).find("PONG irc.test :x\r\n"), std::string::npos);
}

TEST_F(ServiceClientTest, ALineOfAnyLengthIsHandledAsItsFirst510Characters) {
  int peer = Register("alice");
  int n = SlotOf(peer);
  // 5,000 bytes in pieces, so the line's end arrives many receives after its start.
  const std::string body(5000 - 6, 'x');
  std::string line = "PING :" + body;
  for (std::size_t at = 0; at < line.size(); at += 700) {
    sockets.Feed(peer, line.substr(at, 700));
    Pass();
    // The buffer stays bounded while the line has no end yet: what exceeds the kept part is
    // dropped as it arrives, not stored until the line end.
    EXPECT_LE(server.clients[n].recvBuffer.size(), 1535u);
  }
  EXPECT_EQ(sockets.TakeReceived(peer), "");
  sockets.Feed(peer, "\r\nPING :after\r\n");
  Pass();
  // "PING :" takes 6 of the 510 characters, which leaves 504 of the body to come back in the PONG.
  EXPECT_EQ(sockets.TakeReceived(peer), ":irc.test PONG irc.test :" + body.substr(0, 504) + "\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), ":irc.test PONG irc.test :after\r\n");
}

TEST_F(ServiceClientTest, AnOverLongLineInOneReceiveIsCutAndTheNextLineSurvives) {
  int peer = Register("alice");
  // The line is 906 characters long, so its last 396 are dropped. They must not run as a command
  // of their own before the next PING.
  const std::string body(900, 'y');
  sockets.Feed(peer, "PING :" + body + "\r\nPING :next\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), ":irc.test PONG irc.test :" + body.substr(0, 504) + "\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), ":irc.test PONG irc.test :next\r\n");
}

TEST_F(ServiceClientTest, PingGoesOutWithTheTimeOfDayAsToken) {
  server.settings.pinginterval = 0;
  int peer = Register("alice");
  clock.seconds = 60296.72;
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), "PING :60296.72\r\n");
  EXPECT_FALSE(server.clients[SlotOf(peer)].pongReceived);
  Pass();  // the same second: not due again
  EXPECT_EQ(sockets.TakeReceived(peer), "");
  clock.seconds = 60300.0;
  // The PONG is read and the next PING sent in one pass. The token has no trailing zeros: 60300.0
  // goes out as 60300.
  sockets.Feed(peer, "PONG :60296.72\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), "PING :60300\r\n");
}

TEST_F(ServiceClientTest, APingJustAfterMidnightKeepsSevenSignificantDigits) {
  int peer = Register("alice");
  clock.date = "12-22-2026";
  // The digits are counted from the first one that is not zero, so this token has seven decimals
  // where 60296.72 has two.
  clock.seconds = 0.1234567;
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), "PING :0.1234567\r\n");
}

TEST_F(ServiceClientTest, AnUnansweredPingEndsTheClient) {
  server.settings.pinginterval = 0;
  // A limit of 0 is exceeded only once the clock has moved on: 0 seconds after the PING the client
  // stays, 1 second after it the client is ended.
  server.settings.pingtimeout = 0;
  int peer = Register("alice");
  clock.Advance(1);
  Pass();
  ASSERT_EQ(sockets.TakeReceived(peer).substr(0, 6), "PING :");
  Pass();  // the same second: not yet timed out
  EXPECT_FALSE(sockets.ClosedByServer(peer));
  clock.Advance(1);
  Pass();
  std::string got = sockets.TakeReceived(peer);
  EXPECT_EQ(got.substr(0, got.find('[')), "ERROR :Closing Link: ");
  EXPECT_NE(got.find("] (Ping timeout: 0 seconds)\r\n"), std::string::npos) << got;
  // The pass ended at the time-out: no PING after the closing line.
  EXPECT_EQ(got.find("PING"), std::string::npos);
  EXPECT_TRUE(sockets.ClosedByServer(peer));
}

TEST_F(ServiceClientTest, AnsweringThePingKeepsTheClient) {
  server.settings.pinginterval = 0;
  server.settings.pingtimeout = 0;
  int peer = Register("alice");
  for (int i = 0; i < 5; ++i) {
    clock.Advance(1);
    Pass();
    EXPECT_EQ(sockets.TakeReceived(peer).substr(0, 6), "PING :");
    // This PONG is read only in the next pass, a second later, when the time-out of 0 has already
    // run out. The client survives because its line is handled before the time-out is checked.
    sockets.Feed(peer, "PONG :whatever\r\n");
  }
  EXPECT_FALSE(sockets.ClosedByServer(peer));
}

TEST_F(ServiceClientTest, ALineAndAQuitBeforeThePeerClosesAreBothHandled) {
  int alice = Register("alice");
  int bob = Register("bob");
  sockets.Feed(alice, "PING :one\r\nQUIT :bye now\r\n");
  sockets.PeerClose(alice);
  // The peer's close must not discard what it sent before: the PING and the QUIT each need a pass
  // of their own. The quit reason keeps its leading colon.
  Pass(3);
  std::string got = sockets.TakeReceived(alice);
  EXPECT_EQ(got.substr(0, got.find("\r\n") + 2), ":irc.test PONG irc.test :one\r\n");
  EXPECT_NE(got.find("] (:bye now)\r\n"), std::string::npos) << got;
  (void)bob;
}

TEST_F(ServiceClientTest, AClientEndedEarlierInThePassRunsNoMoreLines) {
  int alice = Register("alice");
  int n = SlotOf(alice);
  // Ended by someone else in this pass before its own service: its lines die with it.
  server.clients[n].recvBuffer = "NICK ghost\r";
  server.clients[n].discardingLine = true;
  // The disconnect empties the slot at once, including the complete NICK line waiting in the
  // buffer.
  DisconnectClient(server, n, "gone");
  EXPECT_EQ(server.clients[n].recvBuffer, "");
  EXPECT_FALSE(server.clients[n].discardingLine);  // the slot's next client starts clean
  EXPECT_EQ(server.clients[n].socketHandle, 0);
  // With no socket in the slot the call has to leave it untouched; running the old line would give
  // the name ghost to a slot without a client.
  ServiceClient(server, n);
  EXPECT_EQ(server.clients[n].nick, "");
  EXPECT_EQ(server.clients[n].regState, RegState::kNew);
  EXPECT_EQ(FindNick(server, "ghost"), 0);
}

}  // namespace
}  // namespace kelpvane::testing
