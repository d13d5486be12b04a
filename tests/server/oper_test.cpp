// OPER on a whole server: conf/opers.ini read anew for every attempt.

#include <string>
#include <vector>

#include "commands/oper_throttle.h"
#include "posix/hash_password.h"
#include "posix/secrets.h"
#include "server/channel_fixture.h"

namespace kelpvane::testing {
namespace {

const std::string kPath = "conf/opers.ini";
const std::string kGod =
    ":System!Kelpvane@irc.test NOTICE alice :You are now an e-god. Play nicely with the other "
    "children.\r\n";
const std::string kIncorrect = ":irc.test 464 :Password incorrect\r\n";
const std::string kFileError =
    ":System!Kelpvane@irc.test NOTICE alice :Sorry, there was an error accessing the "
    "CONF\\OPERS.INI file!\r\n";

class OperTest : public ChannelTest {
 protected:
  int alice = User("alice");

  // As Do, once the wait after an earlier failure and the spacing of checks are over.
  std::string Try(int peer, const std::string& line) {
    clock.Advance(kOperRetrySeconds);
    return Do(peer, line);
  }

  // Passes until the listeners have spread over every slot and a pass is idle.
  void Rest() {
    for (int i = 0; i < 40 && (i == 0 || server.passWasBusy); ++i) Pass();
    ASSERT_FALSE(server.passWasBusy);
  }

  // A registered peer named `nick` connected from `address`.
  int UserFrom(const std::string& nick, std::array<std::uint8_t, 4> address) {
    int peer = Accept(address);
    sockets.Feed(peer, "NICK " + nick + "\r\n");
    Pass();
    Got(peer);
    Client(peer).hostName = nick + ".host";
    return peer;
  }
};

TEST_F(OperTest, NameIgnoresCaseAndPasswordDoesNot) {
  files.contents[kPath] = "Root,Secret,ao\r\n";
  EXPECT_EQ(Try(alice, "OPER root"), ":irc.test 461 OPER :Not enough parameters\r\n");
  EXPECT_EQ(Try(alice, "OPER root secret"), kIncorrect);
  EXPECT_EQ(Try(alice, "OPER nobody Secret"), kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "x");
  EXPECT_EQ(Try(alice, "OPER rOOT Secret"), ":irc.test MODE alice :+ao\r\n" + kGod);
  EXPECT_EQ(Client(alice).userModes, "xao");
  // Nothing new to add: the notice alone.
  EXPECT_EQ(Try(alice, "OPER ROOT Secret"), kGod);
}

TEST_F(OperTest, AnnouncesOnlyTheLettersTheUserLacks) {
  files.contents[kPath] = "root,pw,ao";
  Client(alice).userModes = "xo";
  EXPECT_EQ(Try(alice, "OPER root pw"), ":irc.test MODE alice :+a\r\n" + kGod);
  EXPECT_EQ(Client(alice).userModes, "xoa");
}

TEST_F(OperTest, FieldRulesOfTheFile) {
  files.contents[kPath] =
      "\r\n  \"bo,ss\" , \"pw,1\",o\n"
      "\n"
      "three\r\n"
      "lines\r"
      "q\r\n"
      "last,pw";
  EXPECT_EQ(Try(alice, "OPER BO,SS pw,1"), ":irc.test MODE alice :+o\r\n" + kGod);
  EXPECT_EQ(Try(alice, "OPER three lines"), ":irc.test MODE alice :+q\r\n" + kGod);
  // The incomplete entry at the end is never compared.
  EXPECT_EQ(Try(alice, "OPER last pw"), kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "xoq");
}

TEST_F(OperTest, FileIsReadAnewAndPasswordsCheckedOnlyWhereTheNameMatched) {
  files.contents[kPath] = "alice,one,o\nbob,two,a\nALICE,three,q\n";
  EXPECT_EQ(Try(alice, "OPER alice three"), ":irc.test MODE alice :+q\r\n" + kGod);
  EXPECT_EQ(secrets.checked, (std::vector<std::string>{"one", "three"}));
  files.contents[kPath] = "alice,four,i\n";
  EXPECT_EQ(Try(alice, "OPER alice three"), kIncorrect);
  EXPECT_EQ(Try(alice, "OPER alice four"), ":irc.test MODE alice :+i\r\n" + kGod);
}

TEST_F(OperTest, HashedAndPlainEntries) {
  PosixSecrets posix;
  secrets.check = [&posix](const std::string& typed, const std::string& stored) {
    return posix.CheckPassword(typed, stored);
  };
  const std::string hash = MakePasswordHash("hashed:pw");
  ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;
  files.contents[kPath] = "hashed," + hash + ",o\nplain,Plain:pw,a\n";
  EXPECT_EQ(Try(alice, "OPER hashed " + hash), kIncorrect);
  EXPECT_EQ(Try(alice, "OPER hashed hashed:PW"), kIncorrect);
  EXPECT_EQ(Try(alice, "OPER plain plain:pw"), kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "x");
  EXPECT_EQ(Try(alice, "OPER hashed hashed:pw"), ":irc.test MODE alice :+o\r\n" + kGod);
  EXPECT_EQ(Try(alice, "OPER plain Plain:pw"), ":irc.test MODE alice :+a\r\n" + kGod);
}

TEST_F(OperTest, MissingFileIsCreatedForItsOwnerAndRefused) {
  EXPECT_EQ(Do(alice, "OPER root pw"), kIncorrect);
  EXPECT_EQ(files.created, (std::vector<std::string>{kPath}));
  EXPECT_EQ(files.ownerOnly.count(kPath), 1u);
  EXPECT_EQ(files.contents[kPath], "");
}

TEST_F(OperTest, UnreadableFileGivesTheErrorNoticeAndIsRefused) {
  files.unreadable.insert(kPath);  // as when conf/ is missing
  EXPECT_EQ(Do(alice, "OPER root pw"), kFileError + kIncorrect);
  EXPECT_EQ(Client(alice).userModes, "x");
}

// --- The throttle: a failed address waits, and checks are spaced apart. ---

const std::string kPlusO = ":irc.test MODE alice :+o\r\n" + kGod;

// What `nick` receives when OPER gives it o.
std::string MadeOperator(const std::string& nick) {
  return ":irc.test MODE " + nick + " :+o\r\n:System!Kelpvane@irc.test NOTICE " + nick +
         " :You are now an e-god. Play nicely with the other children.\r\n";
}

TEST_F(OperTest, AFailedAddressIsAnsweredWithoutACheckUntilTheWaitIsOver) {
  files.contents[kPath] = "root,pw,o\n";
  struct Step {
    double advance;  // seconds the clock moves on before the line
    std::string line;
    std::string reply;
    std::vector<std::string> checked;  // the stored passwords the line had checked
  };
  const std::vector<Step> steps = {
      {0.0, "OPER root wrong", kIncorrect, {"pw"}},
      // At once, and a second later (`now` one on): 464 with no look at the file.
      {0.0, "OPER root pw", kIncorrect, {}},
      {1.4, "OPER root pw", kIncorrect, {}},
      {0.0, "OPER nobody x", kIncorrect, {}},
      // A missing password is answered as ever.
      {0.0, "OPER root", ":irc.test 461 OPER :Not enough parameters\r\n", {}},
      // `now` two on: the right password works.
      {0.6, "OPER root pw", kPlusO, {"pw"}},
      // A success leaves the address free; a failure after the spacing starts a wait.
      {0.1, "OPER root bad", kIncorrect, {"pw"}},
      {1.3, "OPER root pw", kIncorrect, {}},
      {0.6, "OPER root pw", kGod, {"pw"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line + " after " + std::to_string(step.advance) + " s");
    secrets.checked.clear();
    clock.Advance(step.advance);
    EXPECT_EQ(Do(alice, step.line), step.reply);
    EXPECT_EQ(secrets.checked, step.checked);
  }
  EXPECT_EQ(Client(alice).userModes, "xo");
}

TEST_F(OperTest, TheWaitHoldsForEveryConnectionOfTheAddressAndNoOther) {
  files.contents[kPath] = "root,pw,o\n";
  EXPECT_EQ(Do(alice, "OPER root wrong"), kIncorrect);
  secrets.checked.clear();
  // Connected after the failure, from the same address.
  int again = UserFrom("again", {127, 0, 0, 1});
  EXPECT_EQ(Do(again, "OPER root pw"), kIncorrect);
  EXPECT_TRUE(secrets.checked.empty());
  // Another address is checked once the spacing is over.
  int other = UserFrom("other", {127, 0, 0, 2});
  clock.Advance(0.1);
  EXPECT_EQ(Do(other, "OPER root pw"), MadeOperator("other"));
  EXPECT_EQ(secrets.checked, (std::vector<std::string>{"pw"}));
}

// A clock set back an hour (a new offset, a step of the system time) ends the wait
// rather than stretching it by the hour.
TEST_F(OperTest, AClockSetBackEndsTheWait) {
  files.contents[kPath] = "root,pw,o\n";
  EXPECT_EQ(Do(alice, "OPER root wrong"), kIncorrect);
  clock.Advance(-3600);
  secrets.checked.clear();
  EXPECT_EQ(Do(alice, "OPER root pw"), kPlusO);
  EXPECT_EQ(secrets.checked, (std::vector<std::string>{"pw"}));
}

TEST_F(OperTest, ACheckTooSoonAfterAnotherWaitsInItsBufferForTheSpacing) {
  files.contents[kPath] = "root,pw,o\n";
  int bob = UserFrom("bob", {127, 0, 0, 2});
  const std::string bobsPong = ":irc.test PONG irc.test :";
  Rest();
  // Pass 1: alice's check runs; bob's PING goes first.
  sockets.Feed(alice, "OPER root wrong\r\n");
  sockets.Feed(bob, "PING :one\r\nOPER root pw\r\nPING :two\r\n");
  Pass();
  EXPECT_EQ(Got(alice), kIncorrect);
  EXPECT_EQ(Got(bob), bobsPong + "one\r\n");
  const int flood = Client(bob).floodCount;
  EXPECT_EQ(flood, 1);
  secrets.checked.clear();
  // Held: no answer, the line and the one behind it stay, the flood count stands, and
  // the pass is idle, so the loop sleeps, but not past the spacing's end.
  for (double advance : {0.0, 0.04, 0.05}) {
    SCOPED_TRACE(advance);
    clock.Advance(advance);
    RunPass(server);
    EXPECT_EQ(Got(bob), "");
    EXPECT_EQ(Client(bob).recvBuffer, "OPER root pw\rPING :two\r");
    EXPECT_EQ(Client(bob).floodCount, flood);
    EXPECT_TRUE(secrets.checked.empty());
    EXPECT_FALSE(server.passWasBusy);
    int waits = waiter.waits;
    WaitIfIdle(server);
    EXPECT_EQ(waiter.waits, waits + 1);
  }
  EXPECT_EQ(waiter.lastMilliseconds, 10);
  // 0.1 s after the check: bob's OPER, then his PING in the next pass.
  clock.Advance(0.01);
  Pass();
  EXPECT_EQ(Got(bob), MadeOperator("bob"));
  EXPECT_EQ(secrets.checked, (std::vector<std::string>{"pw"}));
  EXPECT_EQ(Client(bob).floodCount, flood + 1);
  Pass();
  EXPECT_EQ(Got(bob), bobsPong + "two\r\n");
}

// Turns go by how long a line has waited: a lower slot does not overtake.
TEST_F(OperTest, HeldOpersAreCheckedInTheOrderTheyCameNotBySlot) {
  files.contents[kPath] = "root,pw,o\n";
  int bob = UserFrom("bob", {127, 0, 0, 2});
  int carol = UserFrom("carol", {127, 0, 0, 3});
  ASSERT_LT(SlotOf(bob), SlotOf(carol));
  EXPECT_EQ(Do(alice, "OPER root pw"), kPlusO);
  EXPECT_EQ(Do(carol, "OPER root pw"), "");
  EXPECT_EQ(Do(bob, "OPER root pw"), "");
  clock.Advance(0.1);
  Pass();
  EXPECT_EQ(Got(bob), "");
  EXPECT_EQ(Got(carol), MadeOperator("carol"));
  Pass();
  EXPECT_EQ(Got(bob), "") << "the spacing runs from carol's check";
  clock.Advance(0.1);
  Pass();
  EXPECT_EQ(Got(bob), MadeOperator("bob"));
  // A client that left gives up its turn.
  int dave = UserFrom("dave", {127, 0, 0, 4});
  EXPECT_EQ(Do(dave, "OPER root pw"), "");
  EXPECT_EQ(Do(carol, "OPER root pw"), "");
  sockets.PeerReset(dave);
  Pass();
  clock.Advance(0.1);
  Pass();
  EXPECT_EQ(Got(carol),
            ":System!Kelpvane@irc.test NOTICE carol :You are now an e-god. Play nicely with "
            "the other children.\r\n");
}

TEST_F(OperTest, WhileAnOperIsHeldTheLoopSleepsUntilTheSpacingEndsAtTheLatest) {
  files.contents[kPath] = "root,pw,o\n";
  int bob = UserFrom("bob", {127, 0, 0, 2});
  Rest();
  EXPECT_EQ(Do(alice, "OPER root pw"), kPlusO);
  clock.Advance(0.03);
  sockets.Feed(bob, "OPER root pw\r\n");
  RunPass(server);
  WaitIfIdle(server);
  EXPECT_EQ(waiter.lastMilliseconds, 70);
  // Nothing held: the wait runs to the next half second, as ever.
  clock.Advance(0.07);
  RunPass(server);
  WaitIfIdle(server);
  EXPECT_TRUE(server.passWasBusy);
  RunPass(server);
  WaitIfIdle(server);
  EXPECT_GT(waiter.lastMilliseconds, kOperSpacingMilliseconds);
}

TEST_F(OperTest, OnlyARegisteredClientsOperWithAPasswordIsHeld) {
  files.contents[kPath] = "root,pw,o\n";
  int carol = UserFrom("carol", {127, 0, 0, 3});
  EXPECT_EQ(Do(alice, "OPER root pw"), kPlusO);
  struct Case {
    std::string line;
    std::string reply;  // its answer in the pass it came in; empty: held
  };
  const std::vector<Case> cases = {
      {"OPER root pw", ""},
      {"oper root pw", ""},
      {"OPER  root pw", ""},  // the name is empty, the password "root": still a check
      {"OPER root", ":irc.test 461 OPER :Not enough parameters\r\n"},
      {"OPER root ", ":irc.test 461 OPER :Not enough parameters\r\n"},
      {"OPER root  pw", ":irc.test 461 OPER :Not enough parameters\r\n"},
      {"OPER", ":irc.test 461 OPER :Not enough parameters\r\n"},
      {"OPERS root pw", ":irc.test 421 OPERS :Unknown command (OPERS)\r\n"},
      {" OPER root pw", ":irc.test 421  :Unknown command ()\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The spacing runs from alice's check; carol's address has no failure to wait for.
    clock.Advance(kOperRetrySeconds);
    EXPECT_EQ(Do(alice, "OPER root pw"), kGod);
    EXPECT_EQ(Do(carol, c.line), c.reply);
    if (c.reply.empty()) {
      EXPECT_EQ(Client(carol).recvBuffer, c.line + "\r");
      clock.Advance(0.1);
      Pass();
      EXPECT_NE(Got(carol), "");
    }
    EXPECT_EQ(Client(carol).recvBuffer, "");
  }
  // A newcomer is told to register, at once.
  clock.Advance(kOperRetrySeconds);
  EXPECT_EQ(Do(alice, "OPER root pw"), kGod);
  int newcomer = Accept({127, 0, 0, 4});
  EXPECT_EQ(Say(newcomer, "OPER root pw\r\n"), ":irc.test 451 :You have not registered\r\n");
}

TEST_F(OperTest, ASpacingOverMidnightEndsWithTheDay) {
  files.contents[kPath] = "root,pw,o\n";
  int bob = UserFrom("bob", {127, 0, 0, 2});
  clock.seconds = 86399.98;
  Pass();
  DrainAll();
  Got(bob);
  EXPECT_EQ(Do(alice, "OPER root pw"), kPlusO);
  clock.date = "12-22-2026";
  clock.seconds = 0.01;
  EXPECT_EQ(Do(bob, "OPER root pw"), MadeOperator("bob"));
}

TEST_F(OperTest, TheTableOfFailedAddressesStaysWithinTheSlots) {
  files.contents[kPath] = "root,pw,o\n";
  server.settings.maxConnections = 3;
  for (std::uint8_t last = 1; last <= 5; ++last) {
    Client(alice).peerAddress = "10.0.0." + std::to_string(last);
    clock.Advance(0.1);
    EXPECT_EQ(Do(alice, "OPER root wrong"), kIncorrect);
    EXPECT_LE(server.operThrottle.failures.size(), 3u);
  }
  // The oldest went first; the newest still waits.
  EXPECT_EQ(server.operThrottle.failures.front().address, "10.0.0.3");
  secrets.checked.clear();
  EXPECT_EQ(Do(alice, "OPER root pw"), kIncorrect);
  EXPECT_TRUE(secrets.checked.empty());
  // Expired failures are forgotten.
  clock.Advance(kOperRetrySeconds);
  EXPECT_EQ(Do(alice, "OPER root pw"), kPlusO);
  EXPECT_TRUE(server.operThrottle.failures.empty());
}

}  // namespace
}  // namespace kelpvane::testing
