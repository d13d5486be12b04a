// The console's address bans: the texts of ban, unban and show bans, the clients a ban
// disconnects, bans running out, and conf/bans.txt as each change leaves it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/address_block.h"
#include "commands/address_bans.h"
#include "server/console_fixture.h"
#include "state/server.h"

namespace kelpvane::testing {
namespace {

// The fixture's clock, 12-21-2026 15:53:27 UTC, as the server's `now` counts it.
constexpr std::int64_t kNow = 1797868407;
// Also the key under which the fixture's file store keeps the contents and records the writes.
const std::string kBansPath = "conf/bans.txt";
const std::string kBadBanMask =
    "You did not supply a valid IPv4 or IPv6 address or CIDR block to ban.";
const std::string kBadUnbanMask =
    "You did not supply a valid IPv4 or IPv6 address or CIDR block to unban.";
const std::string kBadMinutes = "You did not supply a valid number of minutes (1 or more).";
const std::string kWriteFailed =
    "Could not write conf/bans.txt: the change holds until the server stops.";

// The line a banned client receives before its connection closes. The host comes from the client's
// record, so a client without one sees empty brackets.
std::string BannedClosing(const std::string& host) {
  return "ERROR :Closing Link: [" + host + "] (Banned from the admin console)\r\n";
}

// Expiry times are counted from server.now, so the constructor runs a pass before a test can make
// its first ban.
class ConsoleBanTest : public ConsoleTest {
 protected:
  ConsoleBanTest() { Pass(); }  // a pass sets the server's now

  // A user registered as `nick` from `address`, with the host "<nick>.host".
  int UserAt(const std::string& nick, std::array<std::uint8_t, 4> address) {
    // The order matters: the pass handles the NICK line, what registration sent is then taken away
    // so that tests read later output alone, and the host is set last to a value the closing texts
    // can predict.
    int peer = Accept(address);
    sockets.Feed(peer, "NICK " + nick + "\r\n");
    Pass();
    sockets.TakeReceived(peer);
    Client(peer).hostName = nick + ".host";
    return peer;
  }

  // The clock moves on and a pass follows it, as the main loop's would.
  void Wait(double seconds) {
    // Moving the clock is not enough by itself: expiry is judged by server.now, which the pass
    // brings up to date.
    clock.Advance(seconds);
    Pass();
  }

  // Tells a file that was never written from an empty one, which is what lifting the last ban
  // leaves behind.
  std::string BansFile() const {
    auto it = files.contents.find(kBansPath);
    return it == files.contents.end() ? "(no file)" : it->second;
  }

  // The parsed address is used without a check, so callers must pass a valid IPv4 address.
  bool Banned(const std::string& address) const {
    return FindActiveBan(server, *ParseIPv4(address)) != nullptr;
  }
};

TEST_F(ConsoleBanTest, BanAnswersWithTheMaskAsItReadsBackAndTheMinutesAsRounded) {
  struct Case {
    const char* typed;
    std::string text;
    bool stored;
  };
  // Minutes round to the nearest whole number, with halves going to the even one: 2.5 gives 2 and
  // 1.5 gives 2, while 0.5 gives 0 and is refused like 0.4. The accepted range after rounding is 1
  // to 1000000000. Words after the number are ignored, as in "45 for spamming", but a first word
  // that is no address is refused even when it would do as minutes, as in "ban 30".
  const std::vector<Case> cases = {
      {"ban 10.0.0.7", "Banned 10.0.0.7 until unbanned.", true},
      {"BAN 10.1.2.3/8 30", "Banned 10.0.0.0/8 for 30 minutes.", true},
      {"ban 192.168.0.1/32", "Banned 192.168.0.1 until unbanned.", true},
      {"ban 172.16.0.0/12 1", "Banned 172.16.0.0/12 for 1 minute.", true},
      {"ban 10.0.0.8 2.6", "Banned 10.0.0.8 for 3 minutes.", true},
      {"ban 10.0.0.8 2.5", "Banned 10.0.0.8 for 2 minutes.", true},
      {"ban 10.0.0.8 1.5", "Banned 10.0.0.8 for 2 minutes.", true},
      {"ban 10.0.0.8 45 for spamming", "Banned 10.0.0.8 for 45 minutes.", true},
      {"ban   10.0.0.9    5  ", "Banned 10.0.0.9 for 5 minutes.", true},
      {"ban 10.0.0.9 1000000000", "Banned 10.0.0.9 for 1000000000 minutes.", true},
      {"ban", kBadBanMask, false},
      {"ban 10.0.0", kBadBanMask, false},
      {"ban 10.0.0.256", kBadBanMask, false},
      {"ban 10.0.0.0/33", kBadBanMask, false},
      {"ban 10.0.0.7/", kBadBanMask, false},
      {"ban irc.example.net", kBadBanMask, false},
      {"ban *", kBadBanMask, false},
      {"ban 30", kBadBanMask, false},
      {"ban 10.0.0.7 0", kBadMinutes, false},
      {"ban 10.0.0.7 0.4", kBadMinutes, false},
      {"ban 10.0.0.7 0.5", kBadMinutes, false},
      {"ban 10.0.0.7 -5", kBadMinutes, false},
      {"ban 10.0.0.7 soon", kBadMinutes, false},
      {"ban 10.0.0.7 1000000001", kBadMinutes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The list and the record of writes are emptied for each case, so both sizes come out as 1 for
    // an accepted ban and 0 for a refused one.
    server.addressBans.clear();
    files.replaced.clear();
    EXPECT_EQ(Command(c.typed), (Lines{c.text, ""}));
    EXPECT_EQ(server.addressBans.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(files.replaced.size(), c.stored ? 1u : 0u) << "written only after a change";
  }
}

TEST_F(ConsoleBanTest, TheCommandsAreCarriedOutOnlyWhenTheirWordComesFirst) {
  // A leading blank or a longer word that merely starts with or contains the command makes the
  // line unknown, and neither the list nor the file is touched.
  for (const char* line : {" ban 10.0.0.7", "banned 10.0.0.7", "unbanned 10.0.0.7", "bans"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Command(line), (Lines{"Unrecognized command.", ""}));
  }
  EXPECT_TRUE(server.addressBans.empty());
  EXPECT_TRUE(files.replaced.empty());
}

TEST_F(ConsoleBanTest, TheFileHoldsTheBansInTheOrderTheyWereMade) {
  // A line of the file is the block and the second at which its ban ends, with 0 for a ban that
  // lasts until it is lifted.
  Command("ban 10.0.0.7");
  EXPECT_EQ(BansFile(), "10.0.0.7 0\n");
  // The expiry is now plus the minutes in seconds: 1797868407 + 30 * 60 = 1797870207.
  Command("ban 10.1.2.3/8 30");
  EXPECT_EQ(BansFile(), "10.0.0.7 0\n10.0.0.0/8 1797870207\n");
  Command("ban 192.168.1.0/24 90");
  // A block banned again takes the new expiry and keeps its place.
  EXPECT_EQ(Command("ban 10.0.0.7 5"), (Lines{"Banned 10.0.0.7 for 5 minutes.", ""}));
  EXPECT_EQ(BansFile(), "10.0.0.7 1797868707\n10.0.0.0/8 1797870207\n192.168.1.0/24 1797873807\n");
  EXPECT_EQ(Command("show bans"), (Lines{"Bans in force:", "  10.0.0.7 for 5 more minutes",
                                         "  10.0.0.0/8 for 30 more minutes",
                                         "  192.168.1.0/24 for 90 more minutes", ""}));
  EXPECT_EQ(Command("unban 10.9.9.9/8"), (Lines{"Unbanned 10.0.0.0/8.", ""}));
  EXPECT_EQ(BansFile(), "10.0.0.7 1797868707\n192.168.1.0/24 1797873807\n");
  Command("unban 10.0.0.7");
  Command("unban 192.168.1.0/24");
  EXPECT_EQ(BansFile(), "");
  // Four ban commands, the repeated one included, and three unbans make seven writes. Each
  // replaces the whole file, and the path is recorded as readable by its owner alone.
  EXPECT_EQ(files.replaced, Lines(7, kBansPath));
  EXPECT_EQ(files.ownerOnly.count(kBansPath), 1u);
  EXPECT_TRUE(files.created.empty());
}

// Blocks are compared for equality, not for overlap: neither a wider block around a ban nor a
// narrower one inside it finds that ban.
TEST_F(ConsoleBanTest, UnbanLiftsOnlyTheBanOnExactlyThatBlock) {
  Command("ban 10.0.0.7");
  Command("ban 192.168.0.0/16");
  files.replaced.clear();
  struct Case {
    const char* typed;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unban 10.0.0.0/8", "There is no ban on 10.0.0.0/8."},
      {"unban 192.168.1.0/24", "There is no ban on 192.168.1.0/24."},
      {"unban 192.168.1.1", "There is no ban on 192.168.1.1."},
      {"unban 10.0.0.7/32", "Unbanned 10.0.0.7."},
      {"UNBAN 10.0.0.7", "There is no ban on 10.0.0.7."},
      {"unban", kBadUnbanMask},
      {"unban 10.0.0.", kBadUnbanMask},
      {"unban 192.168.0.0/16 now", kBadUnbanMask},
      {"unban 192.168.5.5/16", "Unbanned 192.168.0.0/16."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(Command(c.typed), (Lines{c.text, ""}));
  }
  EXPECT_EQ(files.replaced.size(), 2u) << "written only when a ban was lifted";
  EXPECT_EQ(BansFile(), "");
  EXPECT_EQ(Command("show bans"), (Lines{"No bans are in force.", ""}));
}

// A ban is over as soon as the clock reaches its expiry, not a second later: the two-minute ban is
// still listed at 119 seconds and gone at 120.
TEST_F(ConsoleBanTest, ShowBansCountsTheMinutesLeftRoundedUpUntilEachBanRunsOut) {
  EXPECT_EQ(Command("show bans"), (Lines{"No bans are in force.", ""}));
  Command("ban 10.0.0.7 30");
  Command("ban 10.0.0.8");
  Command("ban 10.0.0.9 2");
  struct Case {
    double at;  // seconds after the bans
    Lines lines;
  };
  // Time left is rounded up to whole minutes. At 61 seconds the 30-minute ban has 1739 seconds
  // left, a little under 29 minutes, and shows 29; at 119 it has 1681 left and still shows 29; at
  // 120 exactly 1680 remain and it shows 28.
  const std::vector<Case> cases = {
      {0,
       {"Bans in force:", "  10.0.0.7 for 30 more minutes", "  10.0.0.8 until unbanned",
        "  10.0.0.9 for 2 more minutes", ""}},
      {61,
       {"Bans in force:", "  10.0.0.7 for 29 more minutes", "  10.0.0.8 until unbanned",
        "  10.0.0.9 for 1 more minute", ""}},
      {119,
       {"Bans in force:", "  10.0.0.7 for 29 more minutes", "  10.0.0.8 until unbanned",
        "  10.0.0.9 for 1 more minute", ""}},
      {120, {"Bans in force:", "  10.0.0.7 for 28 more minutes", "  10.0.0.8 until unbanned", ""}},
      {1799, {"Bans in force:", "  10.0.0.7 for 1 more minute", "  10.0.0.8 until unbanned", ""}},
      {1800, {"Bans in force:", "  10.0.0.8 until unbanned", ""}},
  };
  double waited = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // The times in the table count from the bans, while Wait takes a step forward, so the cases
    // must stay in ascending order.
    Wait(c.at - waited);
    waited = c.at;
    EXPECT_EQ(Command("SHOW Bans"), c.lines);
  }
  EXPECT_FALSE(Banned("10.0.0.7")) << "the newcomers' check agrees with the listing";
  EXPECT_FALSE(Banned("10.0.0.9"));
  EXPECT_TRUE(Banned("10.0.0.8"));
}

// Running out does not remove a ban by itself. It stops counting when its time comes, but its
// entry stays in the file until the next change writes the list afresh.
TEST_F(ConsoleBanTest, ABanThatRanOutIsLeftOutAtTheNextWrite) {
  Command("ban 10.0.0.7 1");
  Command("ban 10.0.0.8");
  Command("ban 10.0.0.9");
  Wait(60);
  EXPECT_EQ(BansFile(), "10.0.0.7 1797868467\n10.0.0.8 0\n10.0.0.9 0\n")
      << "running out writes nothing";
  // The entry is still in the file at this point, yet unban already treats the block as not
  // banned.
  EXPECT_EQ(Command("unban 10.0.0.7"), (Lines{"There is no ban on 10.0.0.7.", ""}));
  Command("unban 10.0.0.9");
  EXPECT_EQ(BansFile(), "10.0.0.8 0\n");
  EXPECT_EQ(server.addressBans.size(), 1u) << "and the list forgets it";
  // Banned again, the block is a new ban: listed after the others.
  Command("ban 10.0.0.7 1");
  // The clock has moved on by 60 seconds, so the new expiry is 1797868407 + 60 + 60 = 1797868527.
  EXPECT_EQ(BansFile(), "10.0.0.8 0\n10.0.0.7 1797868527\n");
}

// alice (127.0.0.1) and carol (10.0.0.3) share #room; dave (10.0.0.4) and erin
// (10.0.1.5) are in no channel.
class ConsoleBanClientsTest : public ConsoleBanTest {
 protected:
  // Reading alice's output last takes away the news of carol's join, so the tests see just what a
  // ban sends her.
  ConsoleBanClientsTest() {
    alice = User("alice");
    carol = UserAt("carol", {10, 0, 0, 3});
    dave = UserAt("dave", {10, 0, 0, 4});
    erin = UserAt("erin", {10, 0, 1, 5});
    Setup(alice, "JOIN #room");
    Do(carol, "JOIN #room");
    Got(alice);
  }
  int alice = 0, carol = 0, dave = 0, erin = 0;
};

TEST_F(ConsoleBanClientsTest, ABanDisconnectsItsBlocksClientsAndTellsTheirChannels) {
  // Cleared first, so that finding it true below can be put down to the command.
  server.passWasBusy = false;
  EXPECT_EQ(Command("ban 10.0.0.0/24"),
            (Lines{"Banned 10.0.0.0/24 until unbanned.", "Disconnected 2 clients.", ""}));
  EXPECT_EQ(Got(carol), BannedClosing("carol.host"));
  EXPECT_EQ(Got(dave), BannedClosing("dave.host"));
  EXPECT_TRUE(sockets.ClosedByServer(carol));
  EXPECT_TRUE(sockets.ClosedByServer(dave));
  // One QUIT and no more: dave shared no channel with alice, so his going is not announced to her.
  EXPECT_EQ(Got(alice), ":" + Prefix("carol") + " QUIT :Banned from the admin console\r\n");
  EXPECT_EQ(Got(erin), "");
  EXPECT_FALSE(sockets.ClosedByServer(erin));
  EXPECT_FALSE(sockets.ClosedByServer(alice));
  // The member list is a string holding one slot number per byte, here just alice's.
  EXPECT_EQ(Channel("#room").members, std::string{static_cast<char>(SlotOf(alice))});
  EXPECT_TRUE(server.passWasBusy) << "freed slots: the next pass comes at once";
  EXPECT_EQ(BansFile(), "10.0.0.0/24 0\n");

  EXPECT_EQ(Command("ban 10.0.1.5 10"),
            (Lines{"Banned 10.0.1.5 for 10 minutes.", "Disconnected 1 client.", ""}));
  EXPECT_EQ(Got(erin), BannedClosing("erin.host"));
  EXPECT_EQ(Got(alice), "");
  Pass();
  // An answered PING shows that the pass after the bans still serves the client that was left.
  EXPECT_EQ(Do(alice, "PING :still"), ":irc.test PONG irc.test :still\r\n");
}

// Holding a slot is enough to be disconnected. The host is still empty before registration, hence
// the empty brackets in the closing line.
TEST_F(ConsoleBanClientsTest, AClientThatHasNotRegisteredIsDisconnectedToo) {
  int stranger = Accept({10, 0, 2, 9});
  ASSERT_NE(SlotOf(stranger), 0);
  EXPECT_EQ(Command("ban 10.0.2.0/24"),
            (Lines{"Banned 10.0.2.0/24 until unbanned.", "Disconnected 1 client.", ""}));
  EXPECT_EQ(Got(stranger), BannedClosing(""));
}

TEST_F(ConsoleBanClientsTest, ABanOfNobodyConnectedDisconnectsNobody) {
  // With no client inside the block, the answer leaves out the line about disconnected clients
  // instead of counting 0.
  EXPECT_EQ(Command("ban 10.0.0.5"), (Lines{"Banned 10.0.0.5 until unbanned.", ""}));
  for (int peer : {alice, carol, dave, erin}) EXPECT_FALSE(sockets.ClosedByServer(peer));
  EXPECT_EQ(Got(alice), "");
}

// An exemption wins over a ban but does not prevent it: the ban is stored and written, and exempt
// clients stay connected. The note appears when the banned block lies wholly inside an exempt one.
TEST_F(ConsoleBanClientsTest, ExemptAddressesKeepTheirClientsAndABanInsideThemSaysSo) {
  server.settings.exemptBlocks = {*ParseAddressBlock("10.0.0.0/24")};
  EXPECT_EQ(
      Command("ban 10.0.0.3"),
      (Lines{"Banned 10.0.0.3 until unbanned.",
             "Note: 10.0.0.3 is exempt (setting exempt); the ban does not apply to it.", ""}));
  EXPECT_EQ(Got(carol), "");
  EXPECT_FALSE(sockets.ClosedByServer(carol));
  EXPECT_EQ(BansFile(), "10.0.0.3 0\n") << "the ban is kept all the same";

  // A block wider than the exemption bans the rest of it.
  EXPECT_EQ(Command("ban 10.0.0.0/16"),
            (Lines{"Banned 10.0.0.0/16 until unbanned.", "Disconnected 1 client.", ""}));
  EXPECT_EQ(Got(erin), BannedClosing("erin.host"));
  EXPECT_FALSE(sockets.ClosedByServer(carol));
  EXPECT_FALSE(sockets.ClosedByServer(dave));
}

// The list in memory decides, and the file follows it. When the write fails, the ban still
// disconnects clients and shows in the listing, and an unban still lifts it; the answer just gains
// the warning as its last line of text.
TEST_F(ConsoleBanClientsTest, AFailedWriteIsReportedAndTheChangeHoldsAllTheSame) {
  files.unwritable.insert(kBansPath);
  EXPECT_EQ(Command("ban 10.0.0.4"),
            (Lines{"Banned 10.0.0.4 until unbanned.", "Disconnected 1 client.", kWriteFailed, ""}));
  EXPECT_TRUE(sockets.ClosedByServer(dave));
  EXPECT_EQ(Command("show bans"), (Lines{"Bans in force:", "  10.0.0.4 until unbanned", ""}));
  EXPECT_TRUE(Banned("10.0.0.4"));
  EXPECT_EQ(Command("unban 10.0.0.4"), (Lines{"Unbanned 10.0.0.4.", kWriteFailed, ""}));
  EXPECT_FALSE(Banned("10.0.0.4"));
  EXPECT_EQ(BansFile(), "(no file)");

  files.unwritable.clear();
  EXPECT_EQ(Command("ban 10.0.0.8"), (Lines{"Banned 10.0.0.8 until unbanned.", ""}));
  EXPECT_EQ(BansFile(), "10.0.0.8 0\n");
}

}  // namespace
}  // namespace kelpvane::testing
