// Admission by peer address: the console's bans and the per-address limits refuse a
// newcomer before its AUTH notices, and connections that stay unregistered past their
// first seconds hold at most maxunregperaddress slots of one address.

#include "commands/admission.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/address_block.h"
#include "base/settings.h"
#include "net/socket_ops.h"
#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

using Address = std::array<std::uint8_t, 4>;

constexpr Address kHome = {127, 0, 0, 1};
constexpr Address kOther = {127, 0, 0, 2};

const std::string kTooMany = "ERROR :Closing Link: [] (Too many connections from your address)\r\n";
const std::string kBanned = "ERROR :Closing Link: [] (Banned)\r\n";

AddressBlock Block(const char* text) {
  std::optional<AddressBlock> block = ParseAddressBlock(text);
  EXPECT_TRUE(block.has_value()) << text;
  return block.value_or(AddressBlock{});
}

class AdmissionTest : public ServerTest {
 protected:
  AdmissionTest() {
    // Every slot scanned, so that many newcomers can arrive in one pass, as on a server
    // that has served before.
    int first = Accept({10, 9, 9, 9});
    sockets.PeerClose(first);
    Pass(kDefaultConnections + 1);
  }

  // `count` peers from `address` that connect at once, once each has been admitted
  // (its AUTH notices came) or refused, all in the same second: most are served in one
  // pass, those that a listener took while the pass refilled the free slots in the
  // next, and one over a limit is judged once more a pass later.
  std::vector<int> ArriveTogether(int count, Address address) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) peers.push_back(sockets.Connect(address));
    for (int pass = 0; pass < 3 && Waiting(peers); ++pass) Pass();
    EXPECT_FALSE(Waiting(peers));
    return peers;
  }

  bool Waiting(const std::vector<int>& peers) const {
    for (int peer : peers) {
      if (sockets.Received(peer).empty() && !sockets.ClosedByServer(peer)) return true;
    }
    return false;
  }

  int Arrive(Address address) { return ArriveTogether(1, address).front(); }

  // The peers that are still connected.
  int Connected(const std::vector<int>& peers) const {
    int count = 0;
    for (int peer : peers) count += SlotOf(peer) != 0;
    return count;
  }

  // Moves the clock on by whole seconds, one pass each.
  void Seconds(int count) {
    for (int i = 0; i < count; ++i) {
      clock.Advance(1);
      Pass();
    }
  }
};

TEST_F(AdmissionTest, TheNewcomerOverMaxPerAddressHearsTheClosingLineAloneAndNobodyElseNotices) {
  server.settings.maxperaddress = 10;
  std::vector<int> ten = ArriveTogether(10, kHome);
  for (int peer : ten) EXPECT_EQ(sockets.TakeReceived(peer), kAuth);
  const std::size_t consoleLines = console.lines.size();

  int eleventh = Arrive(kHome);
  int refusedSlot = 0;
  for (int n = 1; n <= kDefaultConnections; ++n) {
    if (server.clients[n].linkClosed) refusedSlot = n;
  }
  ASSERT_NE(refusedSlot, 0);
  EXPECT_EQ(sockets.Received(eleventh), kTooMany);
  EXPECT_TRUE(sockets.ClosedByServer(eleventh));
  for (int peer : ten) EXPECT_EQ(sockets.TakeReceived(peer), "");
  EXPECT_EQ(console.lines.size(), consoleLines);
  EXPECT_EQ(Connected(ten), 10);

  // Its slot is free again after the next pass, another address is served, and the ten
  // still talk.
  Pass();
  EXPECT_EQ(server.clients[refusedSlot].linkState, LinkState::kNoSocket);
  EXPECT_EQ(sockets.Received(eleventh), kTooMany);
  int other = Arrive(kOther);
  EXPECT_EQ(sockets.TakeReceived(other), kAuth);
  EXPECT_NE(Say(ten[0], "NICK alice\r\n").find(" 001 alice "), std::string::npos);
  EXPECT_EQ(server.onlineCount, 11);
}

TEST_F(AdmissionTest, ElevenArrivingInOnePassLeaveTenAdmitted) {
  server.settings.maxperaddress = 10;
  std::vector<int> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(sockets.Connect(kHome));
  Pass();
  // All served in the pass: ten admitted, and the one over the limit waits, unanswered,
  // for its second look.
  int over = 0;
  for (int peer : eleven) {
    ASSERT_NE(SlotOf(peer), 0);
    std::string got = sockets.TakeReceived(peer);
    if (got.empty()) {
      EXPECT_EQ(over, 0) << "a second one waits";
      over = peer;
    } else {
      EXPECT_EQ(got, kAuth);
    }
  }
  ASSERT_NE(over, 0);
  EXPECT_TRUE(server.clients[SlotOf(over)].limitLookDeferred);
  Pass();
  EXPECT_EQ(sockets.Received(over), kTooMany);
  EXPECT_TRUE(sockets.ClosedByServer(over));
  for (int peer : eleven) {
    if (peer != over) {
      EXPECT_EQ(sockets.TakeReceived(peer), "");
    }
  }
  EXPECT_EQ(Connected(eleven), 10);
}

struct LeavingCase {
  const char* name;
  void (*leave)(FakeSocketService& sockets, int peer);
  bool servedAfterTheNewcomer;  // the one that leaves is in a higher slot
  bool newcomerAdmitted;
};

void PrintTo(const LeavingCase& c, std::ostream* out) {
  *out << c.name;
}

class LeavingTest : public AdmissionTest, public ::testing::WithParamInterface<LeavingCase> {};

// One of the address's two connections ends in the pass where a newcomer from it comes,
// in a slot served before or after the newcomer's: the newcomer is judged by the
// connections that are still there.
TEST_P(LeavingTest, ANewcomerIsCountedAgainstTheConnectionsLeftInItsPass) {
  const LeavingCase c = GetParam();
  server.settings.maxperaddress = 2;
  // Slots: the first home client below a free listening slot, the second above it.
  int spare = Arrive(kOther);
  int first = Arrive(kHome);
  int second = Arrive(kHome);
  Say(first, "NICK first\r\n");
  Say(second, "NICK second\r\n");
  sockets.PeerClose(spare);
  Pass(2);
  Arrive({127, 0, 0, 9});  // its accept gives the freed slot a listener again
  int listening = 0;
  for (int n = kDefaultConnections; n >= 1; --n) {
    if (server.clients[n].linkState == LinkState::kListening) listening = n;
  }
  ASSERT_LT(SlotOf(first), listening);
  ASSERT_GT(SlotOf(second), listening);
  const int leaving = c.servedAfterTheNewcomer ? second : first;
  const int staying = c.servedAfterTheNewcomer ? first : second;
  sockets.TakeReceived(staying);

  c.leave(sockets, leaving);
  int newcomer = sockets.Connect(kHome);
  Pass(2);
  EXPECT_EQ(sockets.Received(newcomer), c.newcomerAdmitted ? kAuth : kTooMany);
  EXPECT_EQ(SlotOf(newcomer), c.newcomerAdmitted ? listening : 0);
  EXPECT_NE(SlotOf(staying), 0);
  EXPECT_EQ(sockets.TakeReceived(staying), "");
}

std::string LeavingName(const ::testing::TestParamInfo<LeavingCase>& param) {
  return param.param.name;
}

void Stay(FakeSocketService&, int) {}
void Close(FakeSocketService& s, int peer) {
  s.PeerClose(peer);
}
// As the real service sees a close: only the slot's own receive in this pass finds it.
void CloseSeenByReceive(FakeSocketService& s, int peer) {
  s.PeerCloseSeenByReceive(peer);
}
void Reset(FakeSocketService& s, int peer) {
  s.PeerReset(peer);
}
void Quit(FakeSocketService& s, int peer) {
  s.Feed(peer, "QUIT\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeavingTest,
    ::testing::Values(LeavingCase{"StaysBefore", Stay, false, false},
                      LeavingCase{"StaysAfter", Stay, true, false},
                      LeavingCase{"CloseBefore", Close, false, true},
                      LeavingCase{"CloseAfter", Close, true, true},
                      LeavingCase{"CloseReadBefore", CloseSeenByReceive, false, true},
                      LeavingCase{"CloseReadAfter", CloseSeenByReceive, true, true},
                      LeavingCase{"ResetBefore", Reset, false, true},
                      LeavingCase{"ResetAfter", Reset, true, true},
                      LeavingCase{"QuitBefore", Quit, false, true},
                      LeavingCase{"QuitAfter", Quit, true, true}),
    LeavingName);

TEST_F(AdmissionTest, ExemptAddressesAndBlocksAreNeverLimitedNorBanned) {
  server.settings.exempt = "127.0.0.1, 10.1.0.0/16";
  std::string bad;
  server.settings.exemptBlocks = ParseBlockList(server.settings.exempt, bad).value();
  server.settings.maxperaddress = 2;
  server.settings.maxunregperaddress = 1;
  server.addressBans.push_back({Block("127.0.0.0/8"), 0});
  server.addressBans.push_back({Block("10.0.0.0/8"), 0});

  std::vector<int> exact = ArriveTogether(5, kHome);
  std::vector<int> inBlock = ArriveTogether(5, {10, 1, 2, 3});
  Seconds(kRegistrationGraceSeconds + 1);
  EXPECT_EQ(Connected(exact), 5);
  EXPECT_EQ(Connected(inBlock), 5);
  for (int peer : exact) EXPECT_EQ(sockets.TakeReceived(peer), kAuth);
  for (int peer : inBlock) EXPECT_EQ(sockets.TakeReceived(peer), kAuth);

  // Beside them, the bans and the limits hold.
  EXPECT_EQ(sockets.Received(Arrive({127, 0, 0, 3})), kBanned);
  EXPECT_EQ(sockets.Received(Arrive({10, 2, 0, 1})), kBanned);
  std::vector<int> outside = ArriveTogether(3, {192, 168, 0, 1});
  EXPECT_EQ(Connected(outside), 2);
  EXPECT_EQ(sockets.Received(outside[2]), kTooMany);
}

struct BanCase {
  const char* name;
  bool permanent;
  std::int64_t expiresIn;  // seconds from the newcomer's pass, unless permanent
  bool refused;
};

void PrintTo(const BanCase& c, std::ostream* out) {
  *out << c.name;
}

class BanTest : public AdmissionTest, public ::testing::WithParamInterface<BanCase> {};

TEST_P(BanTest, ABanInForceRefusesTheNewcomerAndNoOtherAddress) {
  const BanCase c = GetParam();
  const std::int64_t now = server.now;
  server.addressBans.push_back({Block("127.0.0.3"), c.permanent ? 0 : now + c.expiresIn});
  int banned = Arrive({127, 0, 0, 3});
  ASSERT_EQ(server.now, now);
  EXPECT_EQ(sockets.Received(banned), c.refused ? kBanned : kAuth);
  EXPECT_EQ(SlotOf(banned) == 0, c.refused);
  int neighbour = Arrive({127, 0, 0, 4});
  EXPECT_EQ(sockets.Received(neighbour), kAuth);
}

std::string BanName(const ::testing::TestParamInfo<BanCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Expiry, BanTest,
                         ::testing::Values(BanCase{"Permanent", true, 0, true},
                                           BanCase{"ExpiresLater", false, 1, true},
                                           BanCase{"ExpiresNow", false, 0, false},
                                           BanCase{"Expired", false, -1, false}),
                         BanName);

TEST_F(AdmissionTest, ANewcomerWhoseAddressIsNotYetKnownIsAdmitted) {
  server.settings.maxperaddress = 1;
  int first = Arrive(kHome);
  int hidden = sockets.Connect(kHome);
  sockets.HideAddress(hidden, 1);
  Pass();
  EXPECT_EQ(sockets.Received(hidden), kAuth);
  EXPECT_NE(SlotOf(hidden), 0);
  EXPECT_NE(SlotOf(first), 0);
  // Its address, once told, counts for the next newcomer.
  Pass();
  EXPECT_EQ(server.clients[SlotOf(hidden)].peerAddress, "127.0.0.1");
  EXPECT_EQ(sockets.Received(Arrive(kHome)), kTooMany);
}

TEST_F(AdmissionTest, WithoutTheLimitKeysThirtyFromOneAddressAreAllServed) {
  ParseSettings("hostname irc.test\r\nport 6667\r\npinginterval 90\r\npingtimeout 120\r\n",
                server.settings);
  ASSERT_EQ(server.settings.maxperaddress, 0);
  ASSERT_EQ(server.settings.maxunregperaddress, 0);
  std::vector<int> thirty = ArriveTogether(kDefaultConnections, kHome);
  Seconds(5);
  EXPECT_EQ(Connected(thirty), kDefaultConnections);
  for (int peer : thirty) EXPECT_EQ(sockets.TakeReceived(peer), kAuth);
}

TEST_F(AdmissionTest, SilentOnesFromOneAddressKeepAtMostTheUnregisteredLimit) {
  server.settings.maxunregperaddress = 5;
  std::vector<int> silent = ArriveTogether(kDefaultConnections, kHome);
  for (int peer : silent) EXPECT_EQ(sockets.TakeReceived(peer), kAuth);

  // Within the grace nobody counts yet; past it, five count, and the others, over the
  // limit, go after one more look a pass later.
  Seconds(kRegistrationGraceSeconds - 1);
  EXPECT_EQ(Connected(silent), kDefaultConnections);
  Seconds(1);
  int counted = 0;
  for (int peer : silent) {
    const ClientRecord& client = server.clients[SlotOf(peer)];
    ASSERT_NE(SlotOf(peer), 0);
    EXPECT_NE(client.countedUnregistered, client.limitLookDeferred);
    counted += client.countedUnregistered;
  }
  EXPECT_EQ(counted, 5);
  EXPECT_TRUE(server.passWasBusy) << "the second look must not wait";
  Pass();
  EXPECT_EQ(Connected(silent), 5);
  std::vector<int> kept;
  for (int peer : silent) {
    std::string got = sockets.TakeReceived(peer);
    if (SlotOf(peer) != 0) {
      EXPECT_EQ(got, "");
      EXPECT_TRUE(server.clients[SlotOf(peer)].countedUnregistered);
      kept.push_back(peer);
    } else {
      EXPECT_EQ(got, kTooMany);
    }
  }
  Seconds(3);
  EXPECT_EQ(Connected(silent), 5);

  // Five lingering: the next newcomer from the address is refused, one from elsewhere
  // is served.
  EXPECT_EQ(sockets.Received(Arrive(kHome)), kTooMany);
  EXPECT_EQ(sockets.Received(Arrive(kOther)), kAuth);

  // One of the five registers and no longer counts: a newcomer takes its place among
  // the lingering ones once its own grace is over.
  Say(kept[0], "NICK alice\r\n");
  ASSERT_EQ(server.clients[SlotOf(kept[0])].regState, RegState::kRegistered);
  EXPECT_FALSE(server.clients[SlotOf(kept[0])].countedUnregistered);
  int newcomer = Arrive(kHome);
  EXPECT_EQ(sockets.TakeReceived(newcomer), kAuth);
  Seconds(kRegistrationGraceSeconds);
  EXPECT_NE(SlotOf(newcomer), 0);
  EXPECT_TRUE(server.clients[SlotOf(newcomer)].countedUnregistered);
  EXPECT_EQ(sockets.Received(Arrive(kHome)), kTooMany);
}

TEST_F(AdmissionTest, OneLingeringThatLeftInThePassDoesNotCloseTheNext) {
  server.settings.maxunregperaddress = 1;
  int first = Arrive(kHome);
  Seconds(1);
  int second = Arrive(kHome);
  Seconds(1);
  ASSERT_TRUE(server.clients[SlotOf(first)].countedUnregistered);
  ASSERT_LT(SlotOf(second), SlotOf(first)) << "served first, before the end is read";
  sockets.TakeReceived(second);

  // The second's grace is over in the pass that reads the first one's end.
  sockets.PeerCloseSeenByReceive(first);
  Seconds(1);
  Pass();
  EXPECT_TRUE(sockets.ClosedByServer(first));
  ASSERT_NE(SlotOf(second), 0);
  EXPECT_TRUE(server.clients[SlotOf(second)].countedUnregistered);
  EXPECT_EQ(sockets.TakeReceived(second), "");
}

TEST_F(AdmissionTest, TwentyFromOneAddressThatRegisterAtOnceAllStay) {
  server.settings.maxperaddress = 20;
  server.settings.maxunregperaddress = 5;
  std::vector<int> twenty;
  for (int i = 0; i < 20; ++i) {
    int peer = sockets.Connect(kHome);
    const std::string nick = "user" + std::to_string(i);
    sockets.Feed(peer, "NICK " + nick + "\r\nUSER " + nick + " 0 * :U\r\n");
    twenty.push_back(peer);
  }
  Pass();  // all twenty served: NICK
  for (int peer : twenty) ASSERT_NE(SlotOf(peer), 0);
  Pass();  // USER and the welcome
  Seconds(kRegistrationGraceSeconds + 3);
  EXPECT_EQ(Connected(twenty), 20);
  for (int peer : twenty) {
    const ClientRecord& client = server.clients[SlotOf(peer)];
    EXPECT_EQ(client.regState, RegState::kRegistered);
    EXPECT_FALSE(client.countedUnregistered);
    EXPECT_EQ(sockets.Received(peer).find("ERROR"), std::string::npos);
  }
  EXPECT_EQ(sockets.Received(Arrive(kHome)), kTooMany) << "the twenty-first";
}

}  // namespace
}  // namespace kelpvane::testing
