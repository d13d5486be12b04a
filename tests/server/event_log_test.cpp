// The event log on a whole server: every event recorded where it happens, with its
// exact fields (the time stamp is the platform's), and nothing for ordinary traffic.

#include <functional>
#include <string>
#include <vector>

#include "commands/oper_throttle.h"
#include "loop/startup.h"
#include "server/console_fixture.h"

namespace kelpvane::testing {
namespace {

using Events = std::vector<std::string>;

// Tests act on a server as peers or as its console, then compare the lines that `events` recorded.
// Take hands over the lines gathered so far and empties the list, so a test calls it once its
// users have arrived and again after the step it examines. A forgotten Take would mix connect and
// register lines into the next comparison.
class EventLogTest : public ConsoleTest {
 protected:
  // The fixture's own users are connected by now; their lines are not under test.
  EventLogTest() { events.Take(); }

  // A peer from `address` through its AUTH pass, registered as `nick` unless empty.
  int Arrive(std::array<std::uint8_t, 4> address, const std::string& nick = "") {
    int peer = Accept(address);
    if (!nick.empty()) Do(peer, "NICK " + nick);
    Got(peer);
    return peer;
  }
};

TEST_F(EventLogTest, AClientsLifeFromConnectToQuit) {
  const int peer = Arrive({192, 0, 2, 7});
  EXPECT_EQ(events.Take(), (Events{"connect slot=1 addr=192.0.2.7 via=plain"}));
  Do(peer, "NICK alice");
  // NICK alone completes the registration here; no USER line is sent.
  EXPECT_EQ(events.Take(), (Events{"register slot=1 nick=alice addr=192.0.2.7"}));
  Do(peer, "NICK alicia");
  EXPECT_EQ(events.Take(), (Events{"nick slot=1 old=alice new=alicia"}));
  // Ordinary traffic is no event.
  const int bob = Arrive({192, 0, 2, 8}, "bob");
  events.Take();
  Do(peer, "JOIN #kelp");
  Do(bob, "JOIN #kelp");
  Do(peer, "PRIVMSG #kelp :hello");
  Do(peer, "PRIVMSG bob :hello");
  Do(peer, "WHOIS bob");
  EXPECT_EQ(events.Take(), Events{});
  // The reason exactly as the closing line gives it, its colon included.
  EXPECT_EQ(Do(peer, "QUIT :gone \"fishing\""),
            "ERROR :Closing Link: [" + Client(peer).hostName + "] (:gone \"fishing\")\r\n");
  // The closing line carries the reason raw, while the event puts it in quotes and escapes the
  // quotes inside it with backslashes.
  EXPECT_EQ(events.Take(), (Events{R"(quit slot=1 nick=alicia reason=":gone \"fishing\"")"}));
  // Its slot's next polls end it again, as "Client exited": no second quit.
  Pass(3);
  EXPECT_EQ(events.Take(), Events{});
}

TEST_F(EventLogTest, EveryWayOutIsOneQuitWithItsClosingReason) {
  const std::string version = server.settings.version;
  struct Case {
    const char* name;
    std::function<void(int)> end;
    std::string reason;
  };
  // A reset and an orderly close by the peer are told with the same reason. The reasons carry
  // quotes here because they contain spaces; a single word such as flooding is written bare in the
  // kill test.
  const std::vector<Case> cases = {
      {"reset", [this](int peer) { sockets.PeerReset(peer); },
       "\"Connection reset by peer. [" + version + "]\""},
      {"closed", [this](int peer) { sockets.PeerClose(peer); },
       "\"Connection reset by peer. [" + version + "]\""},
      {"QUIT alone", [this](int peer) { Do(peer, "QUIT"); },
       "\"No reason given. [" + version + "]\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row comes back with the same nick and address, so it also needs the row before to have
    // given up both.
    const int peer = Arrive({198, 51, 100, 1}, "carol");
    const int slot = SlotOf(peer);
    events.Take();
    c.end(peer);
    // The reset and the close are noticed only when the loop runs. The extra passes would also
    // bring out a second quit event, which the one-line list below would not match.
    Pass(3);
    EXPECT_EQ(events.Take(),
              (Events{"quit slot=" + std::to_string(slot) + " nick=carol reason=" + c.reason}));
  }
}

TEST_F(EventLogTest, ATlsClientIsConnectedViaTls) {
  server.settings.tlsport = sockets.tlsPort;
  const int peer = sockets.ConnectTls({203, 0, 113, 5});
  Pass(2);
  // Slot 0 means that no client holds this peer. Stopping here keeps the next comparison from
  // being built around a slot that does not exist.
  ASSERT_NE(SlotOf(peer), 0);
  EXPECT_EQ(events.Take(),
            (Events{"connect slot=" + std::to_string(SlotOf(peer)) + " addr=203.0.113.5 via=tls"}));
}

TEST_F(EventLogTest, OperSuccessAndFailuresNeverShowThePassword) {
  // An entry is name, password and modes; the modes "ao" come back in the success event below.
  files.contents["conf/opers.ini"] = "root,hunter2,ao\r\n";
  const int peer = Arrive({192, 0, 2, 9}, "dave");
  const std::string slot = std::to_string(SlotOf(peer));
  events.Take();
  // An attempt has its password checked only once this wait is over, so the clock is moved before
  // each one that is meant to be checked.
  clock.Advance(kOperRetrySeconds);
  Do(peer, "OPER root wrong");
  // At once again: refused unchecked during the wait, and still a guess.
  Do(peer, "OPER root hunter2");
  clock.Advance(kOperRetrySeconds);
  // OPER splits its words at spaces and gives quotes no meaning, so the name it sees is "x with
  // the opening quote. The event then quotes that name and escapes the quote inside it.
  Do(peer, "OPER \"x y\" wrong");
  clock.Advance(kOperRetrySeconds);
  // The name matches the entry whatever its case, and the event keeps it as typed, Root.
  Do(peer, "OPER Root hunter2");
  // Too few words is no attempt.
  Do(peer, "OPER root");
  const Events got = events.Take();
  // Five commands leave four lines: the last OPER, which lacks a password, adds none.
  EXPECT_EQ(got, (Events{
                     "oper-failed slot=" + slot + " name=root addr=192.0.2.9",
                     "oper-failed slot=" + slot + " name=root addr=192.0.2.9",
                     "oper-failed slot=" + slot + " name=\"\\\"x\" addr=192.0.2.9",
                     "oper slot=" + slot + " nick=dave name=Root addr=192.0.2.9 modes=ao",
                 }));
  for (const std::string& line : got) EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

TEST_F(EventLogTest, KillsByAnOperatorAndByTheConsole) {
  files.contents["conf/opers.ini"] = "root,pw,o\r\n";
  const int oper = Arrive({192, 0, 2, 10}, "erin");
  const int victim = Arrive({192, 0, 2, 11}, "mallory");
  const std::string victimSlot = std::to_string(SlotOf(victim));
  clock.Advance(kOperRetrySeconds);
  Do(oper, "OPER root pw");
  events.Take();
  Do(oper, "KILL mallory :spamming again");
  // The kill is recorded before the quit it causes. The kill event holds the reason as the
  // operator gave it, while the quit event holds the longer closing text that names who did it.
  EXPECT_EQ(events.Take(),
            (Events{"kill by=erin nick=mallory reason=\":spamming again\"",
                    "quit slot=" + victimSlot +
                        " nick=mallory reason=\"Local kill by erin - :spamming again\""}));

  const int other = Arrive({192, 0, 2, 12}, "trent");
  const std::string otherSlot = std::to_string(SlotOf(other));
  events.Take();
  // The console asks for the reason while the command runs, so the answer has to be queued first.
  // The command names its victim by slot number, not by nick.
  console.answers.push_back(std::string("flooding"));
  Command("kill " + otherSlot);
  EXPECT_EQ(events.Take(),
            (Events{"kill by=console nick=trent reason=flooding",
                    "quit slot=" + otherSlot +
                        " nick=trent reason=\"Local kill from the admin console - flooding\""}));
}

TEST_F(EventLogTest, AFloodKill) {
  server.settings.flood = 3;
  const int peer = Arrive({192, 0, 2, 13}, "frank");
  const std::string slot = std::to_string(SlotOf(peer));
  events.Take();
  // Four lines arrive in one piece against a setting of 3. The flood event comes first and still
  // has the nick, then the quit follows with the closing text.
  Say(peer, "PING a\r\nPING b\r\nPING c\r\nPING d\r\n");
  Pass(2);
  EXPECT_EQ(events.Take(), (Events{"flood slot=" + slot + " nick=frank addr=192.0.2.13",
                                   "quit slot=" + slot +
                                       " nick=frank reason=\"User has been killed by the server "
                                       "for flooding. [" +
                                       server.settings.version + "]\""}));
}

TEST_F(EventLogTest, BansFromTheConsoleAndTheNewcomersTheyRefuse) {
  const int peer = Arrive({10, 1, 2, 3}, "gina");
  const std::string slot = std::to_string(SlotOf(peer));
  events.Take();
  Command("ban 10.1.0.0/16 30");
  // The quit comes before the ban line, which reports how many clients were disconnected.
  EXPECT_EQ(events.Take(),
            (Events{"quit slot=" + slot + " nick=gina reason=\"Banned from the admin console\"",
                    "ban mask=10.1.0.0/16 minutes=30 disconnected=1"}));
  Pass(2);
  const int again = sockets.Connect({10, 1, 9, 9});
  Pass(3);
  EXPECT_TRUE(sockets.ClosedByServer(again));
  const Events got = events.Take();
  ASSERT_EQ(got.size(), 3u);
  // The slot of the refused peer is not known to the test, so only the start of the line is
  // compared: rfind from position 0 matches nowhere else.
  EXPECT_EQ(got[0].rfind("connect slot=", 0), 0u);
  EXPECT_NE(got[0].find(" addr=10.1.9.9 via=plain"), std::string::npos);
  EXPECT_EQ(got[1], "refuse addr=10.1.9.9 reason=banned");
  EXPECT_EQ(got[2].rfind("quit slot=", 0), 0u);
  // The newcomer never had a nick, and an empty value is written as a pair of quotes.
  EXPECT_NE(got[2].find(" nick=\"\" reason=Banned"), std::string::npos);
  Command("unban 10.1.0.0/16");
  // With no time given the event says 0 minutes, and nobody is connected from that address to be
  // counted.
  Command("ban 10.9.9.9");
  EXPECT_EQ(events.Take(),
            (Events{"unban mask=10.1.0.0/16", "ban mask=10.9.9.9 minutes=0 disconnected=0"}));
}

TEST_F(EventLogTest, RefusalsOverTheLimitsAndAtTheDeadline) {
  // Hank takes the only place for his address, so the next connection from it is turned away.
  server.settings.maxperaddress = 1;
  Arrive({192, 0, 2, 20}, "hank");
  events.Take();
  const int second = sockets.Connect({192, 0, 2, 20});
  Pass(4);
  EXPECT_TRUE(sockets.ClosedByServer(second));
  Events got = events.Take();
  // The three lines are the connect, the refusal and the quit; the count must hold before the
  // middle one is read by its index.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "refuse addr=192.0.2.20 reason=limit");

  server.settings.registertimeout = 5;
  // A different address, since the limit of one per address is still in force and would otherwise
  // refuse this peer before its deadline.
  const int silent = Arrive({192, 0, 2, 21});
  const std::string slot = std::to_string(SlotOf(silent));
  events.Take();
  // Time moves one second per pass, up to 7 seconds against a deadline of 5. The test does not fix
  // the exact second of the refusal.
  for (int i = 0; i < 7; ++i) {
    clock.Advance(1);
    Pass();
  }
  EXPECT_TRUE(sockets.ClosedByServer(silent));
  EXPECT_EQ(events.Take(),
            (Events{"refuse addr=192.0.2.21 reason=registration-timeout",
                    "quit slot=" + slot + " nick=\"\" reason=\"Registration timeout\""}));
}

TEST_F(EventLogTest, ALingeringNewcomerOverItsLimit) {
  server.settings.maxunregperaddress = 1;
  // Neither peer sends a nick, so both count as unregistered and the second is over the limit of
  // one.
  Arrive({192, 0, 2, 30});
  Arrive({192, 0, 2, 30});
  events.Take();
  // The refusal is expected only after the arrivals, so the clock runs a little past twice the
  // grace time, with a pass for each second. Only the first event is compared, leaving open what
  // follows it.
  for (int i = 0; i < 2 * kRegistrationGraceSeconds + 2; ++i) {
    clock.Advance(1);
    Pass();
  }
  const Events got = events.Take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "refuse addr=192.0.2.30 reason=unregistered-limit");
}

TEST_F(EventLogTest, StartAfterReadyAndStopAfterTheClosingTexts) {
  files.contents["conf/ircd.ini"] =
      "port 6667\r\nhostname irc.test\r\nnetwork TestNet\r\nlogfile kelpvane.log\r\n"
      "showevents 1\r\n";
  ASSERT_EQ(StartUp(
                server, "", [](int) { return std::string(); }, TlsOpeners{}),
            0);
  // The logfile and showevents lines of the configuration have reached the event log by the time
  // StartUp returns.
  EXPECT_EQ(events.logfile, "kelpvane.log");
  EXPECT_TRUE(events.showOnConsole);
  EXPECT_EQ(events.Take(), (Events{"start"}));
  EXPECT_EQ(console.lines.back(), "Ready.");
  server.quitBySignal = true;
  ShutDown(server);
  EXPECT_EQ(events.Take(), (Events{"stop"}));
}

TEST_F(EventLogTest, ClientsConnectedAtTheShutdownLeaveWithTheFarewellBeforeTheStop) {
  const int slot = SlotOf(Arrive({192, 0, 2, 41}, "judy"));
  events.Take();
  server.quitBySignal = true;  // the default farewell, without asking
  ShutDown(server);
  const Events got = events.Take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "stop");
  const std::string judy = "quit slot=" + std::to_string(slot) +
                           " nick=judy reason=\"Administrator manually shut down this server, "
                           "you are being disconnected.\"";
  // The fixture's own users leave in the same shutdown, so judy's line is searched for rather than
  // expected at a fixed place.
  EXPECT_NE(std::find(got.begin(), got.end(), judy), got.end()) << ::testing::PrintToString(got);
  // The last line is the stop, so the loop ends one short of it; each line before it must be a
  // quit.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].rfind("quit slot=", 0), 0u) << got[i];
  }
}

TEST_F(EventLogTest, NothingIsFormattedWhenNobodyTakesIt) {
  // Switched off before the peer arrives, so that its connect, register and quit are all left out.
  events.wanted = false;
  const int peer = Arrive({192, 0, 2, 40}, "ivan");
  Do(peer, "QUIT :bye");
  EXPECT_EQ(events.Take(), Events{});
}

}  // namespace
}  // namespace kelpvane::testing
