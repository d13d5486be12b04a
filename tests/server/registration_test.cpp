// Registration, pass by pass: AUTH notices, NICK and USER, the welcome, nick changes.

#include <string>

#include "clients/clients.h"
#include "irc/replies.h"
#include "server/session_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

using RegistrationTest = SessionTest;

// The numerics from 001 to 265. The message of the day, or 422, and the +x line come after them
// and are added by the caller. `online` includes the client being welcomed.
std::string Welcome(const std::string& nick, int online, int channels) {
  const std::string head = ":irc.test ";
  auto line = [&](const std::string& code, const std::string& rest) {
    return head + code + " " + nick + rest + "\r\n";
  };
  // The leading space is part of the count because 251, 255 and 265 each put it straight after a
  // word or a colon.
  const std::string count = " " + std::to_string(online);
  return line("001", " :Welcome to the \x02TestNet\x02 Internet Relay Chat Network " + nick) +
         line("002",
              " :Your host is irc.test[127.0.0.1/6667], running Kelpvane-1.0.0-testing for "
              "x86-based DOS") +
         line("003", " :This server was created 12-21-2026 at 15:53:27") +
         line("004", " irc.test Kelpvane-1.0.0-testing") +
         line("005",
              " NICKLEN=32 PREFIX=(qov)~@+ STATUSMSG=~@+ TOPICLEN=350 NETWORK=TestNet "
              "MAXTARGETS=1 CHANTYPES=# :are supported by this server") +
         line("005", " CHANLIMIT=#:50 CHANMODES=bklmt AWAYLEN=160 :are supported by this server") +
         line("251", " :There are" + count + " users and 0 invisible on 1 server") +
         line("254", " " + std::to_string(channels) + " :channels formed") +
         line("255", " :I have" + count + " clients and 1 servers") +
         line("265", " :Current local users:" + count + "  Max: 30");
}

TEST_F(RegistrationTest, NickAloneAfterTheAuthNoticesRegistersInItsOwnPass) {
  server.settings.motdText = "Hello\r \rBye\r";
  Pass();
  int peer = sockets.Connect({10, 0, 0, 7});
  Pass();
  EXPECT_EQ(sockets.TakeReceived(peer), kAuth);
  int n = SlotOf(peer);
  // Taken after the AUTH notices, so that only the sends caused by NICK enter the sum below.
  std::size_t sendsBefore = sockets.CallsMatching("send ").size();

  EXPECT_EQ(Say(peer, "NICK alice\r\n"),
            Welcome("alice", 1, 0) +
                ":irc.test 375 alice :- irc.test Message of the Day -\r\n"
                ":irc.test 372 alice :- Hello\r\n"
                ":irc.test 372 alice :-  \r\n"  // an empty file line is a single space
                ":irc.test 372 alice :- Bye\r\n"
                ":irc.test 376 alice :End of /MOTD command.\r\n"
                ":irc.test MODE alice :+x\r\n");
  // The burst in one text (two pieces of at most 512 bytes), then one send per
  // message-of-the-day line, then the mode.
  std::size_t burst = Welcome("alice", 1, 0).size();
  // With the burst in two pieces this is 2 + 5 + 1 = 8 sends; the five are 375, three 372 and 376.
  EXPECT_EQ(sockets.CallsMatching("send ").size() - sendsBefore, (burst + 511) / 512 + 5 + 1);

  const ClientRecord& client = server.clients[n];
  EXPECT_EQ(client.regState, RegState::kRegistered);
  // No USER was sent, so the nick serves as the user name. The late USER further down is refused
  // with 462 and changes neither this nor the empty real name.
  EXPECT_EQ(client.userName, "alice");
  EXPECT_EQ(client.userModes, "x");
  // The fixture's key cloaks 10.0.0.7 so; the cloak function's own table pins others.
  EXPECT_EQ(client.hostName, "8980C68D85A3B1A4");

  EXPECT_EQ(Say(peer, "USER other 0 * :Someone Else\r\n"),
            ":irc.test 462 :You may not reregister\r\n");
  EXPECT_EQ(client.userName, "alice");
  EXPECT_EQ(client.realName, "");
}

// Channels 4 and 9 give a count of 2 in 254: it is the number of channels formed, not the highest
// number in use.
TEST_F(RegistrationTest, TheWelcomeCountsClientsAndChannelsAndReportsAMissingMotd) {
  int first = Register("first");
  Member(SlotOf(first), 4, "#a");
  Member(SlotOf(first), 9, "#b");
  int peer = Accept();
  EXPECT_EQ(Say(peer, "NICK second\r\n"), Welcome("second", 2, 2) +
                                              ":irc.test 422 second :MOTD File is missing\r\n" +
                                              ":irc.test MODE second :+x\r\n");
}

// USER alone is not answered and leaves the state at kAuthSent. Its first word and the text after
// the colon are stored, and the stored user name is not replaced by the nick when NICK completes
// the registration.
TEST_F(RegistrationTest, UserBeforeNickIsKeptAndTheWelcomeFollowsTheNick) {
  int peer = Accept();
  EXPECT_EQ(Say(peer, "USER al x y   :Alice Liddell\r\n"), "");
  int n = SlotOf(peer);
  EXPECT_EQ(server.clients[n].userName, "al");
  EXPECT_EQ(server.clients[n].realName, "Alice Liddell");
  EXPECT_EQ(server.clients[n].regState, RegState::kAuthSent);
  std::string got = Say(peer, "NICK Alice\r\n");
  EXPECT_EQ(
      got.substr(0, got.find("\r\n")),
      ":irc.test 001 Alice :Welcome to the \x02TestNet\x02 Internet Relay Chat Network Alice");
  EXPECT_EQ(server.clients[n].userName, "al");
}

// Unusable characters are taken out before the nick is judged: "!!!" leaves nothing and gets 431
// like a missing parameter, while "b%d!nick" becomes bdnick. A reserved name gets a notice and
// then 431 too. Until the client has a nick the notice has an empty target, hence the two spaces
// after NOTICE.
TEST_F(RegistrationTest, UnusableAndReservedNicks) {
  int peer = Accept();
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"NICK !!!", ":irc.test 431 :No nickname given\r\n"},
      {"NICK", ":irc.test 431 :No nickname given\r\n"},
      {"NICK NickServ",
       ":System!Kelpvane@irc.test NOTICE  :The nickname you requested, \x02NickServ\x02 is "
       "marked as illegal. You cannot use it, please use something else.\r\n"
       ":irc.test 431 :No nickname given\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Say(peer, c.line + "\r\n"), c.expected) << c.line;
    Pass();  // no flood count across the cases
  }
  EXPECT_EQ(server.clients[SlotOf(peer)].nick, "");
  Say(peer, "NICK b%d!nick\r\n");
  EXPECT_EQ(server.clients[SlotOf(peer)].nick, "bdnick");
  // Once the client has a nick, the notice is addressed to it.
  EXPECT_EQ(Say(peer, "NICK chanserv\r\n"),
            ":System!Kelpvane@irc.test NOTICE bdnick :The nickname you requested, \x02"
            "chanserv"
            "\x02 is marked as illegal. You cannot use it, please use something else.\r\n"
            ":irc.test 431 :No nickname given\r\n");
}

// The holder of a nick is not exempt, so changing only its case is refused. "Alice!" loses its
// last character before the comparison, and 436 names what is left.
TEST_F(RegistrationTest, ANickInUseIsRefusedEvenInAnotherCaseAndForItsOwner) {
  int alice = Register("alice");
  int bob = Register("bob");
  EXPECT_EQ(Say(alice, "NICK ALICE\r\n"), ":irc.test 436 ALICE :Nickname is already in use\r\n");
  EXPECT_EQ(Say(bob, "NICK Alice!\r\n"), ":irc.test 436 Alice :Nickname is already in use\r\n");
  EXPECT_EQ(server.clients[SlotOf(alice)].nick, "alice");
}

// The nick already taken is compared in its own case folded too: one kept in mixed case
// refuses every spelling of itself, from a registered client and from a newcomer alike.
TEST_F(RegistrationTest, ANickTakenInMixedCaseRefusesEverySpellingOfIt) {
  int alice = Register("Alice");
  int bob = Register("bob");
  int newcomer = Accept();
  for (const char* wanted : {"alice", "ALICE", "Alice", "aLiCe"}) {
    SCOPED_TRACE(wanted);
    // 436 carries the spelling asked for and not the asker's nick, so one text fits both the
    // registered client and the newcomer.
    const std::string refusal =
        ":irc.test 436 " + std::string(wanted) + " :Nickname is already in use\r\n";
    EXPECT_EQ(Say(bob, "NICK " + std::string(wanted) + "\r\n"), refusal);
    EXPECT_EQ(Say(newcomer, "NICK " + std::string(wanted) + "\r\n"), refusal);
    Pass();  // no flood count across the cases
  }
  EXPECT_EQ(server.clients[SlotOf(alice)].nick, "Alice");
  EXPECT_EQ(server.clients[SlotOf(bob)].nick, "bob");
  EXPECT_EQ(server.clients[SlotOf(newcomer)].nick, "");
}

// Bob shares two channels with alice, so a notice sent channel by channel would reach him twice;
// the exact comparison allows one copy. Carol shares only #two, and alice hears her own change as
// well.
TEST_F(RegistrationTest, ANickChangeTellsEachSharedMemberOnce) {
  int alice = Register("alice");
  int bob = Register("bob");
  int carol = Register("carol");
  int a = SlotOf(alice), b = SlotOf(bob), c = SlotOf(carol);
  Member(a, 1, "#one");
  Member(b, 1, "#one");
  Member(b, 2, "#two");
  Member(a, 2, "#two");
  Member(c, 2, "#two");
  // Built before the change, since the line must carry the old nick as its source.
  const std::string prefix = ":alice!alice@" + server.clients[a].hostName;
  std::string line = prefix + " NICK alicia\r\n";
  EXPECT_EQ(Say(alice, "NICK alicia\r\n"), line);
  EXPECT_EQ(sockets.TakeReceived(bob), line);
  EXPECT_EQ(sockets.TakeReceived(carol), line);
  EXPECT_EQ(server.clients[a].nick, "alicia");
  EXPECT_EQ(server.clients[a].userName, "alice");
}

// The third argument is the slot of whoever sets the modes, and with 0 the line comes from the
// server. Letters already held are skipped and new ones appended: "xo" given "oa" becomes "xoa"
// and only +a is announced. With nothing new, no line is sent.
TEST_F(RegistrationTest, AddUserModesAnnouncesOnlyTheNewLetters) {
  int alice = Register("alice");
  int bob = Register("bob");
  int a = SlotOf(alice), b = SlotOf(bob);
  server.clients[a].userModes = "xo";
  AddUserModes(server, a, 0, "oa");
  EXPECT_EQ(server.clients[a].userModes, "xoa");
  EXPECT_EQ(sockets.TakeReceived(alice), ":irc.test MODE alice :+a\r\n");
  AddUserModes(server, a, 0, "xoa");
  EXPECT_EQ(sockets.TakeReceived(alice), "");
  // Set by another user: both hear it; by oneself: once.
  AddUserModes(server, b, a, "i");
  // The source is the setter's bare nick, without the user and host that a nick change shows.
  EXPECT_EQ(sockets.TakeReceived(alice), ":alice MODE bob :+i\r\n");
  EXPECT_EQ(sockets.TakeReceived(bob), ":alice MODE bob :+i\r\n");
  AddUserModes(server, b, b, "w");
  EXPECT_EQ(sockets.TakeReceived(bob), ":bob MODE bob :+w\r\n");
}

// PASS is answered with 451 but does no harm to the connection: the NICK after it is welcomed as
// usual.
TEST_F(RegistrationTest, PassBeforeRegistrationIsRefusedAndRegistrationGoesOn) {
  int peer = Accept();
  EXPECT_EQ(Say(peer, "PASS secret\r\n"), ":irc.test 451 :You have not registered\r\n");
  std::string got = Say(peer, "NICK alice\r\n");
  EXPECT_EQ(got.find(":irc.test 001 alice "), 0u);
}

TEST_F(RegistrationTest, AnAddressNeverReportedGivesAnEmptyCloak) {
  Pass();
  int peer = sockets.Connect({0, 0, 0, 0});
  Pass();
  Say(peer, "NICK alice\r\n");
  EXPECT_EQ(server.clients[SlotOf(peer)].hostName, "");
  EXPECT_EQ(UserPrefix(server, SlotOf(peer)), "alice!alice@");
}

}  // namespace
}  // namespace kelpvane::testing
