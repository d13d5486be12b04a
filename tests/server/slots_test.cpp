// Servers sized above the built-in 30 slots: filling, refusing, freeing and reusing
// slots at the top of the range, the keep-alive among many clients, and member and
// channel lists whose numbers do not fit a signed char.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "loop/startup.h"
#include "ports/socket_service.h"
#include "state/server.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

class SlotsFixture : public ServerTest {
 protected:
  // Sized as a start-up with `maxclients` and `maxchannels` would size it.
  void Widen(int connections, int channels) {
    server.settings.maxConnections = connections;
    server.settings.maxChannels = channels;
    SizeTables(server);
    sockets.SetHandleCount(HandleCountFor(connections));
  }

  std::vector<int> AcceptMany(int count) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) peers.push_back(Accept());
    return peers;
  }

  // The prefix the server puts on lines from `peer`: its nick, user name and host.
  std::string PrefixOf(int peer) const {
    const ClientRecord& client = server.clients[SlotOf(peer)];
    return ":" + client.nick + "!" + client.userName + "@" + client.hostName;
  }

  std::vector<int> RegisterMany(int count, const std::string& stem) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) peers.push_back(Register(stem + std::to_string(i + 1)));
    return peers;
  }

  // Passes until one is not busy: every client with nothing left to do is asleep.
  void Settle() {
    for (int i = 0; i < 40 && (i < 2 || server.passWasBusy); ++i) Pass();
  }
};

// Each case runs twice: with a socket service that cannot tell which handles have news
// (every pass looks at every slot), and with one that tells (idle slots sleep).
class SlotsTest : public SlotsFixture, public ::testing::WithParamInterface<bool> {
 protected:
  SlotsTest() { sockets.reportNews = GetParam(); }
};

// A service that tells its news: the pass looks only at the slots that have work.
class SparsePassTest : public SlotsFixture {
 protected:
  SparsePassTest() { sockets.reportNews = true; }
};

// The start-up echoes the slots it sizes, and refuses a count no list can hold.
TEST_P(SlotsTest, TheStartUpSizesTheTablesAndRefusesACountOutOfRange) {
  const auto start = [this](const std::string& lines) {
    files.contents["conf/ircd.ini"] = "hostname h\r\nport 6667\r\n" + lines;
    console.lines.clear();
    return StartUp(
        server, "", [](int) { return std::string(); }, TlsOpeners{});
  };
  ASSERT_EQ(start("maxclients 250\r\nmaxchannels 100\r\n"), 0) << console.Output();
  EXPECT_NE(console.Output().find("Max connections: 250\n"), std::string::npos);
  EXPECT_EQ(server.clients.Count(), 250);
  EXPECT_EQ(server.channels.Count(), 100);
  ASSERT_EQ(start(""), 0) << console.Output();
  EXPECT_EQ(server.clients.Count(), 30) << "absent: the built-in 30";
  EXPECT_EQ(server.channels.Count(), 30);
  EXPECT_NE(start("maxclients 256\r\n"), 0);
  EXPECT_NE(console.Output().find("Bad setting in conf/ircd.ini: maxclients 256 is not 1 to 255."),
            std::string::npos)
      << console.Output();
  EXPECT_NE(start("maxchannels 0\r\n"), 0);
  EXPECT_NE(console.Output().find("maxchannels 0 is not 1 to 255."), std::string::npos);
}

TEST_P(SlotsTest, SizingFollowsTheSettings) {
  Widen(250, 200);
  EXPECT_EQ(server.clients.Count(), 250);
  EXPECT_EQ(server.channels.Count(), 200);
  EXPECT_EQ(server.clients[250].memberStatus.size(), 201u);
  // Beyond the table a number reaches the unused slot 0, as before.
  EXPECT_EQ(&server.clients[251], &server.clients[0]);
  EXPECT_EQ(&server.channels[201], &server.channels[0]);
  EXPECT_FALSE(IsConnection(server, 251));
  EXPECT_TRUE(IsConnection(server, 250));
  EXPECT_FALSE(IsChannel(server, 201));
}

TEST_P(SlotsTest, TwoHundredFiftySlotsFillTheNextIsTurnedAwayAndAFreedSlotIsReused) {
  Widen(250, 30);
  std::vector<int> peers = AcceptMany(250);
  Pass(2);
  EXPECT_EQ(server.onlineCount, 250);
  EXPECT_EQ(server.scanLimit, 250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(SlotOf(peers[i]), i + 1) << "first free, in order";
  for (int n = 1; n <= 250; ++n) {
    ASSERT_NE(server.clients[n].linkState, LinkState::kListening) << "slot " << n;
  }

  int late = sockets.Connect();
  Pass(3);
  EXPECT_EQ(SlotOf(late), 0) << "no slot, no listener";
  EXPECT_EQ(server.onlineCount, 250);

  // Slots above 127 are freed and taken again like any other.
  sockets.PeerClose(peers[199]);
  Pass(3);
  EXPECT_EQ(SlotOf(late), 200);
  EXPECT_EQ(server.onlineCount, 250);
  EXPECT_EQ(sockets.LiveHandles(), 250);
}

// Every way a client leaves gives its handle back at once, so a server whose pool holds
// no more handles than it has slots still takes a newcomer into each slot freed. A way
// of leaving that kept its handle would show here the first time it is taken, where the
// spare handles of the real pool would hide it until twenty had gone.
TEST_P(SlotsTest, EachWayOfLeavingGivesItsHandleBackToAPoolOfExactlyTheSlots) {
  constexpr int kSlots = 4;
  Widen(kSlots, 30);
  sockets.SetHandleCount(kSlots);
  server.settings.flood = 3;
  std::uint8_t lastHost = 0;
  // A newcomer from an address of its own, in a slot once one is free.
  const auto arrive = [this, &lastHost] {
    const int peer = sockets.Connect({10, 0, 0, ++lastHost});
    Pass(3);
    return peer;
  };
  const auto quit = [this](int peer) {
    sockets.Feed(peer, "QUIT :bye\r\n");
    Pass(2);
  };
  std::vector<int> peers;
  for (int i = 0; i < kSlots; ++i) peers.push_back(arrive());

  struct Way {
    std::string name;
    std::function<void(int victim)> leave;
    std::string closing;  // what the victim is told, when it still reads
  };
  const std::vector<Way> ways = {
      {"QUIT", [&](int victim) { quit(victim); }, "(:bye)"},
      {"closed by its peer", [&](int victim) { sockets.PeerClose(victim); }, ""},
      {"reset", [&](int victim) { sockets.PeerReset(victim); }, ""},
      {"killed at the console",
       [&](int victim) {
         console.answers.push_back("go");
         console.Type("kill " + std::to_string(SlotOf(victim)) + "\r");
       },
       "(Local kill from the admin console - go)"},
      {"flooding",
       [&](int victim) {
         for (int i = 0; i < 10; ++i) sockets.Feed(victim, "PING :x\r\n");
         Pass(10);
       },
       "killed by the server for flooding"},
      // The freed slot first takes a newcomer that is turned away, then a registration
      // that never comes: each gives the handle back in its turn.
      {"refused by its address",
       [&](int victim) {
         quit(victim);
         server.settings.maxperaddress = 1;
         const int twin = sockets.Connect({10, 0, 0, lastHost});
         Pass(3);
         server.settings.maxperaddress = 0;
         EXPECT_TRUE(sockets.ClosedByServer(twin));
         EXPECT_NE(sockets.Received(twin).find("(Too many connections from your address)"),
                   std::string::npos);
       },
       "(:bye)"},
      {"not registered in time",
       [&](int victim) {
         quit(victim);
         const int silent = arrive();
         ASSERT_NE(SlotOf(silent), 0);
         clock.Advance(static_cast<double>(server.settings.registertimeout) + 1);
         Pass(2);
         EXPECT_NE(sockets.Received(silent).find("Registration timeout"), std::string::npos);
       },
       "(:bye)"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const int victim = peers.front();
    peers.erase(peers.begin());
    ASSERT_NE(SlotOf(victim), 0);
    way.leave(victim);
    Pass(3);
    EXPECT_TRUE(sockets.ClosedByServer(victim));
    EXPECT_NE(sockets.Received(victim).find(way.closing), std::string::npos);
    const int next = arrive();
    ASSERT_NE(SlotOf(next), 0) << "the freed slot has no handle to listen with";
    EXPECT_NE(sockets.Received(next).find("NOTICE AUTH"), std::string::npos);
    peers.push_back(next);
    EXPECT_EQ(sockets.LiveHandles(), kSlots);
  }
}

// At the very top of the range: the scanned range reaches the last slot and no further,
// the lower of two freed slots listens, and the highest slot is taken once it is the
// only free one.
TEST_P(SlotsTest, ScanLimitAndFirstFreeAtTheTopOfTheRange) {
  Widen(kSlotCeiling, 30);
  std::vector<int> peers = AcceptMany(kSlotCeiling);
  Pass(2);
  EXPECT_EQ(server.scanLimit, kSlotCeiling);
  EXPECT_EQ(SlotOf(peers.back()), kSlotCeiling);

  sockets.PeerClose(peers[kSlotCeiling - 1]);
  sockets.PeerClose(peers[kSlotCeiling - 2]);
  Pass(3);
  EXPECT_EQ(server.clients[kSlotCeiling - 1].linkState, LinkState::kListening);
  EXPECT_NE(server.clients[kSlotCeiling].linkState, LinkState::kListening);
  EXPECT_EQ(server.scanLimit, kSlotCeiling) << "one past the highest in use, within the table";

  int first = sockets.Connect();
  Pass(3);
  EXPECT_EQ(SlotOf(first), kSlotCeiling - 1);
  int second = sockets.Connect();
  Pass(3);
  EXPECT_EQ(SlotOf(second), kSlotCeiling);
  EXPECT_EQ(server.onlineCount, kSlotCeiling);

  // Everything above slot 3 goes: the range shrinks to one past the highest in use.
  for (int n = 4; n <= kSlotCeiling; ++n) sockets.ReleaseHandle(server.clients[n].socketHandle);
  Pass();
  EXPECT_EQ(server.scanLimit, 4);
  sockets.calls.clear();
  Pass();
  EXPECT_EQ(sockets.CallsMatching("poll").size(), 4u) << "slots 1 to 4 only";
}

TEST_P(SlotsTest, TheLocalUsersLineNamesTheSlotCount) {
  Widen(250, 30);
  int peer = Accept();
  const std::string reply = Say(peer, "NICK alice\r\n");
  EXPECT_NE(reply.find(":Current local users: 1  Max: 250\r\n"), std::string::npos) << reply;
}

// 250 clients; only the first one registered 60 seconds before the rest is due a PING,
// and only it is dropped when it leaves it unanswered.
TEST_P(SlotsTest, TheKeepAliveActsOnTheOneClientDueAmongTwoHundredFifty) {
  Widen(250, 30);
  server.settings.pinginterval = 90;
  server.settings.pingtimeout = 20;
  const int early = Register("early");
  clock.Advance(60);
  std::vector<int> rest = RegisterMany(249, "n");
  for (int peer : rest) sockets.TakeReceived(peer);

  clock.Advance(31.5);  // the early one's interval has passed, nobody else's
  Pass();
  EXPECT_EQ(sockets.TakeReceived(early).rfind("PING :", 0), 0u);
  for (int peer : rest) ASSERT_EQ(sockets.TakeReceived(peer), "") << "peer " << peer;

  clock.Advance(21);  // past the time-out of the early one's PING
  Pass(2);
  EXPECT_TRUE(sockets.ClosedByServer(early));
  EXPECT_NE(sockets.Received(early).find("(Ping timeout: 20 seconds)"), std::string::npos);
  for (int peer : rest) {
    ASSERT_FALSE(sockets.ClosedByServer(peer)) << "peer " << peer;
    // Each of the others saw only what it shares with the early one: nothing.
    ASSERT_EQ(sockets.TakeReceived(peer), "") << "peer " << peer;
  }
  EXPECT_EQ(server.onlineCount, 249);
}

// Slots 128 and above are negative as a signed char: joining, NAMES, channel messages,
// PART and QUIT must reach and name them exactly as low slots.
TEST_P(SlotsTest, MemberListsHoldSlotNumbersAboveOneHundredTwentySeven) {
  Widen(kSlotCeiling, 30);
  std::vector<int> peers = RegisterMany(kSlotCeiling, "u");
  const int low = peers[0];      // slot 1
  const int mid = peers[127];    // slot 128
  const int high = peers[199];   // slot 200
  const int top = peers.back();  // slot 255
  ASSERT_EQ(SlotOf(mid), 128);
  ASSERT_EQ(SlotOf(top), kSlotCeiling);
  for (int peer : {low, mid, high, top}) Say(peer, "JOIN #hall\r\n");
  for (int peer : {low, mid, high, top}) sockets.TakeReceived(peer);

  const std::string names = Say(low, "NAMES #hall\r\n");
  EXPECT_NE(names.find(" :@u1 u128 u200 u255 \r\n"), std::string::npos) << names;

  sockets.Feed(high, "PRIVMSG #hall :over the edge\r\n");
  Pass();
  const std::string line = PrefixOf(high) + " PRIVMSG #hall :over the edge\r\n";
  for (int peer : {low, mid, top}) EXPECT_EQ(sockets.TakeReceived(peer), line);
  EXPECT_EQ(sockets.TakeReceived(high), "");

  const std::string part = PrefixOf(mid) + " PART #hall\r\n";
  const std::string quit = PrefixOf(top) + " QUIT :bye\r\n";
  Say(mid, "PART #hall\r\n");
  sockets.Feed(top, "QUIT bye\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(low), part + quit);
  EXPECT_EQ(sockets.TakeReceived(high), part + quit);
  EXPECT_EQ(sockets.TakeReceived(mid), "") << "it left before the QUIT";
  const std::string after = Say(low, "NAMES #hall\r\n");
  EXPECT_NE(after.find(" :@u1 u200 \r\n"), std::string::npos) << after;
}

// Channel numbers above 127 in a client's channel list: the 200th channel is joined,
// spoken in and left like the first.
TEST_P(SlotsTest, ChannelListsHoldChannelNumbersAboveOneHundredTwentySeven) {
  Widen(30, 200);
  server.settings.flood = 1000;
  const int maker = Register("maker");
  for (int c = 1; c <= 200; ++c) Say(maker, "JOIN #c" + std::to_string(c) + "\r\n");
  ASSERT_EQ(server.channels[200].name, "#c200");
  const int guest = Register("guest");
  Say(guest, "JOIN #c200\r\n");
  sockets.TakeReceived(maker);
  Say(guest, "PRIVMSG #c200 :hello\r\n");
  EXPECT_EQ(sockets.TakeReceived(maker), PrefixOf(guest) + " PRIVMSG #c200 :hello\r\n");
  // The maker's QUIT reaches the guest once, through channel 200.
  const std::string quit = PrefixOf(maker) + " QUIT :done\r\n";
  sockets.Feed(maker, "QUIT done\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(guest), quit);
  EXPECT_EQ(server.channels[1].name, "") << "its channels alone went with it";
  EXPECT_EQ(server.channels[200].name, "#c200");
}

INSTANTIATE_TEST_SUITE_P(Passes, SlotsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Sparse" : "Full";
                         });

// 250 clients, all of them registered and idle but two: a message between those two
// costs their two slots' calls, and an idle pass none.
TEST_F(SparsePassTest, IdleSlotsCostThePassNoServiceCall) {
  Widen(250, 30);
  std::vector<int> peers = RegisterMany(250, "u");
  const int alice = peers[9];
  const int bob = peers[199];
  const int aliceHandle = sockets.HandleOf(alice);
  const int bobHandle = sockets.HandleOf(bob);
  Settle();
  for (int peer : peers) sockets.TakeReceived(peer);

  sockets.calls.clear();
  Pass();
  EXPECT_EQ(sockets.calls, std::vector<std::string>{}) << "an idle pass asks nothing";
  EXPECT_EQ(server.onlineCount, 250);
  EXPECT_EQ(server.scanLimit, 250);

  const std::string line = PrefixOf(alice) + " PRIVMSG u200 :hi\r\n";
  sockets.Feed(alice, "PRIVMSG u200 :hi\r\n");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(bob), line);
  const std::string a = std::to_string(aliceHandle);
  const std::string b = std::to_string(bobHandle);
  EXPECT_EQ(sockets.calls,
            (std::vector<std::string>{"poll " + a, "receive " + a,
                                      "send " + b + " " + std::to_string(line.size())}));
  // The next pass serves alice once more (its flood count starts again), then she sleeps.
  sockets.calls.clear();
  Pass(2);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"poll " + a, "receive " + a}));
  EXPECT_EQ(server.clients[SlotOf(alice)].floodCount, 0);
  for (int peer : peers) ASSERT_EQ(sockets.TakeReceived(peer), "") << "peer " << peer;
}

// Sleepers that something else ends: a peer that closes, one that resets and one the
// console kills are each dropped in the next pass, their channel told as always.
TEST_F(SparsePassTest, ASleeperEndedFromOutsideIsLookedAtInTheNextPass) {
  Widen(200, 30);
  std::vector<int> peers = RegisterMany(200, "u");
  const int watcher = peers[0];
  const int closer = peers[149];
  const int resetter = peers[169];
  const int killed = peers[189];
  for (int peer : {watcher, closer, resetter, killed}) Say(peer, "JOIN #hall\r\n");
  Settle();
  for (int peer : peers) sockets.TakeReceived(peer);
  const std::string version = server.settings.version;

  const std::string closed =
      PrefixOf(closer) + " QUIT :Connection reset by peer. [" + version + "]\r\n";
  sockets.PeerClose(closer);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(watcher), closed);

  const std::string reset =
      PrefixOf(resetter) + " QUIT :Connection reset by peer. [" + version + "]\r\n";
  sockets.PeerReset(resetter);
  Pass();
  EXPECT_EQ(sockets.TakeReceived(watcher), reset);

  const std::string kill = PrefixOf(killed) + " QUIT :Local kill from the admin console - gone\r\n";
  console.answers.push_back("gone");
  console.Type("kill 190\r");
  Pass();
  EXPECT_EQ(sockets.TakeReceived(watcher), kill);
  EXPECT_TRUE(sockets.ClosedByServer(killed));
  Pass(3);
  EXPECT_EQ(server.onlineCount, 197);
  for (int n : {150, 170, 190}) EXPECT_NE(server.clients[n].linkState, LinkState::kConnected);

  // The freed slots listen again; a newcomer takes the lowest of them.
  int late = sockets.Connect();
  Pass(3);
  EXPECT_EQ(SlotOf(late), 150);
}

// Flood counting is the same whether a client sleeps between its lines or not: lines in
// consecutive passes count up, a pass without one starts the count again.
TEST_F(SparsePassTest, FloodCountingSpansOnlyConsecutivePasses) {
  Widen(100, 30);
  server.settings.flood = 3;
  std::vector<int> peers = RegisterMany(100, "u");
  const int talker = peers[99];  // slot 100
  Settle();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) Say(talker, "PING :x\r\n");
    Pass();  // no line: the count starts again and the client sleeps
  }
  EXPECT_FALSE(sockets.ClosedByServer(talker));
  for (int i = 0; i < 4; ++i) Say(talker, "PING :x\r\n");
  EXPECT_TRUE(sockets.ClosedByServer(talker)) << "the fourth line in a row is one too many";
}

}  // namespace
}  // namespace kelpvane::testing
