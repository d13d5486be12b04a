// The dispatcher: which stage may use which command, and the three refusals.

#include <string>

#include "loop/service_client.h"
#include "server/session_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

using DispatcherTest = SessionTest;

// Known commands and the made-up FOO draw the same 451, so the stage is judged before the word is
// looked up as unknown. PING is the exception and is answered.
TEST_F(DispatcherTest, BeforeRegistrationOnlyTheRegistrationCommandsWork) {
  int peer = Accept();
  for (std::string line : {"CAP LS 302", "PASS secret", "MODE alice +i", "WHO #x", "JOIN #x",
                           "PRIVMSG bob :hi", "FOO"}) {
    EXPECT_EQ(Say(peer, line + "\r\n"), ":irc.test 451 :You have not registered\r\n") << line;
    Pass();
  }
  EXPECT_EQ(Say(peer, "PING :still here\r\n"), ":irc.test PONG irc.test :still here\r\n");
  // The refused lines have not moved the registration on.
  EXPECT_EQ(server.clients[SlotOf(peer)].regState, RegState::kAuthSent);
}

// The first word is put in upper case and echoed that way. A leading space makes that word empty,
// and a ":alice" prefix is itself taken as the command.
TEST_F(DispatcherTest, AfterRegistrationUnknownWordsGet421) {
  int peer = Register("alice");
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"FOO bar", ":irc.test 421 FOO :Unknown command (FOO)\r\n"},
      {"cap ls", ":irc.test 421 CAP :Unknown command (CAP)\r\n"},
      {":alice PRIVMSG bob :hi", ":irc.test 421 :ALICE :Unknown command (:ALICE)\r\n"},
      {" NICK x", ":irc.test 421  :Unknown command ()\r\n"},
      {"USER a b c :d", ":irc.test 462 :You may not reregister\r\n"},
      {"PASS secret", ":irc.test 421 PASS :Unknown command (PASS)\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Say(peer, c.line + "\r\n"), c.expected) << c.line;
    Pass();
  }
}

TEST_F(DispatcherTest, CommandWordsAreCaseInsensitive) {
  int peer = Accept();
  Say(peer, "nick Alice\r\n");
  // Only the command word ignores case; the nick keeps the capital it was typed with.
  EXPECT_EQ(server.clients[SlotOf(peer)].nick, "Alice");
  EXPECT_EQ(Say(peer, "pInG :x\r\n"), ":irc.test PONG irc.test :x\r\n");
}

TEST_F(DispatcherTest, EveryCommandButPingAndPongNotesItsTime) {
  int peer = Register("alice");
  int n = SlotOf(peer);
  // A marker that differs from the current time, which the last line of the test confirms. Without
  // that difference an unwanted update could go unnoticed.
  server.clients[n].lastCommandAt = 5;
  Say(peer, "PING :x\r\n");
  Say(peer, "PONG :x\r\n");
  EXPECT_EQ(server.clients[n].lastCommandAt, 5);
  // Even an unknown command notes its time.
  Say(peer, "BOGUS\r\n");
  EXPECT_EQ(server.clients[n].lastCommandAt, server.now);
  EXPECT_NE(server.now, 5);
}

TEST_F(DispatcherTest, TakingALineMarksThePassBusy) {
  int peer = Register("alice");
  Pass();
  server.passWasBusy = false;
  ServiceClient(server, SlotOf(peer));
  EXPECT_FALSE(server.passWasBusy);
  // The line is put straight into the buffer, so this one call to ServiceClient must take it; the
  // call before it found nothing and left the flag alone.
  server.clients[SlotOf(peer)].recvBuffer = "PONG :x\r";
  ServiceClient(server, SlotOf(peer));
  EXPECT_TRUE(server.passWasBusy);
}

TEST_F(DispatcherTest, ParamsAreClearedBeforeEveryCommand) {
  int peer = Register("alice");
  // Planted after registration, so only the clearing before WHO itself can remove it.
  server.params[1] = "stale";
  // WHO with no word must not see the entry an earlier command left.
  EXPECT_EQ(Say(peer, "WHO\r\n"), ":irc.test 461 WHO :Not enough parameters\r\n");
}

}  // namespace
}  // namespace kelpvane::testing
