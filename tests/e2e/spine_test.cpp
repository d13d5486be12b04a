// The running server as a whole: its start-up and closing texts, its 30 connection
// slots, handle reuse over many connections, the ways it stops, and the start-ups it
// refuses.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"

namespace kelpvane::e2e {
namespace {

constexpr char kVersion[] = "Kelpvane-1.0.0-testing";
constexpr int kSlots = 30;
// The version and credit lines that every start writes first.
constexpr std::size_t kCreditLines = 5;
// A newcomer beyond the slots is refused or closed once a pass has run; this bound only
// tells that apart from a connection left hanging.
constexpr Duration kTurnAwayBound = 3s;
// How long a client is watched to see that the server keeps it.
constexpr Duration kHoldBound = 1s;

const std::string kAuthNotices =
    ":irc.e2e.test NOTICE AUTH :*** Looking up your hostname...\r\n"
    ":irc.e2e.test NOTICE AUTH :*** Not checking Ident\r\n"
    ":irc.e2e.test NOTICE AUTH :*** Couldn't look up your hostname\r\n"
    ":irc.e2e.test NOTICE AUTH :*** If it hangs here, type \x02/NICK NICKNAME\x02 and it "
    "should continue.\r\n";

const std::vector<std::string> kClosingTexts = {
    "Releasing all socket handles... done!",
    "",
    std::string("Thank you for using ") + kVersion + ".",
    "You are now back in the mundane world of DOS.",
};

// Whatever a newly accepted client has received so far is the start of the AUTH notices.
bool ReceivedOnlyAuthSoFar(const Client& client) {
  const std::string& got = client.Transcript();
  std::size_t length = std::min(got.size(), kAuthNotices.size());
  return got.size() <= kAuthNotices.size() && got.compare(0, length, kAuthNotices, 0, length) == 0;
}

// A newcomer is taken in: it hears the AUTH notices, or nothing but stays connected.
bool GetsIn(Client& client) {
  if (!client.Connected()) return false;
  if (auto line = client.ReadLine(kHoldBound)) return ReceivedOnlyAuthSoFar(client);
  return !client.Ended();
}

// A newcomer is refused, or its connection ends within the bound.
bool TurnedAway(int port) {
  Client newcomer(port);
  return !newcomer.Connected() || newcomer.WaitForEnd(kTurnAwayBound);
}

std::vector<Client> ConnectClients(int port, int count) {
  std::vector<Client> clients;
  for (int i = 0; i < count; ++i) {
    clients.emplace_back(port);
    EXPECT_TRUE(clients.back().Connected()) << "client " << i + 1;
  }
  return clients;
}

// Gives the server time to take a fresh connection in: a server that registers sends
// the AUTH notices at once; one that does not yet says nothing, and the bound passes.
void SettleAccepted(Client& client) {
  client.WaitForLine(Contains("NOTICE AUTH"), kHoldBound);
}

// Every held client is still connected and has heard nothing but the AUTH notices.
void ExpectAllHeld(std::vector<Client>& clients) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i].StillOpen()) << "client " << i + 1 << " was dropped";
    EXPECT_TRUE(ReceivedOnlyAuthSoFar(clients[i]))
        << "client " << i + 1 << " got: " << clients[i].Transcript();
  }
}

// The output ends with the closing texts.
void ExpectClosingTexts(const ServerProcess& server) {
  auto lines = server.OutputLines();
  ASSERT_GE(lines.size(), kClosingTexts.size()) << server.Output();
  std::vector<std::string> tail(lines.end() - static_cast<long>(kClosingTexts.size()), lines.end());
  EXPECT_EQ(tail, kClosingTexts) << server.Output();
}

bool HasLine(const ServerProcess& server, const std::string& text) {
  auto lines = server.OutputLines();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// ------------------------------------------------------------------- start-up texts

struct LineEndCase {
  const char* name;
  const char* lineEnd;
};

void PrintTo(const LineEndCase& lineEnd, std::ostream* out) {
  *out << lineEnd.name;
}

class StartUpTexts : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(StartUpTexts, ArePlainLinesInTheirOrder) {
  ServerOptions options;
  options.lineEnd = GetParam().lineEnd;
  // Cached as "Welcome", CR, a space for the empty line, CR, "to the test", CR.
  options.motd = "Welcome\r\n\r\nto the test\r\n";
  ServerProcess server(options);
  ASSERT_TRUE(server.StartAndWaitReady());
  // Free ports are usually above 32767: the port is not read as a 16-bit signed number.
  const std::string port = std::to_string(server.port());

  auto lines = server.OutputLines();
  ASSERT_GE(lines.size(), 4u) << server.Output();
  EXPECT_EQ(lines[0], kVersion);
  EXPECT_FALSE(lines[1].empty()) << "first credit line";
  EXPECT_FALSE(lines[2].empty()) << "second credit line";
  EXPECT_EQ(lines[3], "");
  const std::vector<std::string> expected = {
      "Loading Kelpvane configuration file...",
      "",
      "Max connections: 30",
      "Port: " + port,
      "Hostname: irc.e2e.test",
      "Network name: E2ENet",
      "Ping interval: 90 seconds",
      "Ping timeout: 120 seconds",
      "",
      "Caching MOTD to RAM... OK! (22 bytes)",
      "",
      "Initializing server... OK!",
      "Kelpvane is listening for connections on port " + port + ".",
      "",
      "Ready.",
  };
  std::vector<std::string> rest(lines.begin() + 4, lines.end());
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(server.Output().find('\x1b'), std::string::npos) << "escape sequences in plain mode";
}

std::string LineEndName(const ::testing::TestParamInfo<LineEndCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(SettingsLineEnds, StartUpTexts,
                         ::testing::Values(LineEndCase{"CrLf", "\r\n"}, LineEndCase{"Lf", "\n"},
                                           LineEndCase{"Cr", "\r"}),
                         LineEndName);

// ------------------------------------------------------------------- slots and handles

TEST(Slots, ThirtyAreHeldTheThirtyFirstIsTurnedAwayAndAFreedSlotIsReused) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  auto clients = ConnectClients(server.port(), kSlots);
  EXPECT_TRUE(TurnedAway(server.port())) << "the 31st connection was left hanging";
  ExpectAllHeld(clients);

  // The leaver half-closes so that the server's end of it shows when the slot is free.
  clients.front().ShutDownSending();
  ASSERT_TRUE(clients.front().WaitForEnd()) << "the server did not end a closed link";
  clients.erase(clients.begin());
  bool admitted = false;
  for (int attempt = 0; attempt < 3 && !admitted; ++attempt) {
    Client newcomer(server.port());
    admitted = GetsIn(newcomer);
    if (admitted) clients.push_back(std::move(newcomer));
  }
  EXPECT_TRUE(admitted) << "no newcomer got the freed slot";
  EXPECT_TRUE(TurnedAway(server.port())) << "a 31st connection was left hanging";
  ExpectAllHeld(clients);
  EXPECT_TRUE(server.Running());
}

TEST(Slots, EveryAcceptedClientHearsTheAuthNoticesOnce) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  auto clients = ConnectClients(server.port(), kSlots);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    for (int line = 0; line < 4; ++line) {
      ASSERT_TRUE(clients[i].ReadLine()) << "client " << i + 1 << " line " << line + 1;
    }
  }
  // A PING answered after the notices: a wrongly repeated notice is due before its PONG.
  const std::string pong = ":irc.e2e.test PONG irc.e2e.test :after the notices\r\n";
  for (std::size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i].Send("PING :after the notices\r\n")) << "client " << i + 1;
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i].WaitForLine(Contains(" PONG "))) << "client " << i + 1;
    EXPECT_EQ(clients[i].Transcript(), kAuthNotices + pong) << "client " << i + 1;
  }
}

TEST(Slots, AThousandConnectionsInARowLeakNoHandles) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  constexpr int kCycles = 1000;
  // Only a server that stops taking connections altogether gets near this bound.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stalled at cycle " << cycle;
    Client client(server.port());
    ASSERT_TRUE(client.Connected()) << "cycle " << cycle;
    if (cycle % 2 == 0) {
      client.Close();  // gone before the server even looks
    } else {
      // Taken into a slot (its AUTH notices arrive), then half-closed: the server's
      // end of the link shows that it has released it, which also keeps the accept
      // queue short.
      ASSERT_TRUE(client.ReadLine()) << "cycle " << cycle << " was not served";
      client.ShutDownSending();
      ASSERT_TRUE(client.WaitForEnd()) << "cycle " << cycle;
    }
  }
  // With a leaked handle or slot, 30 clients would no longer fit.
  auto clients = ConnectClients(server.port(), kSlots);
  EXPECT_TRUE(TurnedAway(server.port()));
  ExpectAllHeld(clients);
  EXPECT_TRUE(server.Running());
}

// ------------------------------------------------------------------- stopping

TEST(Stopping, ShutdownSignalsGiveTheClosingTextsAndExitZero) {
  struct Case {
    const char* name;
    int signalNumber;
    bool clientOnline;
    bool asksForFarewell;  // SIGINT stands for the administrator, who is asked
  };
  const Case cases[] = {
      {"SIGTERM, a client online", SIGTERM, true, false},
      {"SIGTERM, nobody online", SIGTERM, false, false},
      {"SIGINT, a client online", SIGINT, true, true},
      {"SIGINT, nobody online", SIGINT, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWaitReady());
    std::optional<Client> client;
    if (c.clientOnline) {
      client.emplace(server.port());
      ASSERT_TRUE(client->Connected());
      SettleAccepted(*client);
    }
    server.Signal(c.signalNumber);
    if (c.asksForFarewell) {
      EXPECT_TRUE(server.WaitForOutputLine([](std::string_view line) {
        return line == "leave it blank for the default shutdown message.";
      }));
      server.Type("\n");
    }
    // Standard input stays open: a server that waits on it when it should not hangs here.
    auto status = server.WaitExit();
    ASSERT_TRUE(status) << "the server did not stop";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
    ExpectClosingTexts(server);
    if (client) {
      EXPECT_TRUE(client->WaitForEnd()) << "the client's link outlived the server";
    }
  }
}

TEST(Stopping, QuitOnStandardInputStopsWithExitZero) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  ASSERT_TRUE(server.Type("quit\n"));
  auto status = server.WaitExit();
  ASSERT_TRUE(status) << "quit did not stop the server";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  ExpectClosingTexts(server);
  // Nobody was online, so no farewell was asked for.
  EXPECT_EQ(server.Output().find("Please enter a message"), std::string::npos);
}

TEST(Stopping, EndOfStandardInputLeavesTheServerRunning) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  server.CloseInput();
  Client first(server.port());
  EXPECT_TRUE(GetsIn(first));
  Client second(server.port());
  EXPECT_TRUE(GetsIn(second));
  EXPECT_TRUE(first.StillOpen());
  EXPECT_TRUE(server.Running());
  ExitStatus status = server.Stop();
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  ExpectClosingTexts(server);
}

// A signal that lands during a pass (here the passes that handle a client's close)
// must end the wait that follows at once, not when the wait would have ended anyway at
// the next half or full second. Twenty rounds, as the window is narrow.
TEST(Stopping, SigtermRightAfterAClientQuitEndsTheServerAtOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWaitReady());
    Client alice(server.port());
    ASSERT_TRUE(Register(alice, "alice"));
    alice.ReadLinesUntilQuiet(100ms);
    ASSERT_TRUE(alice.Send("QUIT :bye\r\n"));
    ASSERT_TRUE(alice.WaitForEnd());
    alice.Close();
    auto start = std::chrono::steady_clock::now();
    server.Signal(SIGTERM);
    auto status = server.WaitExit();
    auto took = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(status) << "the server did not stop";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
    EXPECT_LT(took, 300ms) << "SIGTERM was seen only when the wait ended";
  }
}

TEST(Stopping, SigtermSendsTheDefaultFarewellToRegisteredClients) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  Client alice(server.port());
  ASSERT_TRUE(Register(alice, "alice"));
  alice.ReadLinesUntilQuiet(300ms);  // the rest of the welcome
  server.Signal(SIGTERM);
  EXPECT_TRUE(alice.WaitForLine([](std::string_view line) {
    return line ==
           ":System!Kelpvane@irc.e2e.test NOTICE alice :Administrator manually shut down this "
           "server, you are being disconnected.";
  }));
  EXPECT_TRUE(alice.WaitForEnd());
  auto status = server.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  EXPECT_TRUE(
      HasLine(server, "Please wait, sending server shutdown message to 1 connected users... done!"))
      << server.Output();
  ExpectClosingTexts(server);
}

TEST(Stopping, QuitReadsTheFarewellFromStandardInput) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  Client bob(server.port());
  ASSERT_TRUE(Register(bob, "bob"));
  bob.ReadLinesUntilQuiet(300ms);
  ASSERT_TRUE(server.Type("quit\n"));
  ASSERT_TRUE(server.WaitForOutputLine([](std::string_view line) {
    return line == "leave it blank for the default shutdown message.";
  }));
  ASSERT_TRUE(server.Type("Back in five minutes\n"));
  EXPECT_TRUE(bob.WaitForLine([](std::string_view line) {
    return line == ":System!Kelpvane@irc.e2e.test NOTICE bob :Back in five minutes";
  }));
  auto status = server.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  ExpectClosingTexts(server);
}

// ------------------------------------------------------------------- refused start-ups

TEST(RefusedStartUp, APortInUseIsNamedAndGivesANonZeroExit) {
  const int port = FreePort();
  PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  ServerOptions options;
  options.settings.emplace_back("port", std::to_string(port));
  ServerProcess server(options);
  ASSERT_TRUE(server.Start());
  auto status = server.WaitExit(kStartBound);
  ASSERT_TRUE(status) << "the server runs on without its port";
  EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();

  const std::string portText = std::to_string(port);
  EXPECT_TRUE(HasLine(server, "Port: " + portText)) << "the settings come first";
  bool named = false;
  for (const auto& text : {server.Output(), server.ErrorOutput()}) {
    for (std::size_t at = text.find(portText); at != std::string::npos;
         at = text.find(portText, at + 1)) {
      named = named || text.compare(at >= 6 ? at - 6 : 0, 6, "Port: ") != 0;
    }
  }
  EXPECT_TRUE(named) << "no message names the port:\n" << server.Output() << server.ErrorOutput();
  EXPECT_EQ(server.Output().find("is listening"), std::string::npos);
  EXPECT_FALSE(HasLine(server, "Ready."));
}

TEST(RefusedStartUp, AMissingSettingsFileIsNamedAndGivesANonZeroExit) {
  struct Case {
    const char* name;
    bool removeConfDirectory;
  };
  for (const Case& c : {Case{"no conf/ircd.ini", false}, Case{"no conf directory", true}}) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.writeSettings = false;
    ServerProcess server(options);
    if (c.removeConfDirectory) std::filesystem::remove_all(server.directory() + "/conf");
    ASSERT_TRUE(server.Start());
    auto status = server.WaitExit(kStartBound);
    ASSERT_TRUE(status) << "the server runs on without settings";
    EXPECT_TRUE(status->exited && status->code != 0) << status->Describe();
    EXPECT_NE((server.Output() + server.ErrorOutput()).find("ircd.ini"), std::string::npos)
        << "the message does not name the file:\n"
        << server.Output() << server.ErrorOutput();
    EXPECT_FALSE(HasLine(server, "Ready."));
    // It names where it looked and points at the sample, for a start from the wrong place.
    auto lines = server.OutputLines();
    ASSERT_EQ(lines.size(), kCreditLines + 2) << server.Output();
    const std::string directory = std::filesystem::canonical(server.directory()).string();
    EXPECT_EQ(lines[kCreditLines], "Cannot read conf/ircd.ini in " + directory +
                                       ": the file is missing or cannot be opened.");
    EXPECT_EQ(lines.back(),
              "Start Kelpvane in a directory that holds conf/ircd.ini; examples/conf holds a "
              "sample to copy.");
  }
}

}  // namespace
}  // namespace kelpvane::e2e
