// The two dialects side by side: the recipient and the parameters of every numeric,
// registration, the welcome and LUSERS, PING, the 512-byte bound and the server password.
// Each row gives the classic bytes, which stay as they have always been, beside the
// standard ones.

#include <algorithm>
#include <string>
#include <vector>

#include "base/settings.h"
#include "irc/replies.h"
#include "server/session_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

struct DialectCase {
  const char* name;
  std::vector<std::string> lines;  // sent one per pass, CR LF added
  std::string classic;             // everything received, in the classic dialect
  std::string standard;            // the same in the standard dialect
};

class DialectCoreTest : public SessionTest {
 protected:
  DialectCoreTest() {
    // The tables send many lines in consecutive passes.
    server.settings.flood = 1000;
  }

  void UseDialect(Dialect dialect) { server.settings.dialect = dialect; }

  // Feeds each line in a pass of its own and returns all the peer received.
  std::string SayEach(int peer, const std::vector<std::string>& lines) {
    std::string received;
    for (const std::string& line : lines) received += Say(peer, line + "\r\n");
    return received;
  }

  // A peer registered as `nick` the way both dialects accept (USER, then NICK), its
  // received bytes taken.
  int Registered(const std::string& nick, std::array<std::uint8_t, 4> address = {127, 0, 0, 1}) {
    int peer = Accept(address);
    Say(peer, "USER " + nick + " 0 * :Real " + nick + "\r\n");
    Say(peer, "NICK " + nick + "\r\n");
    EXPECT_EQ(server.clients[SlotOf(peer)].regState, RegState::kRegistered) << nick;
    sockets.TakeReceived(peer);
    return peer;
  }

  // Runs every row from `peer` in both dialects.
  void RunBoth(int peer, const std::vector<DialectCase>& cases) {
    for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
      UseDialect(dialect);
      for (const DialectCase& row : cases) {
        SCOPED_TRACE(std::string(row.name) +
                     (dialect == Dialect::kClassic ? " (classic)" : " (standard)"));
        EXPECT_EQ(SayEach(peer, row.lines),
                  dialect == Dialect::kClassic ? row.classic : row.standard);
      }
    }
  }

  // Runs every row from a new connection of its own, in both dialects.
  void RunBothFresh(const std::vector<DialectCase>& cases) {
    for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
      UseDialect(dialect);
      for (const DialectCase& row : cases) {
        SCOPED_TRACE(std::string(row.name) +
                     (dialect == Dialect::kClassic ? " (classic)" : " (standard)"));
        int peer = Accept();
        EXPECT_EQ(SayEach(peer, row.lines),
                  dialect == Dialect::kClassic ? row.classic : row.standard);
        Say(peer, "QUIT\r\n");
      }
    }
  }
};

// The replies a registered client draws, from the dispatcher, the queries, the messages,
// the channel commands and the modes.
TEST_F(DialectCoreTest, ErrorRepliesCarryTheRecipientAndTheirParameters) {
  int alice = Registered("alice");
  int bob = Registered("bob");
  Registered("carol");
  const int a = SlotOf(alice);
  const int b = SlotOf(bob);
  Member(b, 1, "#c");
  Member(a, 2, "#d");
  server.channels[3].name = "#ban";
  server.channels[3].bans[1] = "*!*@*";
  Member(b, 3, "#ban");
  sockets.TakeReceived(bob);
  const std::string illegal =
      ":System!Kelpvane@irc.test NOTICE alice :The nickname you requested, \x02system\x02 is "
      "marked as illegal. You cannot use it, please use something else.\r\n";

  RunBoth(alice,
          {
              {"unknown command",
               {"FOO"},
               ":irc.test 421 FOO :Unknown command (FOO)\r\n",
               ":irc.test 421 alice FOO :Unknown command\r\n"},
              {"no such nick",
               {"PRIVMSG nobody :hi"},
               ":irc.test 401 nobody :No such nick/channel\r\n",
               ":irc.test 401 alice nobody :No such nick/channel\r\n"},
              {"not enough parameters",
               {"JOIN"},
               ":irc.test 461 JOIN :Not enough parameters\r\n",
               ":irc.test 461 alice JOIN :Not enough parameters\r\n"},
              {"no such channel",
               {"PART #nowhere"},
               ":irc.test 403 #nowhere :No such channel\r\n",
               ":irc.test 403 alice #nowhere :No such channel\r\n"},
              {"not on channel",
               {"PART #c"},
               ":irc.test 442 #c :You're not on that channel\r\n",
               ":irc.test 442 alice #c :You're not on that channel\r\n"},
              {"cannot send",
               {"PRIVMSG #c :hi"},
               ":irc.test 404 #c :Cannot send to channel (no voice, no joined +n channel, or "
               "you are +b in channel)\r\n",
               ":irc.test 404 alice #c :Cannot send to channel\r\n"},
              {"no recipient",
               {"PRIVMSG"},
               ":irc.test 411 :No recipient given (PRIVMSG)\r\n",
               ":irc.test 411 alice :No recipient given (PRIVMSG)\r\n"},
              {"no text",
               {"PRIVMSG bob"},
               ":irc.test 412 :No text to send\r\n",
               ":irc.test 412 alice :No text to send\r\n"},
              {"nick in use",
               {"NICK bob"},
               ":irc.test 436 bob :Nickname is already in use\r\n",
               ":irc.test 433 alice bob :Nickname is already in use\r\n"},
              {"no nick given",
               {"NICK"},
               ":irc.test 431 :No nickname given\r\n",
               ":irc.test 431 alice :No nickname given\r\n"},
              {"nick of no allowed character",
               {"NICK *"},
               ":irc.test 431 :No nickname given\r\n",
               ":irc.test 432 alice * :Erroneous nickname\r\n"},
              {"reserved nick",
               {"NICK system"},
               illegal + ":irc.test 431 :No nickname given\r\n",
               ":irc.test 432 alice system :Erroneous nickname\r\n"},
              {"USER again",
               {"USER a 0 * :b"},
               ":irc.test 462 :You may not reregister\r\n",
               ":irc.test 462 alice :You may not reregister\r\n"},
              {"KILL without privileges",
               {"KILL bob :x"},
               ":irc.test 481 :Permission Denied- You're not an IRC operator\r\n",
               ":irc.test 481 alice :Permission Denied- You're not an IRC operator\r\n"},
              {"another user's modes",
               {"MODE bob +i"},
               ":irc.test 502 :Can't change mode for other users\r\n",
               ":irc.test 502 alice :Can't change mode for other users\r\n"},
              {"unknown user mode",
               {"MODE alice +z"},
               ":irc.test 472 z :is unknown mode char to me\r\n",
               ":irc.test 472 alice z :is unknown mode char to me\r\n"},
              // The standard dialect asks first whether the inviter is a member.
              {"invite of a member by a non-member",
               {"INVITE bob #c"},
               ":irc.test 443 bob #c :is already on channel\r\n",
               ":irc.test 442 alice #c :You're not on that channel\r\n"},
              {"kick of a nick not on the channel",
               {"KICK #c carol"},
               ":irc.test 401 #c carol :No such nick/channel\r\n",
               ":irc.test 441 alice carol #c :They aren't on that channel\r\n"},
              {"not channel operator",
               {"MODE #d +t"},
               ":irc.test 482 #d :You're not channel operator\r\n",
               ":irc.test 482 alice #d :You're not channel operator\r\n"},
              {"banned",
               {"JOIN #ban"},
               ":irc.test 474 #ban :Cannot join channel (+b)\r\n",
               ":irc.test 474 alice #ban :Cannot join channel (+b)\r\n"},
              {"PASS after the welcome",
               {"PASS secret"},
               ":irc.test 421 PASS :Unknown command (PASS)\r\n",
               ":irc.test 462 alice :You may not reregister\r\n"},
              {"wrong OPER password",
               {"OPER root wrong"},
               ":irc.test 464 :Password incorrect\r\n",
               ":irc.test 464 alice :Password incorrect\r\n"},
          });
}

// Before the welcome: "*" stands for the nick, the registration commands are served, and
// NICK and USER are checked.
TEST_F(DialectCoreTest, BeforeTheWelcomeTheRecipientIsAStar) {
  Registered("bob");
  RunBothFresh({
      {"a command before registration",
       {"JOIN #a"},
       ":irc.test 451 :You have not registered\r\n",
       ":irc.test 451 * :You have not registered\r\n"},
      {"LUSERS before registration",
       {"LUSERS"},
       ":irc.test 451 :You have not registered\r\n",
       ":irc.test 451 * :You have not registered\r\n"},
      {"USER alone waits for NICK",
       {"USER u 0 * :Real Name", "FOO"},
       ":irc.test 451 :You have not registered\r\n",
       ":irc.test 451 * :You have not registered\r\n"},
      {"no nick given",
       {"NICK"},
       ":irc.test 431 :No nickname given\r\n",
       ":irc.test 431 * :No nickname given\r\n"},
      {"nick in use",
       {"NICK bob"},
       ":irc.test 436 bob :Nickname is already in use\r\n",
       ":irc.test 433 * bob :Nickname is already in use\r\n"},
      {"NICK *",
       {"NICK *"},
       ":irc.test 431 :No nickname given\r\n",
       ":irc.test 432 * * :Erroneous nickname\r\n"},
      {"PASS without a server password",
       {"PASS secret"},
       ":irc.test 451 :You have not registered\r\n",
       ""},
      {"empty USER", {"USER"}, "", ":irc.test 461 * USER :Not enough parameters\r\n"},
      {"USER short of its real name",
       {"USER alice 0 *"},
       "",
       ":irc.test 461 * USER :Not enough parameters\r\n"},
      {"PING before registration",
       {"PING tok"},
       ":irc.test PONG irc.test tok\r\n",
       ":irc.test PONG irc.test :tok\r\n"},
  });
}

TEST_F(DialectCoreTest, PingIsAnsweredWithTheTokenAsItsLastParameter) {
  int alice = Registered("alice");
  RunBoth(alice, {
                     {"a word",
                      {"PING tok"},
                      ":irc.test PONG irc.test tok\r\n",
                      ":irc.test PONG irc.test :tok\r\n"},
                     {"a trailing token with a space",
                      {"PING :a b"},
                      ":irc.test PONG irc.test :a b\r\n",
                      ":irc.test PONG irc.test :a b\r\n"},
                     {"two words",
                      {"PING a b"},
                      ":irc.test PONG irc.test a b\r\n",
                      ":irc.test PONG irc.test :a\r\n"},
                     {"bare PING",
                      {"PING"},
                      ":irc.test PONG irc.test \r\n",
                      ":irc.test 461 alice PING :Not enough parameters\r\n"},
                     {"empty token",
                      {"PING :"},
                      ":irc.test PONG irc.test :\r\n",
                      ":irc.test 409 alice :No origin specified\r\n"},
                 });
}

// Nicks the standard dialect refuses with 432 rather than changing or taking them.
TEST_F(DialectCoreTest, AnErroneousNickIsRefusedWhereClassicCleansIt) {
  struct NickCase {
    const char* typed;
    const char* classicNick;  // the nick classic gives the slot
  };
  const NickCase cases[] = {
      {"al*ce", "alce"},     // a character outside the nick characters is dropped
      {"9lives", "9lives"},  // a leading digit is kept
      {"-dash", "-dash"},
  };
  for (const NickCase& row : cases) {
    SCOPED_TRACE(row.typed);
    UseDialect(Dialect::kClassic);
    int peer = Accept();
    Say(peer, std::string("NICK ") + row.typed + "\r\n");
    EXPECT_EQ(server.clients[SlotOf(peer)].nick, row.classicNick);
    Say(peer, "QUIT\r\n");

    UseDialect(Dialect::kStandard);
    peer = Accept();
    EXPECT_EQ(Say(peer, std::string("NICK ") + row.typed + "\r\n"),
              std::string(":irc.test 432 * ") + row.typed + " :Erroneous nickname\r\n");
    EXPECT_EQ(server.clients[SlotOf(peer)].nick, "");
    Say(peer, "QUIT\r\n");
  }
  // A nick longer than NICKLEN is cut in both dialects, not refused.
  int peer = Accept();
  Say(peer, "NICK " + std::string(40, 'n') + "\r\n");
  EXPECT_EQ(server.clients[SlotOf(peer)].nick, std::string(32, 'n'));
}

std::string StandardWelcome(const std::string& nick, const std::string& lusers) {
  auto line = [&](const std::string& code, const std::string& rest) {
    return ":irc.test " + code + " " + nick + rest + "\r\n";
  };
  return line("001", " :Welcome to the TestNet Internet Relay Chat Network " + nick) +
         line("002", " :Your host is irc.test, running version Kelpvane-1.0.0-testing") +
         line("003", " :This server was created 12-21-2026 at 15:53:27") +
         line("004", " irc.test Kelpvane-1.0.0-testing aioqx blmnoqtv bloqv") +
         line("005",
              " CASEMAPPING=ascii CHANTYPES=# PREFIX=(qov)~@+ CHANMODES=b,,l,mnt NICKLEN=32 "
              "CHANNELLEN=50 TOPICLEN=350 AWAYLEN=160 NETWORK=TestNet :are supported by this "
              "server") +
         line("005",
              " MODES=6 STATUSMSG=~@+ KICKLEN=255 MAXTARGETS=1 "
              "TARGMAX=PRIVMSG:1,NOTICE:1,JOIN:4,PART:,KICK:5,WHOIS:5,"
              "NAMES: :are supported by this server") +
         lusers;
}

// The max of 265/266 is the peak of local users; it defaults to the current count.
std::string Lusers(const std::string& nick, const std::string& between, int users, int peak = 0) {
  const std::string u = std::to_string(users);
  const std::string m = std::to_string(peak == 0 ? users : peak);
  return ":irc.test 251 " + nick + " :There are " + u + " users and 0 invisible on 1 servers\r\n" +
         between + ":irc.test 255 " + nick + " :I have " + u + " clients and 0 servers\r\n" +
         ":irc.test 265 " + nick + " " + u + " " + m + " :Current local users " + u + ", max " + m +
         "\r\n" + ":irc.test 266 " + nick + " " + u + " " + m + " :Current global users " + u +
         ", max " + m + "\r\n";
}

TEST_F(DialectCoreTest, NickAloneRegistersInClassicButWaitsForUserInStandard) {
  server.settings.motdText = "Hello\r";
  const std::string motdAndMode =
      ":irc.test 375 alice :- irc.test Message of the Day -\r\n"
      ":irc.test 372 alice :- Hello\r\n"
      ":irc.test 376 alice :End of /MOTD command.\r\n"
      ":irc.test MODE alice :+x\r\n";
  int classic = Accept();
  std::string welcome = Say(classic, "NICK alice\r\n");
  EXPECT_EQ(welcome.substr(0, 15), ":irc.test 001 a");
  EXPECT_EQ(server.clients[SlotOf(classic)].userName, "alice");  // filled from the nick
  Say(classic, "QUIT\r\n");

  UseDialect(Dialect::kStandard);
  int peer = Accept();
  EXPECT_EQ(Say(peer, "NICK alice\r\n"), "");
  const int n = SlotOf(peer);
  EXPECT_EQ(server.clients[n].regState, RegState::kAuthSent);
  EXPECT_EQ(server.clients[n].userName, "");
  // A nick changed before the welcome is not announced.
  EXPECT_EQ(Say(peer, "NICK alice2\r\n"), "");
  EXPECT_EQ(Say(peer, "NICK alice\r\n"), "");
  EXPECT_EQ(Say(peer, "USER al 0 * :Alice Liddell\r\n"),
            StandardWelcome("alice", Lusers("alice", "", 1)) + motdAndMode);
  EXPECT_EQ(server.clients[n].regState, RegState::kRegistered);
  EXPECT_EQ(server.clients[n].userName, "al");
  EXPECT_EQ(server.clients[n].realName, "Alice Liddell");
  EXPECT_EQ(Say(peer, "USER al 0 * :Again\r\n"), ":irc.test 462 alice :You may not reregister\r\n");
  EXPECT_EQ(server.clients[n].realName, "Alice Liddell");
  // A changed nick is announced once the client is registered.
  EXPECT_EQ(Say(peer, "NICK Alice\r\n"),
            ":" + UserPrefix(server, n).replace(0, 5, "alice") + " NICK Alice\r\n");
}

TEST_F(DialectCoreTest, LusersCountsUsersOperatorsNewcomersAndChannels) {
  int alice = Registered("alice");
  int bob = Registered("bob");
  const int b = SlotOf(bob);
  server.clients[b].userModes += "io";
  Member(b, 1, "#c");
  Accept();  // a connection that has not registered
  // Classic has no LUSERS.
  EXPECT_EQ(Say(alice, "LUSERS\r\n"), ":irc.test 421 LUSERS :Unknown command (LUSERS)\r\n");
  UseDialect(Dialect::kStandard);
  EXPECT_EQ(Say(alice, "LUSERS\r\n"),
            ":irc.test 251 alice :There are 1 users and 1 invisible on 1 servers\r\n"
            ":irc.test 252 alice 1 :operator(s) online\r\n"
            ":irc.test 253 alice 1 :unknown connection(s)\r\n"
            ":irc.test 254 alice 1 :channels formed\r\n"
            ":irc.test 255 alice :I have 2 clients and 0 servers\r\n"
            ":irc.test 265 alice 2 2 :Current local users 2, max 2\r\n"
            ":irc.test 266 alice 2 2 :Current global users 2, max 2\r\n");
}

// 265/266 name the peak of local users since start: it stays after users leave.
TEST_F(DialectCoreTest, TheLusersMaxIsThePeakOfLocalUsers) {
  UseDialect(Dialect::kStandard);
  std::vector<int> peers;
  for (const char* nick : {"alice", "bob", "carol"}) {
    peers.push_back(Accept());
    Say(peers.back(), std::string("NICK ") + nick + "\r\n");
    Say(peers.back(), std::string("USER ") + nick + " 0 * :X\r\n");
  }
  sockets.Feed(peers[1], "QUIT\r\n");
  sockets.Feed(peers[2], "QUIT\r\n");
  Pass(3);
  EXPECT_EQ(Say(peers[0], "LUSERS\r\n"), Lusers("alice", "", 1, 3));
  // A newcomer that makes a new peak sees it in its welcome.
  int dave = Accept();
  Say(dave, "NICK dave\r\n");
  EXPECT_NE(Say(dave, "USER dave 0 * :X\r\n").find(Lusers("dave", "", 2, 3)), std::string::npos);
}

TEST_F(DialectCoreTest, TheStandardWelcomeEscapesTheNetworkAndCountsTheNewcomer) {
  server.settings.network = "Test Net";
  Registered("bob");
  UseDialect(Dialect::kStandard);
  int peer = Accept();
  Say(peer, "USER carol 0 * :Carol\r\n");
  std::string welcome = Say(peer, "NICK carol\r\n");
  EXPECT_NE(welcome.find(" NETWORK=Test\\x20Net :are supported"), std::string::npos) << welcome;
  EXPECT_NE(welcome.find(Lusers("carol", "", 2)), std::string::npos) << welcome;
}

// --- the 512-byte bound ---

// Every line of `text` ends with CR LF and holds at most 512 bytes with it; the first
// line that does not is returned.
std::string OverlongLine(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return text.substr(start);
    if (end + 2 - start > 512) return text.substr(start, end + 2 - start);
    start = end + 2;
  }
  return "";
}

// No byte of a UTF-8 character is left without the rest of it.
bool WholeCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST_F(DialectCoreTest, EchoingRepliesStayWithin512BytesInStandardOnly) {
  int alice = Registered("alice");
  // A 510-byte word of two-byte characters, so that a cut in the wrong place would split one.
  std::string wide;
  while (wide.size() < 510) wide += "\xC3\xA9";
  const std::string plain(510, 'w');
  struct Echo {
    const char* name;
    std::string line;
    bool classicLong;  // the classic reply passes 512 bytes
  };
  const Echo echoes[] = {
      {"421", plain, true},
      {"421 wide", wide, true},
      {"401", "PRIVMSG " + plain + " :hi", true},
      {"401 wide", "PRIVMSG " + wide, true},
      {"403 PART (the name is cut to CHANNELLEN first)", "PART #" + plain, false},
      {"403 TOPIC wide", "TOPIC #" + wide, true},
      {"403 TOPIC", "TOPIC #" + plain, true},
      {"472, one line per letter", "MODE alice +" + plain, false},
      {"432 (classic: 431)", "NICK " + wide, false},
      {"461", "JOIN", false},
      {"PONG", "PING :" + plain, true},
      {"PONG wide", "PING " + wide, true},
      {"401 and 318 WHOIS", "WHOIS " + plain, true},
      {"315 WHO", "WHO " + plain, true},
      {"366 NAMES", "NAMES #" + plain, false},
      {"401 KICK", "KICK #c " + plain, true},
      {"401 INVITE", "INVITE " + plain + " #c", false},
      {"410 CAP (classic: 421)", "CAP " + plain, false},
      {"NAK CAP (classic: 421)", "CAP REQ :" + wide, false},
  };
  Say(alice, "JOIN #c\r\n");
  for (const Echo& echo : echoes) {
    SCOPED_TRACE(echo.name);
    UseDialect(Dialect::kClassic);
    const std::string classic = Say(alice, echo.line + "\r\n");
    UseDialect(Dialect::kStandard);
    const std::string standard = Say(alice, echo.line + "\r\n");
    ASSERT_FALSE(standard.empty());
    EXPECT_EQ(OverlongLine(standard), "");
    EXPECT_TRUE(WholeCharacters(standard));
    EXPECT_EQ(OverlongLine(classic) != "", echo.classicLong);
  }
  // The classic dialect keeps the long shape.
  const std::string word(510, 'W');  // as the dispatcher upper-cases it
  UseDialect(Dialect::kClassic);
  EXPECT_EQ(Say(alice, plain + "\r\n"),
            ":irc.test 421 " + word + " :Unknown command (" + word + ")\r\n");
  UseDialect(Dialect::kStandard);
  const std::string head = ":irc.test 421 alice ";
  EXPECT_EQ(Say(alice, plain + "\r\n"), head + word.substr(0, 510 - head.size()) + "\r\n");
}

TEST_F(DialectCoreTest, ARelayedLineUnderALongPrefixIsCutInStandardOnly) {
  const std::string nick(32, 'n');
  int sender = Registered(nick);
  int bob = Registered("bob");
  const std::string command = "PRIVMSG bob :";
  // Nearly the longest text a client line holds, of three-byte characters that the cut
  // must not split.
  std::string text;
  while (command.size() + text.size() + 3 <= 510) text += "\xE2\x82\xAC";
  const std::string full = ":" + UserPrefix(server, SlotOf(sender)) + " " + command + text;

  Say(sender, command + text + "\r\n");
  EXPECT_EQ(sockets.TakeReceived(bob), full + "\r\n");

  UseDialect(Dialect::kStandard);
  Say(sender, command + text + "\r\n");
  std::string cut = full.substr(0, 510);
  while ((static_cast<unsigned char>(full[cut.size()]) & 0xC0) == 0x80) cut.pop_back();
  const std::string received = sockets.TakeReceived(bob);
  EXPECT_EQ(received, cut + "\r\n");
  EXPECT_TRUE(WholeCharacters(received));
  EXPECT_LE(cut.size(), 510u);
  EXPECT_GE(cut.size(), 508u);
}

// Each command that relays the sender's text to a channel: under a 32-character nick the
// relayed line stays within 512 bytes in the standard dialect, cut at a character.
TEST_F(DialectCoreTest, EveryRelayedChannelLineUnderALongPrefixStaysWithin512BytesInStandard) {
  const std::string nick(32, 'n');
  UseDialect(Dialect::kStandard);
  int sender = Registered(nick);
  int bob = Registered("bob");
  int carol = Registered("carol");
  for (int peer : {sender, bob, carol}) Say(peer, "JOIN #c\r\n");
  sockets.TakeReceived(bob);
  const std::string commands[] = {
      "PRIVMSG #c :", "NOTICE #c :", "TOPIC #c :", "KICK #c carol :", "PART #c :", "QUIT :"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The topic is cut to TOPICLEN before it is relayed; that cut counts bytes, so its
    // text stays plain here.
    const std::string unit = command[0] == 'T' ? "e" : "\xE2\x82\xAC";
    std::string text;
    while (command.size() + text.size() + unit.size() <= 510) text += unit;
    const std::string head = ":" + UserPrefix(server, SlotOf(sender)) + " ";
    Say(sender, command + text + "\r\n");
    const std::string received = sockets.TakeReceived(bob);
    EXPECT_EQ(received.substr(0, head.size() + 4), head + command.substr(0, 4));
    EXPECT_EQ(OverlongLine(received), "");
    EXPECT_TRUE(WholeCharacters(received));
    if (command[0] == 'P' && command[1] == 'A') {
      Say(sender, "JOIN #c\r\n");
      sockets.TakeReceived(bob);
    }
  }
}

TEST_F(DialectCoreTest, ABurstOfShortLinesIsSentUnchanged) {
  // Several lines in one text: only the one that is too long is cut.
  const std::string shortLine = ":irc.test NOTICE x :short\r\n";
  const std::string longLine = ":irc.test NOTICE x :" + std::string(600, 'z') + "\r\n";
  EXPECT_EQ(BoundedLines(shortLine + shortLine), shortLine + shortLine);
  EXPECT_EQ(BoundedLines(shortLine + longLine + shortLine),
            shortLine + longLine.substr(0, 510) + "\r\n" + shortLine);
  const std::string exact = ":" + std::string(509, 'e') + "\r\n";  // 512 bytes
  EXPECT_EQ(BoundedLines(exact), exact);
  // A tag section in front is not counted, and never cut.
  const std::string tags = "@time=2026-12-25T10:00:00.000Z ";
  EXPECT_EQ(BoundedLines(tags + exact), tags + exact);
  EXPECT_EQ(BoundedLines(tags + longLine), tags + longLine.substr(0, 510) + "\r\n");
}

// --- the server password ---

class PasswordTest : public DialectCoreTest {
 protected:
  PasswordTest() {
    UseDialect(Dialect::kStandard);
    server.settings.protocol = "standard";
    // A "hash" that the fake checks as crypt would: "$h$" and the password.
    secrets.check = [](const std::string& typed, const std::string& stored) {
      return stored.starts_with("$h$") ? stored == "$h$" + typed : stored == typed;
    };
  }

  // Feeds the lines given, one per pass, each after the spacing of password checks is
  // over, and returns what the peer received.
  std::string Try(int peer, const std::vector<std::string>& lines) {
    std::string received;
    for (const std::string& line : lines) {
      clock.Advance(0.2);
      received += Say(peer, line + "\r\n");
    }
    return received;
  }
};

TEST_F(PasswordTest, APassThatMatchesAHashOrAPlainTextLetsTheClientRegister) {
  for (const char* stored : {"$h$sesame", "sesame"}) {
    SCOPED_TRACE(stored);
    server.settings.password = stored;
    int peer = Accept();
    std::string received = Try(peer, {"PASS sesame", "NICK alice", "USER a 0 * :A"});
    EXPECT_EQ(received.substr(0, 19), ":irc.test 001 alice");
    EXPECT_EQ(server.clients[SlotOf(peer)].regState, RegState::kRegistered);
    EXPECT_EQ(Say(peer, "PASS sesame\r\n"), ":irc.test 462 alice :You may not reregister\r\n");
    Say(peer, "QUIT\r\n");
  }
}

TEST_F(PasswordTest, AWrongMissingOrLatePassIsRefusedAndTheLinkClosed) {
  server.settings.password = "$h$sesame";
  const DialectCase cases[] = {
      {"wrong", {"PASS guess", "NICK alice", "USER a 0 * :A"}, "", ""},
      {"missing", {"NICK alice", "USER a 0 * :A"}, "", ""},
      {"after NICK and USER", {"NICK alice", "USER a 0 * :A", "PASS sesame"}, "", ""},
      {"a right one replaced by a wrong one",
       {"PASS sesame", "PASS guess", "NICK alice", "USER a 0 * :A"},
       "",
       ""},
  };
  for (const DialectCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Each address fails once: a second failure from it would wait without a check.
    int peer = Accept();
    const int n = SlotOf(peer);
    const std::string address = server.clients[n].peerAddress;
    // Not yet registered, the client has no host: the closing line names its address.
    EXPECT_EQ(Try(peer, row.lines),
              ":irc.test 464 alice :Password incorrect\r\n"
              "ERROR :Closing Link: [" +
                  address + "] (Password incorrect)\r\n");
    EXPECT_EQ(server.clients[n].regState, RegState::kNew);
    std::vector<std::string> logged = events.Take();
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "pass-failed slot=" + std::to_string(n) + " addr=" + address),
              logged.end());
    for (const std::string& line : logged) EXPECT_EQ(line.find("guess"), std::string::npos);
    clock.Advance(3.0);
    Pass();
  }
}

TEST_F(PasswordTest, AFailedAddressWaitsAndChecksAreSpacedApart) {
  server.settings.password = "sesame";
  int first = Accept({192, 0, 2, 1});
  Try(first, {"PASS guess"});
  ASSERT_EQ(secrets.checked.size(), 1u);
  // From the same address, even the right password is refused without a check during
  // the wait.
  int second = Accept({192, 0, 2, 1});
  std::string received = SayEach(second, {"PASS sesame", "NICK bob", "USER b 0 * :B"});
  EXPECT_TRUE(received.starts_with(":irc.test 464 bob :Password incorrect\r\nERROR :")) << received;
  EXPECT_EQ(secrets.checked.size(), 1u);

  // Another address right after a check waits for the spacing: its PASS stays in its
  // buffer, and is checked once the spacing is over.
  int other = Accept({192, 0, 2, 2});
  secrets.checked.clear();
  sockets.Feed(other, "PASS sesame\r\n");
  Pass();
  EXPECT_TRUE(secrets.checked.empty());
  EXPECT_TRUE(server.operThrottle.lineHeld);
  clock.Advance(0.2);
  Pass();
  EXPECT_EQ(secrets.checked.size(), 1u);
  EXPECT_EQ(SayEach(other, {"NICK carol", "USER c 0 * :C"}).substr(0, 19), ":irc.test 001 carol");
}

}  // namespace
}  // namespace kelpvane::testing
