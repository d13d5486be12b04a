// The main loop pass by pass: listeners, accepting, dropped links, the scanned range,
// the status bar and prompt, the shutdown signal and the waiting rule.

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "base/settings.h"
#include "clients/slot_schedule.h"
#include "console/console.h"
#include "irc/replies.h"
#include "net/socket_ops.h"
#include "ports/socket_service.h"
#include "server/session_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

using State = HandleState;

class MainLoopTest : public SessionTest {
 protected:
  int CountListening() const {
    int count = 0;
    for (int h = 1; h <= kMaxHandles; ++h) count += sockets.StateOf(h) == State::kListening;
    return count;
  }

  const std::string version = "Kelpvane-1.0.0-testing";
};

TEST_F(MainLoopTest, TheFirstPassOpensTheListenerInSlotOne) {
  Pass();
  // Slot 1 polls as no socket, is disconnected as an empty slot (whose calls go to
  // handle 0), and gets the first listener.
  ASSERT_GE(sockets.calls.size(), 7u);
  EXPECT_EQ(sockets.calls.front(), "poll 0");
  std::vector<std::string> tail(sockets.calls.end() - 6, sockets.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"end-use 0", "release 0", "create", "option 1 1 1",
                                            "listen 1 6667", "option 1 1 0"}));
  EXPECT_EQ(sockets.CallsMatching("create").size(), 1u);
  EXPECT_EQ(server.clients[1].socketHandle, 1);
  EXPECT_EQ(server.clients[1].linkState, LinkState::kListening);
  EXPECT_EQ(server.scanLimit, 1);

  sockets.calls.clear();
  Pass();
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"poll 1", "flush 1"}));
  EXPECT_EQ(server.scanLimit, 2);

  // Slot 2 is polled and free, but one listener is enough while it waits.
  sockets.calls.clear();
  Pass(3);
  EXPECT_EQ(sockets.CallsMatching("create").size(), 0u);
  EXPECT_EQ(server.scanLimit, 2);
  EXPECT_EQ(server.clients[2].linkState, LinkState::kNoSocket);
}

TEST_F(MainLoopTest, AnAcceptedPeerSetsUpItsSlotAndFillsEveryFreeSlot) {
  Pass();
  // Whatever an earlier client left in the slot.
  ClientRecord& slot = server.clients[1];
  slot.nick = "ghost";
  slot.userName = "g";
  slot.realName = "Ghost";
  slot.hostName = "AABB";
  slot.userModes = "ox";
  slot.channelList = "\x05";
  slot.memberStatus[30] = "o";
  slot.awayMessage = "gone";
  slot.peerAddress = "1.2.3.4";
  slot.floodCount = 9;
  slot.pongReceived = false;
  clock.Advance(3);
  int peer = sockets.Connect({10, 1, 2, 3});
  Pass();

  EXPECT_EQ(slot.linkState, LinkState::kConnected);
  EXPECT_EQ(server.onlineCount, 1);
  EXPECT_EQ(slot.signOnTime, 1797868410);
  EXPECT_EQ(slot.pingSentAt, server.now);
  EXPECT_EQ(slot.nextPingAt, server.now + 90);
  EXPECT_TRUE(slot.pongReceived);
  EXPECT_EQ(slot.floodCount, 0);
  EXPECT_TRUE(IdentityCleared(slot));
  EXPECT_EQ(slot.peerAddress, "10.1.2.3") << "the new peer's address, from its first receive";
  EXPECT_EQ(slot.regState, RegState::kAuthSent) << "served in the same pass";
  EXPECT_NE(sockets.Received(peer).find("NOTICE AUTH"), std::string::npos);

  for (int n = 2; n <= kDefaultConnections; ++n) {
    SCOPED_TRACE("slot " + std::to_string(n));
    EXPECT_EQ(server.clients[n].linkState, LinkState::kListening);
    EXPECT_EQ(sockets.StateOf(server.clients[n].socketHandle), State::kListening);
  }
  EXPECT_EQ(sockets.LiveHandles(), 30);
  EXPECT_EQ(CountListening(), 29);
}

TEST_F(MainLoopTest, ScanLimitFollowsTheHighestUsedSlot) {
  Accept();
  // Every slot now listens; the scanned range grows by one slot a pass up to 30.
  for (int expected = 3; expected <= kDefaultConnections; ++expected) {
    EXPECT_EQ(server.scanLimit, expected - 1);
    Pass();
    EXPECT_EQ(server.scanLimit, expected);
  }
  Pass();
  EXPECT_EQ(server.scanLimit, kDefaultConnections);

  // The sockets of slots 5..30 go away: the range shrinks at once.
  for (int n = 5; n <= kDefaultConnections; ++n)
    sockets.ReleaseHandle(server.clients[n].socketHandle);
  Pass();
  EXPECT_EQ(server.scanLimit, 5);
  EXPECT_EQ(server.clients[5].linkState, LinkState::kNoSocket);
  sockets.calls.clear();
  Pass();
  // Slots 1 to 5 only, in order: a full pass polls each; a pass that knows the news
  // leaves the listeners of slots 2 to 4 asleep and polls the newcomer of slot 1 (it
  // has not registered, so it never sleeps) and the empty slot 5.
  std::vector<std::string> polls;
  for (int n = 1; n <= 5; ++n) {
    if (!sockets.reportNews || n == 1 || n == 5)
      polls.push_back("poll " + std::to_string(server.clients[n].socketHandle));
  }
  EXPECT_EQ(sockets.CallsMatching("poll "), polls) << "slots 1 to 5 only";
  EXPECT_EQ(server.scanLimit, 5);
}

struct DropCase {
  const char* name;
  bool reset;  // false: the peer closes its side
};

void PrintTo(const DropCase& drop, std::ostream* out) {
  *out << drop.name;
}

class DroppedPeerTest : public MainLoopTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedPeerTest, IsDisconnectedOnceAndItsSlotFreed) {
  int alice = Register("alice");
  int bob = Register("bob");
  int slotA = SlotOf(alice);
  int slotB = SlotOf(bob);
  ASSERT_NE(slotA, 0);
  ASSERT_NE(slotB, 0);
  Member(slotA, 1, "#a");
  Member(slotB, 1, "#a");
  const std::string prefix = UserPrefix(server, slotA);
  const std::string aliceBefore = sockets.Received(alice);

  if (GetParam().reset) {
    sockets.PeerReset(alice);
  } else {
    sockets.PeerClose(alice);
  }
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob),
            ":" + prefix + " QUIT :Connection reset by peer. [" + version + "]\r\n");
  EXPECT_TRUE(sockets.ClosedByServer(alice));
  EXPECT_EQ(server.clients[slotA].socketHandle, 0) << "the slot forgets the ended handle";
  EXPECT_EQ(server.clients[slotA].nick, "");
  EXPECT_EQ(server.channels[1].members, std::string(1, static_cast<char>(slotB)));
  EXPECT_EQ(server.onlineCount, 1);

  Pass(4);
  EXPECT_EQ(sockets.TakeReceived(bob), "") << "told once only";
  EXPECT_EQ(sockets.Received(alice), aliceBefore) << "no closing line to a dropped link";
  // The freed slot takes the next client.
  int carol = sockets.Connect();
  Pass(3);
  EXPECT_NE(SlotOf(carol), 0);
  EXPECT_EQ(server.onlineCount, 2);
}

std::string DropName(const ::testing::TestParamInfo<DropCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedPeerTest,
                         ::testing::Values(DropCase{"PeerReset", true},
                                           DropCase{"PeerClose", false}),
                         DropName);

TEST_F(MainLoopTest, TheClosedRowEndsTheSocketAndForgetsTheHandle) {
  int peer = Accept();
  int slot = SlotOf(peer);
  int handle = server.clients[slot].socketHandle;
  const std::string h = std::to_string(handle);
  sockets.PeerReset(peer);
  sockets.calls.clear();
  Pass();
  // The calls of this slot's row: from its poll to the next slot's poll.
  auto first = std::find(sockets.calls.begin(), sockets.calls.end(), "poll " + h);
  ASSERT_NE(first, sockets.calls.end());
  auto last = std::find_if(first + 1, sockets.calls.end(),
                           [](const std::string& call) { return call.rfind("poll ", 0) == 0; });
  std::vector<std::string> row(first + 1, last);
  // The disconnect ends the socket once; the slot then holds 0, so the row's own
  // re-arm, flush and close reach no live socket and never a reused number.
  EXPECT_EQ(std::count(row.begin(), row.end(), "close " + h), 1);
  ASSERT_GE(row.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(row.end() - 4, row.end()),
            (std::vector<std::string>{"option 0 1 1", "listen 0 6667", "flush 0", "close 0"}));
  EXPECT_EQ(sockets.StateOf(handle), State::kFree);
  EXPECT_EQ(server.clients[slot].socketHandle, 0);
  EXPECT_EQ(server.clients[slot].linkState, LinkState::kReset);
  EXPECT_FALSE(server.clients[slot].linkClosed) << "the slot is reset";

  // Next pass: handle 0 polls as no socket and the slot is free again.
  Pass();
  EXPECT_EQ(server.clients[slot].linkState, LinkState::kNoSocket);
}

TEST_F(MainLoopTest, LinesSentBeforeAPeerCloseAreStillHandled) {
  int alice = Register("alice");
  int bob = Register("bob");
  int slotA = SlotOf(alice);
  Member(slotA, 1, "#a");
  Member(SlotOf(bob), 1, "#a");
  const std::string prefix = UserPrefix(server, slotA);

  sockets.Feed(alice, "PRIVMSG bob :hi\r\nQUIT bye now\r\n");
  sockets.PeerClose(alice);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob), ":" + prefix + " PRIVMSG bob :hi\r\n");
  ASSERT_EQ(server.clients[slotA].linkState, LinkState::kConnected);
  EXPECT_EQ(server.onlineCount, 2);

  // The peer has closed and its bytes are all received: the poll says closed, but a
  // whole line is still waiting, so the slot is served as connected.
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob), ":" + prefix + " QUIT :bye now\r\n");
  Pass(3);
  EXPECT_EQ(sockets.TakeReceived(bob), "");
  EXPECT_EQ(server.clients[slotA].socketHandle, 0);
}

TEST_F(MainLoopTest, AnUnfinishedLineAtAPeerCloseIsDropped) {
  int alice = Register("alice");
  int bob = Register("bob");
  int slotA = SlotOf(alice);
  Member(slotA, 1, "#a");
  Member(SlotOf(bob), 1, "#a");
  const std::string prefix = UserPrefix(server, slotA);

  sockets.Feed(alice, "PRIVMSG bob :one\r\nPRIVMSG bob :two");
  sockets.PeerClose(alice);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob), ":" + prefix + " PRIVMSG bob :one\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob),
            ":" + prefix + " QUIT :Connection reset by peer. [" + version + "]\r\n");
}

TEST_F(MainLoopTest, AResetIsActedOnAtOnceEvenWithLinesWaiting) {
  int alice = Register("alice");
  int bob = Register("bob");
  int slotA = SlotOf(alice);
  Member(slotA, 1, "#a");
  Member(SlotOf(bob), 1, "#a");
  const std::string prefix = UserPrefix(server, slotA);
  server.clients[slotA].recvBuffer = "PRIVMSG bob :late\r";
  sockets.PeerReset(alice);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob),
            ":" + prefix + " QUIT :Connection reset by peer. [" + version + "]\r\n");
  EXPECT_EQ(server.clients[slotA].recvBuffer, "");
}

TEST_F(MainLoopTest, ThirtyClientsLeaveNoListenerAndADepartureBringsOneBack) {
  std::vector<int> peers;
  for (int i = 0; i < kDefaultConnections; ++i) peers.push_back(Accept());
  Pass(2);
  EXPECT_EQ(server.onlineCount, 30);
  EXPECT_EQ(CountListening(), 0);
  EXPECT_EQ(sockets.LiveHandles(), 30);
  for (int peer : peers) EXPECT_NE(SlotOf(peer), 0);

  int late = sockets.Connect();
  Pass(3);
  EXPECT_EQ(SlotOf(late), 0) << "no slot, no listener";

  int leaver = peers[4];
  int freed = SlotOf(leaver);
  sockets.PeerClose(leaver);
  Pass(3);
  EXPECT_EQ(SlotOf(late), freed) << "the freed slot listened again and took the newcomer";
  EXPECT_EQ(server.onlineCount, 30);
  EXPECT_EQ(sockets.LiveHandles(), 30);
}

// Two clients of a full server leave in one pass: the listener opens in the lower of
// the freed slots, and only there, so the console's list fills from the top.
TEST_F(MainLoopTest, OfTwoSlotsFreedInOnePassTheLowerListens) {
  std::vector<int> peers;
  for (int i = 0; i < kDefaultConnections; ++i) peers.push_back(Accept());
  Pass(2);
  ASSERT_EQ(CountListening(), 0);
  const int lower = std::min(SlotOf(peers[4]), SlotOf(peers[20]));
  const int higher = std::max(SlotOf(peers[4]), SlotOf(peers[20]));
  ASSERT_LT(lower, higher);
  sockets.PeerClose(peers[4]);
  sockets.PeerClose(peers[20]);
  Pass(3);
  EXPECT_EQ(CountListening(), 1);
  EXPECT_EQ(server.clients[lower].linkState, LinkState::kListening);
  EXPECT_NE(server.clients[higher].linkState, LinkState::kListening);

  int late = sockets.Connect();
  Pass(3);
  EXPECT_EQ(SlotOf(late), lower);
}

// After a client has left, its slot is free and every other slot listens. Thirty
// newcomers at once: the first one accepted refills the free slot with a listener,
// which takes the last newcomer later in the same pass; that slot is no longer free
// when the pass comes to open a listener, and its newcomer is served.
TEST_F(MainLoopTest, ASlotRefilledDuringThePassKeepsTheNewcomerItTook) {
  int leaver = Register("leaver");
  sockets.Feed(leaver, "QUIT\r\n");
  Pass(40);
  EXPECT_EQ(server.scanLimit, kDefaultConnections);
  EXPECT_EQ(server.clients[1].linkState, LinkState::kNoSocket);

  std::vector<int> peers;
  for (int i = 0; i < kDefaultConnections; ++i) peers.push_back(sockets.Connect());
  Pass(3);
  for (int i = 0; i < kDefaultConnections; ++i) {
    SCOPED_TRACE("newcomer " + std::to_string(i + 1));
    EXPECT_FALSE(sockets.ClosedByServer(peers[i]));
    EXPECT_NE(SlotOf(peers[i]), 0);
    EXPECT_EQ(sockets.Received(peers[i]).rfind(":irc.test NOTICE AUTH :", 0), 0u);
  }
  EXPECT_EQ(server.onlineCount, kDefaultConnections);
}

TEST_F(MainLoopTest, AFailedListenerIsRetriedWithoutLeakingOrSpinning) {
  sockets.failListen = true;
  Pass();
  EXPECT_EQ(server.clients[1].socketHandle, -1);
  EXPECT_EQ(sockets.LiveHandles(), 0);
  sockets.calls.clear();
  Pass();
  EXPECT_TRUE(sockets.CallsMatching("poll").empty()) << "a handle of -1 is not polled";
  EXPECT_EQ(sockets.CallsMatching("create").size(), 1u) << "tried again";
  EXPECT_FALSE(server.passWasBusy) << "retrying alone is no reason to skip the wait";
  EXPECT_EQ(sockets.LiveHandles(), 0);

  sockets.failListen = false;
  Pass();
  EXPECT_EQ(sockets.StateOf(server.clients[1].socketHandle), State::kListening);
}

TEST_F(MainLoopTest, TheStatusBarIsDrawnWhenTheSecondChanges) {
  Pass();
  EXPECT_EQ(console.barDraws, 1);
  Pass();
  EXPECT_EQ(console.barDraws, 1) << "same second";
  Accept();
  Accept();
  clock.Advance(0.5);  // 15:53:27.5
  Pass();
  int draws = console.barDraws;
  clock.Advance(0.5);
  Pass();
  EXPECT_EQ(console.barDraws, draws + 1);
  std::string banner = " Kelpvane for DOS v1.0.0 (test build)";
  const std::string status = " 2 clients online \xB3 15:53:28 ";
  banner.resize(80 - status.size(), ' ');
  EXPECT_EQ(console.bar, banner + status);
  EXPECT_EQ(console.bar.size(), 80u);
}

TEST_F(MainLoopTest, TheBarShowsTheCountOfThePreviousPass) {
  Accept();
  clock.Advance(1);
  int peer = sockets.Connect();
  Pass();  // the bar is drawn before this pass counts the newcomer
  EXPECT_NE(SlotOf(peer), 0);
  EXPECT_EQ(console.bar.substr(80 - 29), " 1 clients online \xB3 15:53:28 ");
  clock.Advance(1);
  Pass();
  EXPECT_EQ(console.bar.substr(80 - 29), " 2 clients online \xB3 15:53:29 ");
}

TEST_F(MainLoopTest, ThePassDrawsThePromptLine) {
  server.consoleLine = "show status";
  Pass();
  std::string expected = ">show status";
  expected.resize(79, ' ');
  EXPECT_EQ(console.prompt, expected);
  EXPECT_EQ(console.promptColumn, 13);
}

TEST_F(MainLoopTest, DrawPromptLineCutsTo79Characters) {
  server.consoleLine = std::string(78, 'k');
  DrawPromptLine(server);
  EXPECT_EQ(console.prompt, ">" + std::string(78, 'k'));
  EXPECT_EQ(console.promptColumn, 80);
  server.consoleLine = std::string(79, 'k');  // two codes from the last key
  DrawPromptLine(server);
  EXPECT_EQ(console.prompt.size(), 79u);
  EXPECT_EQ(console.promptColumn, 81);
}

TEST_F(MainLoopTest, AShutdownSignalRequestsTheQuit) {
  struct Case {
    int signal;
    bool quits;
    bool bySignal;
  };
  for (const Case& c :
       {Case{0, false, false}, Case{SIGINT, true, false}, Case{SIGTERM, true, true}}) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    volatile std::sig_atomic_t signalled = c.signal;
    server.shutdownSignal = &signalled;
    server.quitRequested = false;
    server.quitBySignal = false;
    Pass();
    EXPECT_EQ(server.quitRequested, c.quits);
    EXPECT_EQ(server.quitBySignal, c.bySignal);
  }
  server.shutdownSignal = nullptr;
}

TEST_F(MainLoopTest, TheWaitIsSkippedAfterABusyPassAndTakenAfterAnIdleOne) {
  clock.seconds = 57207.25;
  Pass();  // slot 1 changes from never polled to no socket
  EXPECT_TRUE(server.passWasBusy);
  WaitIfIdle(server);
  EXPECT_EQ(waiter.finishedPasses, 1);
  EXPECT_EQ(waiter.waits, 0);

  Pass();  // slot 1 listens, and the range grows to slot 2
  EXPECT_TRUE(server.passWasBusy);
  Pass();  // slot 2 is polled for the first time
  EXPECT_TRUE(server.passWasBusy);
  Pass();  // nothing changed
  EXPECT_FALSE(server.passWasBusy);
  WaitIfIdle(server);
  EXPECT_EQ(waiter.finishedPasses, 2);
  EXPECT_EQ(waiter.waits, 1);
  EXPECT_EQ(waiter.lastMilliseconds, 250) << "until the next half second";

  struct Case {
    double seconds;
    int milliseconds;
  };
  for (Case c : {Case{57207.5, 500}, Case{57207.625, 375}, Case{57207.4996, 1}, Case{57207.9996, 1},
                 Case{57208.0, 500}}) {
    clock.seconds = c.seconds;
    WaitIfIdle(server);
    EXPECT_EQ(waiter.lastMilliseconds, c.milliseconds) << "at " << c.seconds;
  }
}

// The rounded `now` changes at the half second, so that is where a due PING must go out,
// with the clock moved on by exactly what each wait was given.
TEST_F(MainLoopTest, APingGoesOutInTheFirstPassAfterNowPassesItsMoment) {
  int peer = Register("alice");
  for (int i = 0; i < 40 && server.passWasBusy; ++i) Pass();
  ASSERT_FALSE(server.passWasBusy);
  clock.seconds = 57207.1;
  Pass();
  int slot = SlotOf(peer);
  ASSERT_NE(slot, 0);
  // Due once `now` is one more. A timer written from outside the slot's own service
  // wakes the slot, as a reload does after shifting the timers, so that a sleeper's wake
  // time follows the timer (on a full pass nothing sleeps and this changes nothing).
  server.clients[slot].nextPingAt = server.now;
  WakeSlot(server, slot);
  sockets.TakeReceived(peer);
  double sentAt = 0;
  for (int i = 0; i < 10 && sentAt == 0; ++i) {
    int waits = waiter.waits;
    WaitIfIdle(server);
    if (waiter.waits != waits) clock.Advance(waiter.lastMilliseconds / 1000.0);
    Pass();
    if (sockets.TakeReceived(peer).find("PING :") != std::string::npos) sentAt = clock.seconds;
  }
  EXPECT_NEAR(sentAt, 57207.5, 0.0015) << "the PING came late or never";
}

TEST_F(MainLoopTest, APassThatAsksToQuitDoesNotWait) {
  for (int i = 0; i < 40 && (i < 3 || server.passWasBusy); ++i) Pass();
  ASSERT_FALSE(server.passWasBusy);
  console.Type("quit\r");
  Pass();
  ASSERT_TRUE(server.quitRequested);
  WaitIfIdle(server);
  EXPECT_EQ(waiter.waits, 0) << "the shutdown follows at once";
  EXPECT_EQ(waiter.finishedPasses, 1);
}

TEST_F(MainLoopTest, APassThatTookALineOrAcceptedIsBusy) {
  int peer = Register("alice");
  // The range grows over the 30 listening slots, one busy pass each.
  for (int i = 0; i < 40 && server.passWasBusy; ++i) Pass();
  ASSERT_FALSE(server.passWasBusy);
  EXPECT_EQ(server.scanLimit, kDefaultConnections);
  sockets.Feed(peer, "PING :x\r\n");
  Pass();
  EXPECT_TRUE(server.passWasBusy) << "a line was taken";
  Pass();
  EXPECT_FALSE(server.passWasBusy);
  sockets.Connect();
  Pass();
  EXPECT_TRUE(server.passWasBusy) << "a listener became a client";
}

TEST_F(MainLoopTest, RunMainLoopRunsPassesUntilQuitThenShutsDown) {
  console.Type("quit\r");
  EXPECT_EQ(RunMainLoop(server), 0);
  EXPECT_TRUE(server.quitRequested);
  EXPECT_EQ(waiter.finishedPasses, 1);
  EXPECT_EQ(sockets.calls.back(), "release-all");
  EXPECT_EQ(console.lines.back(), "You are now back in the mundane world of DOS.");
}

}  // namespace
}  // namespace kelpvane::testing
