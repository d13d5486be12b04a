// CAP negotiation and the capabilities of the standard dialect, each beside the classic
// dialect's bytes for the same lines.

#include <string>
#include <vector>

#include "channels/channels.h"
#include "irc/replies.h"
#include "server/session_fixture.h"
#include "state/capabilities.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

const std::string kOffer =
    "away-notify cap-notify echo-message multi-prefix server-time userhost-in-names";

class CapTest : public SessionTest {
 protected:
  CapTest() { server.settings.dialect = Dialect::kStandard; }

  // Feeds every line at once and runs enough passes for one line each.
  std::string SayAll(int peer, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    sockets.Feed(peer, bytes);
    Pass(static_cast<int>(lines.size()) + 2);
    return sockets.TakeReceived(peer);
  }

  // A client of the standard dialect registered with NICK and USER after asking for
  // `caps` (none: it never says CAP); its received bytes are taken.
  int Client(const std::string& nick, const std::string& caps = "") {
    int peer = Accept();
    std::vector<std::string> lines;
    if (!caps.empty()) lines = {"CAP LS 302", "CAP REQ :" + caps};
    lines.push_back("NICK " + nick);
    lines.push_back("USER " + nick + " 0 * :" + nick);
    if (!caps.empty()) lines.push_back("CAP END");
    SayAll(peer, lines);
    EXPECT_EQ(server.clients[SlotOf(peer)].regState, RegState::kRegistered) << nick;
    return peer;
  }

  // A client registered in the current dialect: with CAP and `caps` in the standard one,
  // with NICK alone in the classic one (which knows no CAP).
  int ClientIn(const std::string& nick, const std::string& caps) {
    return server.settings.dialect == Dialect::kStandard ? Client(nick, caps) : Register(nick);
  }

  // nick!user@host of the client on `peer`.
  std::string PrefixOf(int peer) { return UserPrefix(server, SlotOf(peer)); }
};

// One negotiation from a fresh connection: the lines it sends and what comes back in
// each dialect.
struct NegotiationCase {
  const char* name;
  std::vector<std::string> lines;
  std::string classic;
  std::string standard;
};

const std::string k451 = ":irc.test 451 :You have not registered\r\n";

TEST_F(CapTest, NegotiationBeforeRegistrationInBothDialects) {
  const NegotiationCase cases[] = {
      {"LS", {"CAP LS"}, k451, ":irc.test CAP * LS :" + kOffer + "\r\n"},
      {"LS 302", {"CAP LS 302"}, k451, ":irc.test CAP * LS :" + kOffer + "\r\n"},
      {"lower case", {"cap ls"}, k451, ":irc.test CAP * LS :" + kOffer + "\r\n"},
      {"REQ known",
       {"CAP REQ :multi-prefix server-time"},
       k451,
       ":irc.test CAP * ACK :multi-prefix server-time\r\n"},
      {"REQ one word", {"CAP REQ multi-prefix"}, k451, ":irc.test CAP * ACK :multi-prefix\r\n"},
      {"REQ unknown refuses all",
       {"CAP REQ :multi-prefix sasl", "CAP LIST"},
       k451 + k451,
       ":irc.test CAP * NAK :multi-prefix sasl\r\n:irc.test CAP * LIST :\r\n"},
      {"REQ then LIST",
       {"CAP REQ :userhost-in-names away-notify", "CAP LIST"},
       k451 + k451,
       ":irc.test CAP * ACK :userhost-in-names away-notify\r\n"
       ":irc.test CAP * LIST :away-notify userhost-in-names\r\n"},
      {"REQ off",
       {"CAP REQ :echo-message server-time", "CAP REQ :-echo-message", "CAP LIST"},
       k451 + k451 + k451,
       ":irc.test CAP * ACK :echo-message server-time\r\n"
       ":irc.test CAP * ACK :-echo-message\r\n"
       ":irc.test CAP * LIST :server-time\r\n"},
      {"later word wins",
       {"CAP REQ :server-time -server-time", "CAP LIST"},
       k451 + k451,
       ":irc.test CAP * ACK :server-time -server-time\r\n:irc.test CAP * LIST :\r\n"},
      {"cap-notify may go without 302",
       {"CAP LS", "CAP REQ :cap-notify", "CAP REQ :-cap-notify"},
       k451 + k451 + k451,
       ":irc.test CAP * LS :" + kOffer + "\r\n:irc.test CAP * ACK :cap-notify\r\n" +
           ":irc.test CAP * ACK :-cap-notify\r\n"},
      {"cap-notify stays with 302",
       {"CAP LS 302", "CAP REQ :-cap-notify"},
       k451 + k451,
       ":irc.test CAP * LS :" + kOffer + "\r\n:irc.test CAP * NAK :-cap-notify\r\n"},
      {"empty REQ", {"CAP REQ :"}, k451, ":irc.test CAP * NAK :\r\n"},
      {"LIST before anything", {"CAP LIST"}, k451, ":irc.test CAP * LIST :\r\n"},
      {"END alone", {"CAP END"}, k451, ""},
      {"unknown subcommand",
       {"CAP FOO", "CAP ACK :multi-prefix"},
       k451 + k451,
       ":irc.test 410 * FOO :Invalid CAP command\r\n:irc.test 410 * ACK :Invalid CAP command\r\n"},
      {"no subcommand", {"CAP"}, k451, ":irc.test 461 * CAP :Not enough parameters\r\n"},
  };
  for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
    server.settings.dialect = dialect;
    for (const NegotiationCase& c : cases) {
      int peer = Accept();
      std::string got = SayAll(peer, c.lines);
      EXPECT_EQ(got, dialect == Dialect::kClassic ? c.classic : c.standard)
          << c.name << (dialect == Dialect::kClassic ? " (classic)" : " (standard)");
      // Nothing but the negotiation happened: the connection still waits for NICK.
      EXPECT_EQ(server.clients[SlotOf(peer)].regState, RegState::kAuthSent) << c.name;
      sockets.PeerClose(peer);
      Pass(3);
    }
  }
}

TEST_F(CapTest, NegotiationHoldsTheWelcomeUntilEnd) {
  for (const char* opening : {"CAP LS 302", "CAP REQ :multi-prefix"}) {
    int peer = Accept();
    std::string before = SayAll(peer, {opening, "NICK alice", "USER al 0 * :Alice"});
    int n = SlotOf(peer);
    EXPECT_EQ(before.find(" 001 "), std::string::npos) << opening << ": " << before;
    EXPECT_TRUE(server.clients[n].capNegotiating) << opening;
    EXPECT_EQ(server.clients[n].regState, RegState::kAuthSent) << opening;
    // A LIST answers with the nick now that one is set, and holds nothing further.
    EXPECT_EQ(SayAll(peer, {"CAP LIST"}).substr(0, 25), ":irc.test CAP alice LIST ") << opening;

    std::string after = SayAll(peer, {"CAP END"});
    EXPECT_EQ(after.substr(0, 16), ":irc.test 001 al") << opening << ": " << after;
    EXPECT_EQ(server.clients[n].regState, RegState::kRegistered) << opening;
    EXPECT_FALSE(server.clients[n].capNegotiating);
    sockets.PeerClose(peer);
    Pass(3);
  }
}

TEST_F(CapTest, ListAloneHoldsNothing) {
  int peer = Accept();
  SayAll(peer, {"CAP LIST", "NICK alice", "USER al 0 * :Alice"});
  EXPECT_EQ(server.clients[SlotOf(peer)].regState, RegState::kRegistered);
}

TEST_F(CapTest, AfterRegistrationCapIsAnsweredAndHoldsNothing) {
  int peer = Client("alice");
  int n = SlotOf(peer);
  EXPECT_EQ(SayAll(peer, {"CAP LS 302", "CAP REQ :multi-prefix", "CAP LIST", "CAP END", "CAP"}),
            ":irc.test CAP alice LS :" + kOffer +
                "\r\n"
                ":irc.test CAP alice ACK :multi-prefix\r\n"
                ":irc.test CAP alice LIST :multi-prefix\r\n"
                ":irc.test 461 alice CAP :Not enough parameters\r\n");
  EXPECT_FALSE(server.clients[n].capNegotiating);
  EXPECT_EQ(server.clients[n].caps, kCapMultiPrefix);
}

TEST_F(CapTest, ClassicKnowsNoCapAndRegistersAsBefore) {
  server.settings.dialect = Dialect::kClassic;
  int peer = Accept();
  EXPECT_EQ(Say(peer, "CAP LS 302\r\n"), k451);
  std::string welcome = Say(peer, "NICK alice\r\n");
  EXPECT_EQ(welcome.substr(0, 19), ":irc.test 001 alice") << welcome;
  EXPECT_EQ(Say(peer, "CAP REQ :multi-prefix\r\n"), ":irc.test 421 CAP :Unknown command (CAP)\r\n");
  EXPECT_EQ(server.clients[SlotOf(peer)].caps, 0);
  EXPECT_FALSE(server.clients[SlotOf(peer)].capNegotiating);
}

TEST_F(CapTest, ANewClientOnTheSlotStartsWithoutCapabilities) {
  int peer = Client("alice", "server-time echo-message");
  int n = SlotOf(peer);
  EXPECT_EQ(server.clients[n].caps, kCapServerTime | kCapEchoMessage);
  EXPECT_TRUE(server.clients[n].capVersion302);
  SayAll(peer, {"QUIT :bye"});
  Pass(3);
  EXPECT_EQ(server.clients[n].caps, 0);
  EXPECT_FALSE(server.clients[n].capVersion302);
  EXPECT_FALSE(server.clients[n].capNegotiating);
}

// The fake clock's instant as the time tag writes it.
const std::string kTag = "@time=2026-12-21T15:53:27.042Z ";

const char* DialectName(Dialect dialect) {
  return dialect == Dialect::kClassic ? "classic" : "standard";
}

// One line a client sends in #c and who hears it. bob has server-time, carol no
// capability; the actor has echo-message and server-time. Classic: nobody can have any,
// so everybody who hears it gets the bare line. Standard: bob and the actor get it behind
// the time tag, carol gets the very same bare line as in classic.
struct CausedCase {
  const char* name;
  int actor;  // 0: alice (the channel's operator), 1: dave
  std::string line;
  std::string relayed;  // as others see it, untagged
  bool toBob;
  bool toCarol;
  bool actorClassic;                 // the actor hears it in the classic dialect
  bool actorStandard;                // ... in the standard one (its echo, for PRIVMSG and NOTICE)
  std::string relayedStandard = {};  // where the standard dialect relays other bytes
};

TEST_F(CapTest, CausedLinesCarryTheTimeTagAndEchoOnlyForThoseWhoAskedInBothDialects) {
  for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
    server.settings.dialect = dialect;
    const std::string c = dialect == Dialect::kClassic ? "#old" : "#new";
    int alice = ClientIn("alice", "echo-message server-time");
    int dave = ClientIn("dave", "server-time echo-message");
    int bob = ClientIn("bob", "server-time");
    int carol = ClientIn("carol", "");
    for (int peer : {alice, bob, carol}) Say(peer, "JOIN " + c + "\r\n");
    for (int peer : {alice, bob, carol, dave}) sockets.TakeReceived(peer);
    clock.seconds = 57207.042;
    const std::string a = ":" + PrefixOf(alice);
    const std::string d = ":" + PrefixOf(dave);
    const std::string dan = ":dan!" + server.clients[SlotOf(dave)].userName + "@" +
                            server.clients[SlotOf(dave)].hostName;

    const CausedCase cases[] = {
        {"JOIN", 1, "JOIN " + c, d + " JOIN " + c + "\r\n", true, true, true, true},
        {"channel PRIVMSG", 0, "PRIVMSG " + c + " :hi all", a + " PRIVMSG " + c + " :hi all\r\n",
         true, true, false, true},
        {"channel NOTICE", 0, "NOTICE " + c + " :note", a + " NOTICE " + c + " :note\r\n", true,
         true, false, true},
        {"private PRIVMSG", 0, "PRIVMSG bob :psst", a + " PRIVMSG bob :psst\r\n", true, false,
         false, true},
        {"private NOTICE", 0, "NOTICE bob :psst", a + " NOTICE bob :psst\r\n", true, false, false,
         true},
        {"TOPIC", 0, "TOPIC " + c + " :news", a + " TOPIC " + c + " :news\r\n", true, true, true,
         true},
        {"MODE", 0, "MODE " + c + " +m", ":alice MODE " + c + " +m\r\n", true, true, true, true,
         a + " MODE " + c + " +m\r\n"},
        {"KICK", 0, "KICK " + c + " dave :out", a + " KICK " + c + " dave :out\r\n", true, true,
         true, true},
        {"JOIN again", 1, "JOIN " + c, d + " JOIN " + c + "\r\n", true, true, true, true},
        {"PART", 1, "PART " + c, d + " PART " + c + "\r\n", true, true, true, true},
        {"JOIN once more", 1, "JOIN " + c, d + " JOIN " + c + "\r\n", true, true, true, true},
        {"NICK", 1, "NICK dan", d + " NICK dan\r\n", true, true, true, true},
        {"QUIT", 1, "QUIT gone", dan + " QUIT :gone\r\n", true, true, false, false,
         dan + " QUIT :Quit: gone\r\n"},
    };
    const bool standard = dialect == Dialect::kStandard;
    for (const CausedCase& given : cases) {
      CausedCase row = given;
      if (standard && !row.relayedStandard.empty()) row.relayed = row.relayedStandard;
      int actor = row.actor == 0 ? alice : dave;
      sockets.Feed(actor, row.line + "\r\n");
      Pass(2);
      const std::string tag = standard ? kTag : "";
      const std::string where = std::string(row.name) + " (" + DialectName(dialect) + ")";
      EXPECT_EQ(sockets.TakeReceived(bob), row.toBob ? tag + row.relayed : "") << where;
      EXPECT_EQ(sockets.TakeReceived(carol), row.toCarol ? row.relayed : "") << where;
      // The joiner's own JOIN is followed by the channel's replies; the quitter hears
      // its closing line.
      const std::string own = sockets.TakeReceived(actor);
      const std::string mine = tag + row.relayed;
      const bool hears = standard ? row.actorStandard : row.actorClassic;
      if (row.line.rfind("QUIT", 0) == 0) {
        EXPECT_EQ(own.substr(0, 6), "ERROR ") << where;
      } else if (row.line.rfind("JOIN", 0) == 0) {
        EXPECT_EQ(own.substr(0, mine.size()), mine) << where;
      } else {
        EXPECT_EQ(own, hears ? mine : "") << where;
      }
      // alice shares the channel with dave and hears what he does, tagged as bob does.
      // The other actor is a member too, with server-time, and hears what carol hears.
      int other = row.actor == 0 ? dave : alice;
      EXPECT_EQ(sockets.TakeReceived(other), row.toCarol ? tag + row.relayed : "") << where;
    }
    clock.seconds = 57207.0;
    // The next dialect's clients take the same nicks.
    for (int peer : {alice, bob, carol}) sockets.Feed(peer, "QUIT\r\n");
    Pass(3);
  }
}

TEST_F(CapTest, AnEchoReachesASenderOutsideTheChannelButNeverTwiceToItself) {
  int alice = Client("alice", "echo-message");
  int bob = Client("bob");
  Say(bob, "JOIN #c\r\n");
  Say(bob, "MODE #c -n\r\n");
  sockets.TakeReceived(bob);
  const std::string a = ":" + PrefixOf(alice);
  EXPECT_EQ(Say(alice, "PRIVMSG #c :from outside\r\n"), a + " PRIVMSG #c :from outside\r\n");
  EXPECT_EQ(sockets.TakeReceived(bob), a + " PRIVMSG #c :from outside\r\n");
  EXPECT_EQ(Say(alice, "PRIVMSG alice :me\r\n"), a + " PRIVMSG alice :me\r\n");
  // A refused message is not echoed: only the refusal comes back.
  std::string refused = Say(alice, "PRIVMSG nobody :lost\r\n");
  EXPECT_NE(refused.find(" 401 "), std::string::npos) << refused;
  EXPECT_EQ(refused.find("PRIVMSG"), std::string::npos) << refused;
}

// NAMES as each viewer sees a channel of exactly ten members (one full line, so no
// trailing blank in either dialect): alice holds q, o and v, bob v.
struct NamesCase {
  const char* viewer;
  const char* caps;
  bool multiPrefix;
  bool userhost;
};

TEST_F(CapTest, NamesShowsEveryStatusAndUserHostToThoseWhoAskedInBothDialects) {
  const NamesCase cases[] = {
      {"plain", "", false, false},
      {"stacked", "multi-prefix", true, false},
      {"hosted", "userhost-in-names", false, true},
      {"both", "userhost-in-names multi-prefix", true, true},
  };
  const char* fillers[] = {"f1", "f2", "f3", "f4"};
  for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
    server.settings.dialect = dialect;
    std::vector<int> peers = {ClientIn("alice", ""), ClientIn("bob", "")};
    for (const NamesCase& c : cases) peers.push_back(ClientIn(c.viewer, c.caps));
    for (const char* nick : fillers) peers.push_back(ClientIn(nick, ""));
    for (int peer : peers) Say(peer, "JOIN #c\r\n");
    Say(peers[0], "MODE #c +v alice\r\n");
    Say(peers[0], "MODE #c +v bob\r\n");
    AddStatusLetter(server, SlotOf(peers[0]), FindChannel(server, "#c"), 'q');
    for (int peer : peers) sockets.TakeReceived(peer);

    const bool standard = dialect == Dialect::kStandard;
    for (std::size_t v = 0; v < std::size(cases); ++v) {
      const NamesCase& c = cases[v];
      // What a capability changes exists in the standard dialect only.
      const bool stacked = standard && c.multiPrefix;
      const bool hosted = standard && c.userhost;
      std::string names;
      for (std::size_t m = 0; m < peers.size(); ++m) {
        if (m > 0) names += ' ';
        if (m == 0) names += stacked ? "~@+" : "~";
        if (m == 1) names += "+";
        names += hosted ? PrefixOf(peers[m]) : server.clients[SlotOf(peers[m])].nick;
      }
      const std::string nick = c.viewer;
      EXPECT_EQ(Say(peers[2 + v], "NAMES #c\r\n"), ":irc.test 353 " + nick + " = #c :" + names +
                                                       "\r\n:irc.test 366 " + nick +
                                                       " #c :End of /NAMES list\r\n")
          << c.viewer << " (" << DialectName(dialect) << ")";
    }
    for (int peer : peers) sockets.Feed(peer, "QUIT\r\n");
    Pass(3);
  }
}

// WHO's flags show a member's status as NAMES does: every symbol under multi-prefix.
// The classic WHO lists nobody.
TEST_F(CapTest, WhoFlagsShowEveryStatusToThoseWhoAskedForMultiPrefixInBothDialects) {
  for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
    SCOPED_TRACE(DialectName(dialect));
    server.settings.dialect = dialect;
    int alice = ClientIn("alice", "");
    int bob = ClientIn("bob", "");
    int plain = ClientIn("carol", "");
    int stacked = ClientIn("dave", "multi-prefix");
    for (int peer : {alice, bob, plain, stacked}) Say(peer, "JOIN #c\r\n");
    Say(alice, "MODE #c +o bob\r\n");
    Say(alice, "MODE #c +v bob\r\n");
    const bool standard = dialect == Dialect::kStandard;
    for (int viewer : {plain, stacked}) {
      const std::string nick = server.clients[SlotOf(viewer)].nick;
      sockets.TakeReceived(viewer);
      const std::string reply = Say(viewer, "WHO #c\r\n");
      const std::string end = ":irc.test 315 " + nick + " #c :End of " +
                              std::string(standard ? "WHO list" : "/WHO list") + "\r\n";
      if (!standard) {
        EXPECT_EQ(reply, end);
        continue;
      }
      const std::string flags = viewer == stacked ? "H@+" : "H@";
      EXPECT_NE(reply.find(" " + server.settings.hostname + " bob " + flags + " :0 "),
                std::string::npos)
          << nick << ": " << reply;
      EXPECT_NE(reply.find(end), std::string::npos) << reply;
    }
    for (int peer : {alice, bob, plain, stacked}) sockets.Feed(peer, "QUIT\r\n");
    Pass(3);
  }
}

TEST_F(CapTest, NamesWithUserHostFillLinesByBytes) {
  int viewer = Client("viewer", "userhost-in-names");
  Say(viewer, "JOIN #c\r\n");
  std::vector<int> peers;
  for (int i = 0; i < 8; ++i) {
    // Long user names make each entry near 200 bytes: two fit a line, not ten.
    int peer = Accept();
    SayAll(peer,
           {"USER " + std::string(180, 'u') + " 0 * :x", "NICK n" + std::to_string(i), "JOIN #c"});
    peers.push_back(peer);
  }
  sockets.TakeReceived(viewer);
  std::string reply = Say(viewer, "NAMES #c\r\n");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = reply.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    std::string line = reply.substr(start, end - start);
    EXPECT_LE(line.size() + 2, 512U) << line;
    if (line.find(" 353 ") != std::string::npos) lines.push_back(line);
  }
  // The viewer's short entry and two long ones, then two long ones a line.
  ASSERT_EQ(lines.size(), 4U) << reply;
  // A line cut short by its bytes ends with no blank.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i].back(), ' ') << lines[i];
  EXPECT_NE(reply.find(" 366 viewer #c :"), std::string::npos) << reply;
}

TEST_F(CapTest, AMessageToTheOperatorsOfAChannelIsTaggedAndEchoedLikeOneToAllOfIt) {
  int alice = Client("alice", "echo-message server-time");
  int bob = Client("bob", "server-time");
  int carol = Client("carol");
  SayAll(alice, {"JOIN #s"});
  SayAll(bob, {"JOIN #s"});
  SayAll(carol, {"JOIN #s"});
  SayAll(alice, {"MODE #s +o bob"});
  for (int peer : {alice, bob, carol}) sockets.TakeReceived(peer);
  clock.seconds = 57207.042;
  const std::string line = ":" + PrefixOf(alice) + " PRIVMSG @#s :ops only\r\n";
  EXPECT_EQ(SayAll(alice, {"PRIVMSG @#s :ops only"}), kTag + line);
  EXPECT_EQ(sockets.TakeReceived(bob), kTag + line);
  EXPECT_EQ(sockets.TakeReceived(carol), "");
}

TEST_F(CapTest, AwayNotifyTellsPeersThatAskedInBothDialects) {
  struct Step {
    const char* carolSays;
    std::string standardToAlice;  // classic: alice can ask for nothing and hears nothing
  };
  for (Dialect dialect : {Dialect::kClassic, Dialect::kStandard}) {
    server.settings.dialect = dialect;
    int alice = ClientIn("alice", "away-notify");
    int bob = ClientIn("bob", "");
    int carol = ClientIn("carol", "");
    for (int peer : {alice, bob, carol}) Say(peer, "JOIN #c\r\n");
    Say(alice, "JOIN #d\r\n");
    for (int peer : {alice, bob, carol}) sockets.TakeReceived(peer);
    const std::string c = ":" + PrefixOf(carol);
    const Step steps[] = {
        {"AWAY :lunch", c + " AWAY :lunch\r\n"},
        {"AWAY :still lunch", c + " AWAY :still lunch\r\n"},
        {"AWAY", c + " AWAY\r\n"},
        // An away user's JOIN is followed by its away text; one AWAY though two channels
        // are shared now.
        {"AWAY :gone", c + " AWAY :gone\r\n"},
        {"JOIN #d", c + " JOIN #d\r\n" + c + " AWAY :gone\r\n"},
    };
    const bool standard = dialect == Dialect::kStandard;
    for (const Step& step : steps) {
      std::string own = Say(carol, std::string(step.carolSays) + "\r\n");
      Pass();
      std::string where = std::string(step.carolSays) + " (" + DialectName(dialect) + ")";
      std::string toAlice = sockets.TakeReceived(alice);
      if (std::string(step.carolSays).rfind("JOIN", 0) == 0 && !standard) {
        EXPECT_EQ(toAlice, c + " JOIN #d\r\n") << where;
      } else {
        EXPECT_EQ(toAlice, standard ? step.standardToAlice : "") << where;
      }
      EXPECT_EQ(sockets.TakeReceived(bob), "") << where;
      // carol's own reply is each dialect's 306.
      if (std::string(step.carolSays).rfind("AWAY :", 0) == 0) {
        EXPECT_EQ(own, standard ? ":irc.test 306 carol :You have been marked as being away\r\n"
                                : ":irc.test 306 carol :You are now marked as being away\r\n")
            << where;
      }
    }
    // A joiner that is not away brings no AWAY.
    Say(bob, "PART #c\r\n");
    Say(bob, "JOIN #c\r\n");
    const std::string b = ":" + PrefixOf(bob);
    EXPECT_EQ(sockets.TakeReceived(alice), b + " PART #c\r\n" + b + " JOIN #c\r\n");
    for (int peer : {alice, bob, carol}) sockets.Feed(peer, "QUIT\r\n");
    Pass(3);
  }
}

}  // namespace
}  // namespace kelpvane::testing
