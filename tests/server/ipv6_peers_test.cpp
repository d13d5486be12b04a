// IPv6 peers on the fakes: they register and talk with IPv4 ones, are cloaked, show as
// hosts that never begin with a colon, count against the per-address limits by their
// /64, and fall under IPv6 CIDR bans and exemptions.

#include <optional>
#include <string>
#include <vector>

#include "base/address_block.h"
#include "base/ip_address.h"
#include "clients/cloak.h"
#include "commands/address_bans.h"
#include "server/console_fixture.h"
#include "state/server.h"

namespace kelpvane::testing {
namespace {

// Tests compare this and kBanned with everything a refused newcomer received, so an AUTH notice
// sent before the refusal would fail them too.
const std::string kTooMany = "ERROR :Closing Link: [] (Too many connections from your address)\r\n";
const std::string kBanned = "ERROR :Closing Link: [] (Banned)\r\n";

// Turns test text into an address. The check is EXPECT because ASSERT cannot be used in a function
// that returns a value; text that fails to parse marks the test as failed and goes on with a
// default IpAddress.
IpAddress Address(const char* text) {
  std::optional<IpAddress> address = ParseIpAddress(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(IpAddress{});
}

class Ipv6PeersTest : public ConsoleTest {
 protected:
  Ipv6PeersTest() {
    // Every slot scanned, so that many newcomers can arrive in one pass.
    int first = Accept({10, 9, 9, 9});
    // The peer serves only to set the scan range going. It leaves before any test body runs, and
    // no test here uses its address.
    sockets.PeerClose(first);
    Pass(kDefaultConnections + 1);
  }

  // A peer from `address` once it was admitted (its AUTH notices came, and are taken)
  // or refused (what it received is left for the test).
  int From(const char* address) {
    int peer = sockets.Connect(Address(address));
    // Received only looks at the bytes, so the loop can test them on each turn without losing
    // them. It stops at the first bytes or at a close, and gives up after four passes, so a silent
    // server cannot hang the test.
    for (int pass = 0; pass < 4 && sockets.Received(peer).empty() && !sockets.ClosedByServer(peer);
         ++pass) {
      Pass();
    }
    // Only an exact match with the notices is taken. A refusal such as kTooMany differs from
    // kAuth, so it stays readable through sockets.Received.
    if (sockets.Received(peer) == kAuth) sockets.TakeReceived(peer);
    return peer;
  }

  // A peer from `address` registered as `nick`, its received bytes taken.
  int UserFrom(const std::string& nick, const char* address) {
    int peer = From(address);
    // NICK alone completes the registration here, and the nick also serves as the user name: bob
    // later speaks as bob!bob.
    Setup(peer, "NICK " + nick);
    return peer;
  }
};

TEST_F(Ipv6PeersTest, AnIPv6PeerRegistersCloakedAndTalksWithAnIPv4One) {
  int alice = User("alice");
  // Typed with capitals and a written-out zero group next to the "::", so the expected 2001:db8::7
  // can only come from formatting the parsed address, not from keeping the typed text.
  int bob = UserFrom("bob", "2001:DB8:0::7");
  const ClientRecord& record = Client(bob);
  EXPECT_EQ(record.peerAddress, "2001:db8::7") << "RFC 5952 text";
  // The cloak is made from the formatted text, so every spelling of one address must lead to the
  // same host.
  EXPECT_EQ(record.hostName, MakeCloakedHost(server.cloakKey, "2001:db8::7"));
  EXPECT_EQ(record.hostName.size(), 2 * kIPv6CloakPairs);
  EXPECT_EQ(record.hostName.find("2001"), std::string::npos);

  Do(alice, "PRIVMSG bob :hello");
  EXPECT_EQ(Got(bob), ":" + Prefix("alice") + " PRIVMSG bob :hello\r\n");
  Do(bob, "PRIVMSG alice :hi");
  EXPECT_EQ(Got(alice), ":bob!bob@" + record.hostName + " PRIVMSG alice :hi\r\n");
}

TEST_F(Ipv6PeersTest, AnAddressThatBeginsWithAColonShowsWithAZeroInFront) {
  int alice = User("alice");
  int bob = UserFrom("bob", "::1");
  // The stored address keeps its plain form. Only the shown host gains the zero, so code that
  // parses or compares peerAddress sees "::1".
  EXPECT_EQ(Client(bob).peerAddress, "::1");
  Do(bob, "JOIN #room");
  Setup(alice, "JOIN #room");
  // Without x the host is the address itself, which is the case where a leading colon could reach
  // a protocol line.
  Do(bob, "MODE bob -x");
  EXPECT_EQ(Client(bob).hostName, "0::1");
  Do(bob, "PRIVMSG #room :plain");
  EXPECT_EQ(Got(alice), ":bob!bob@0::1 PRIVMSG #room :plain\r\n");

  Client(alice).userModes = "xo";
  std::string whois = Do(alice, "WHOIS bob");
  EXPECT_NE(whois.find(" 338 alice bob 0::1 :actually using host\r\n"), std::string::npos) << whois;
  // A word that began with a colon would end the reply's parameters there.
  EXPECT_EQ(whois.find(" ::1"), std::string::npos) << whois;

  // The cloak is computed again from peerAddress "::1", not from the shown "0::1", which would
  // give a host that differs from the one at registration.
  Do(bob, "MODE bob +x");
  EXPECT_EQ(Client(bob).hostName, MakeCloakedHost(server.cloakKey, "::1"));
}

TEST_F(Ipv6PeersTest, ShowStatusGivesAnIPv6TrueIpALineOfItsOwnWithinTheScreen) {
  int alice = User("alice");
  // Eight groups with no run of zeros to shorten make 38 characters. After the 14 characters of
  // indent and label, the line of its own takes 52 of the 80 columns.
  int bob = UserFrom("bob", "2001:db8:1234:5678:9abc:def0:1234:5678");
  const Lines ofAlice = {"  " + std::to_string(SlotOf(alice)) +
                         ": Online (alice!alice@alice.host - True IP: 127.0.0.1)"};
  const Lines ofBob = {
      "  " + std::to_string(SlotOf(bob)) + ": Online (bob!bob@" + Client(bob).hostName + ")",
      "     True IP: 2001:db8:1234:5678:9abc:def0:1234:5678"};
  Lines expected = {"Connections with a client: 2 of 30 max."};
  // Slots are listed in ascending order, and the test does not assume who got the lower one. If
  // bob did, his two lines come before alice's single line.
  const bool bobFirst = SlotOf(bob) < SlotOf(alice);
  for (const Lines* part : {bobFirst ? &ofBob : &ofAlice, bobFirst ? &ofAlice : &ofBob})
    expected.insert(expected.end(), part->begin(), part->end());
  expected.push_back("");
  Lines lines = Command("show status used");
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(Ipv6PeersTest, TheStandardDialectNamesAnUnregisteredIPv6PeerInItsClosingLine) {
  server.settings.dialect = Dialect::kStandard;
  int stranger = From("::1");
  // A /128 holds just this one address. The peer has sent no NICK, yet the closing line still
  // names it, with the zero in front.
  Command("ban ::1/128");
  EXPECT_EQ(Got(stranger), "ERROR :Closing Link: [0::1] (Banned from the admin console)\r\n");
}

TEST_F(Ipv6PeersTest, TheLimitsCountAnIPv6PeerByItsSlash64) {
  server.settings.maxperaddress = 2;
  // Both addresses begin with the groups 2001:db8:0:0 and differ only in the lower 64 bits, so
  // together they use up the limit of 2. The third peer has the same four groups and is refused.
  std::vector<int> site = {From("2001:db8::1"), From("2001:db8::2:1")};
  int third = From("2001:db8::ffff:ffff:ffff:ffff");
  EXPECT_EQ(sockets.Received(third), kTooMany);
  EXPECT_TRUE(sockets.ClosedByServer(third));
  for (int peer : site) EXPECT_NE(SlotOf(peer), 0);
  // The next /64 and an IPv4 peer count apart.
  int neighbour = From("2001:db8:0:1::1");
  int home = From("127.0.0.1");
  EXPECT_NE(SlotOf(neighbour), 0);
  EXPECT_NE(SlotOf(home), 0);

  // An exempt block lifts the limit for its addresses alone.
  server.settings.exemptBlocks = {*ParseAddressBlock("2001:db8::/48")};
  // The site already holds two connections, so only the exemption can let this one in: 2001:db8::3
  // lies in 2001:db8::/48.
  int exempt = From("2001:db8::3");
  EXPECT_NE(SlotOf(exempt), 0);
  // Replaces the exemption by a block that does not cover the site. The next peer is refused
  // again, which shows that the exemption is looked up for each newcomer.
  server.settings.exemptBlocks = {*ParseAddressBlock("2001:db9::/48")};
  int stillLimited = From("2001:db8::4");
  EXPECT_EQ(sockets.Received(stillLimited), kTooMany);
}

TEST_F(Ipv6PeersTest, ConsoleBansTakeIPv6BlocksAndALoneAddressMeansItsSlash64) {
  struct Case {
    const char* typed;
    std::string answer;
  };
  const Case cases[] = {
      {"ban 2001:db8::7", "Banned 2001:db8::/64 until unbanned."},
      {"ban 2001:DB8:1::/48 30", "Banned 2001:db8:1::/48 for 30 minutes."},
      {"ban 2001:db8::7/128", "Banned 2001:db8::7/128 until unbanned."},
      {"ban ::ffff:10.0.0.7", "Banned 10.0.0.7 until unbanned."},
      {"ban 2001:db8::/129",
       "You did not supply a valid IPv4 or IPv6 address or CIDR block to ban."},
      {"ban 2001:db8:::1", "You did not supply a valid IPv4 or IPv6 address or CIDR block to ban."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Lines lines = Command(c.typed);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.answer);
  }
  // Each line holds a block and its end, with 0 for a ban that lasts until unbanned. The timed one
  // ends 30 minutes, or 1800 seconds, after the fixture's clock: 1797868407 + 1800 = 1797870207.
  EXPECT_EQ(files.contents["conf/bans.txt"],
            "2001:db8::/64 0\n2001:db8:1::/48 1797870207\n2001:db8::7/128 0\n10.0.0.7 0\n");
  EXPECT_NE(FindActiveBan(server, Address("2001:db8::ffff")), nullptr);
  // Its first three groups are 2001:db8:1, so the /48 holds it although the /64 does not. The next
  // address has 2 as its third group and lies outside both.
  EXPECT_NE(FindActiveBan(server, Address("2001:db8:1:2::3")), nullptr);
  EXPECT_EQ(FindActiveBan(server, Address("2001:db8:2::1")), nullptr);
  // Unban removes the block that was named and leaves narrower ones inside it. Afterwards ::7 is
  // still held by its /128, while ::8, which only the /64 covered, is free.
  EXPECT_EQ(Command("unban 2001:db8::/64").front(), "Unbanned 2001:db8::/64.");
  EXPECT_NE(FindActiveBan(server, Address("2001:db8::7")), nullptr) << "the /128 still holds";
  EXPECT_EQ(FindActiveBan(server, Address("2001:db8::8")), nullptr);
}

TEST_F(Ipv6PeersTest, ACidrBanDisconnectsItsIPv6ClientsAndRefusesNewcomersFromIt) {
  int alice = User("alice");
  // A /32 compares only the first two groups: 2001:db8 matches whatever follows, while carol's
  // 2001:db9 is the block next to it.
  int inside = UserFrom("bob", "2001:db8:5::1");
  int outside = UserFrom("carol", "2001:db9::1");
  Command("ban 2001:db8::/32");
  EXPECT_TRUE(sockets.ClosedByServer(inside));
  EXPECT_FALSE(sockets.ClosedByServer(outside));
  EXPECT_FALSE(sockets.ClosedByServer(alice));
  Pass();
  int newcomer = From("2001:db8:ffff::9");
  EXPECT_EQ(sockets.Received(newcomer), kBanned);
  EXPECT_TRUE(sockets.ClosedByServer(newcomer));
  int v4 = From("10.0.0.1");
  EXPECT_NE(SlotOf(v4), 0) << "an IPv6 block holds no IPv4 address";
}

// A failed OPER makes its whole /64 wait, or one site could guess from many addresses.
TEST_F(Ipv6PeersTest, AFailedOperMakesItsWholeSlash64WaitAndNoOtherNetwork) {
  files.contents["conf/opers.ini"] = "root,pw,o\n";
  int first = UserFrom("first", "2001:db8:0:1::a");
  EXPECT_EQ(Do(first, "OPER root wrong"), ":irc.test 464 :Password incorrect\r\n");
  // Forgets the check made for the first, wrong password, so that the list shows whether the
  // second attempt reached a check at all.
  secrets.checked.clear();
  int sameSite = UserFrom("same", "2001:db8:0:1:ffff::b");
  // The password is right this time, yet the answer is the same 464 as for a wrong one. Only the
  // empty list of checks tells the wait apart from a real failure.
  EXPECT_EQ(Do(sameSite, "OPER root pw"), ":irc.test 464 :Password incorrect\r\n");
  EXPECT_TRUE(secrets.checked.empty()) << "answered without a check";
  // The fourth group is 2 instead of 1, so this peer is in another /64 and its password is checked
  // at once.
  int otherSite = UserFrom("other", "2001:db8:0:2::a");
  clock.Advance(0.1);
  Do(otherSite, "OPER root pw");
  EXPECT_EQ(secrets.checked, (std::vector<std::string>{"pw"}));
  EXPECT_EQ(Client(otherSite).userModes, "xo");
}

}  // namespace
}  // namespace kelpvane::testing
