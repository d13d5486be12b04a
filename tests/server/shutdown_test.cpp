// The shutdown: the farewell question, the notices to every connected client's nick
// and channels, and every handle given back, with the closing texts in order.

#include <optional>
#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

// Runs ShutDown against a server built on fake sockets and a fake console, then compares what each
// peer received, what the console printed and the order of the socket calls. The fixture puts
// registered clients into channels and builds the expected notice text. Each test first brings the
// server to a known state with passes, queues the administrator's answer, and only then calls
// ShutDown, because the answer is read inside that call.
const std::vector<std::string> kClosingTexts = {
    "Releasing all socket handles... done!",
    "",
    "Thank you for using Kelpvane-1.0.0-testing.",
    "You are now back in the mundane world of DOS.",
};

const std::string kDefaultFarewell =
    "Administrator manually shut down this server, you are being disconnected.";

class ShutDownTest : public ServerTest {
 protected:
  // A registered client in the channels named, set in the tables directly.
  int InChannels(const std::string& nick, const std::vector<std::string>& names) {
    // Registering comes first because the slot number is needed for both lists below.
    int peer = Register(nick);
    int n = SlotOf(peer);
    for (const std::string& name : names) {
      // Takes the channel already bearing the name, otherwise the first unnamed one, counting from
      // 1. With alice in #a and #b, those become channels 1 and 2; bob's #b then stops at 2 and
      // shares it.
      int c = 1;
      while (!server.channels[c].name.empty() && server.channels[c].name != name) ++c;
      server.channels[c].name = name;
      // Membership is kept on both sides, so the channel's member list and the client's channel
      // list must change together.
      server.channels[c].members.push_back(static_cast<char>(n));
      server.clients[n].channelList.push_back(static_cast<char>(c));
    }
    return peer;
  }

  // The prefix carries the host name irc.test, so a server under test must have that hostname
  // setting for the text to match.
  std::string Notice(const std::string& target, const std::string& message) {
    return ":System!Kelpvane@irc.test NOTICE " + target + " :" + message + "\r\n";
  }

  // `first` is a line count taken before the step under test and must not exceed the current
  // number of lines.
  std::vector<std::string> LinesFrom(std::size_t first) const {
    return std::vector<std::string>(console.lines.begin() + static_cast<long>(first),
                                    console.lines.end());
  }
};

TEST_F(ShutDownTest, WithNobodyOnlineItGoesStraightToReleasingTheHandles) {
  Pass(3);
  std::size_t before = console.lines.size();
  ShutDown(server);
  EXPECT_EQ(LinesFrom(before), kClosingTexts);
  EXPECT_TRUE(console.readPrompts.empty()) << "no farewell asked for";
  EXPECT_EQ(sockets.calls.back(), "release-all");
  EXPECT_EQ(sockets.LiveHandles(), 0);
}

TEST_F(ShutDownTest, SendsTheFarewellToTheNickAndEachChannelThenReleasesAll) {
  int alice = InChannels("alice", {"#a", "#b"});
  int bob = InChannels("bob", {"#b"});
  Pass();
  sockets.TakeReceived(alice);
  sockets.TakeReceived(bob);
  console.answers.push_back(std::string("Back soon"));
  std::size_t before = console.lines.size();
  // Dropping the earlier calls leaves only those of the shutdown for the order check below.
  sockets.calls.clear();
  ShutDown(server);

  EXPECT_EQ(sockets.TakeReceived(alice),
            Notice("alice", "Back soon") + Notice("#a", "Back soon") + Notice("#b", "Back soon"));
  EXPECT_EQ(sockets.TakeReceived(bob), Notice("bob", "Back soon") + Notice("#b", "Back soon"));
  EXPECT_TRUE(sockets.ClosedByServer(alice));
  EXPECT_TRUE(sockets.ClosedByServer(bob));
  EXPECT_EQ(sockets.LiveHandles(), 0);

  std::vector<std::string> expected = {
      "Please enter a message below explaining why the server is shutting down, or",
      "leave it blank for the default shutdown message.",
      "",
      "Please wait, sending server shutdown message to 2 connected users... done!",
  };
  expected.insert(expected.end(), kClosingTexts.begin(), kClosingTexts.end());
  EXPECT_EQ(LinesFrom(before), expected);
  EXPECT_EQ(console.readPrompts, (std::vector<std::string>{">"}));

  // Each client's notices are flushed before the next client's; the release comes last.
  std::vector<std::string> kinds;
  // Keeps the word before the first space; "release-all" has none, so it stays whole. Alice gives
  // three sends (nick, #a, #b) and a flush, bob two sends and a flush.
  for (const std::string& call : sockets.calls) kinds.push_back(call.substr(0, call.find(' ')));
  EXPECT_EQ(kinds, (std::vector<std::string>{"send", "send", "send", "flush", "send", "send",
                                             "flush", "release-all"}));
}

TEST_F(ShutDownTest, AnEmptyAnswerASignalDuringTheReadOrASigtermGiveTheDefault) {
  struct Case {
    const char* name;
    // No value stands for a read cut short, which differs from an empty line that was entered.
    std::optional<std::string> answer;
    bool bySignal;
  };
  const std::vector<Case> cases = {
      {"empty line", std::string(), false},
      {"signal during the read", std::nullopt, false},
      {"SIGTERM: not asked", std::string("never read"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own sockets and console, since prompts, output and released handles
    // would otherwise carry over from the case before.
    FakeSocketService freshSockets;
    FakeConsole freshConsole;
    Server fresh{freshSockets, freshConsole, clock, files, secrets, waiter, events, serviceManager};
    fresh.settings.hostname = "irc.test";
    fresh.settings.port = 6667;
    RunPass(fresh);
    int peer = freshSockets.Connect();
    RunPass(fresh);
    // Discards what the peer was sent on arrival, so the comparison below sees the shutdown notice
    // alone.
    freshSockets.TakeReceived(peer);
    freshConsole.answers.push_back(c.answer);
    fresh.quitBySignal = c.bySignal;
    ShutDown(fresh);
    // The client never registered: its nick is empty.
    EXPECT_EQ(freshSockets.TakeReceived(peer), Notice("", kDefaultFarewell));
    EXPECT_EQ(freshConsole.readPrompts.size(), c.bySignal ? 0u : 1u);
    bool asked = freshConsole.Output().find("Please enter a message") != std::string::npos;
    EXPECT_EQ(asked, !c.bySignal);
    EXPECT_NE(freshConsole.Output().find(
                  "Please wait, sending server shutdown message to 1 connected users... done!"),
              std::string::npos);
  }
}

TEST_F(ShutDownTest, OnlyConnectedSlotsAreToldAndTheCountIsTheLatestPass) {
  int alice = Register("alice");
  int bob = Register("bob");
  sockets.PeerReset(bob);
  // This pass lets the server notice the reset, bringing the count from 2 to 1 before ShutDown
  // prints it.
  Pass();
  ASSERT_EQ(server.onlineCount, 1);
  console.answers.push_back(std::string("bye"));
  ShutDown(server);
  EXPECT_EQ(sockets.TakeReceived(alice), Notice("alice", "bye"));
  EXPECT_NE(console.Output().find("sending server shutdown message to 1 connected users... "),
            std::string::npos);
}

}  // namespace
}  // namespace kelpvane::testing
