// Newcomers at the edges of the slot table: many at once after a client has left, one
// right after a client of a full server leaves, and one that finds the server full.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"

namespace kelpvane::e2e {
namespace {

constexpr int kSlots = 30;

using SteadyClock = std::chrono::steady_clock;

// What the newcomer got: empty when it was served (its first line is an AUTH notice),
// otherwise a description for the failure message.
std::string FirstLineProblem(Client& client) {
  if (!client.Connected()) return client.Refused() ? "refused" : "could not connect";
  std::optional<std::string> line = client.ReadLine();
  if (line && line->find(" NOTICE AUTH :") != std::string::npos) return {};
  std::string what = client.SawEof() ? "end of file" : client.SawReset() ? "reset" : "silence";
  return what + " after \"" + client.Transcript() + "\"";
}

std::vector<Client> ConnectClients(int port, int count) {
  std::vector<Client> clients;
  for (int i = 0; i < count; ++i) clients.emplace_back(port);
  return clients;
}

std::vector<Client> RegisterClients(int port, int count, const std::string& prefix) {
  std::vector<Client> clients = ConnectClients(port, count);
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(Register(clients[i], prefix + std::to_string(i))) << "client " << i + 1;
    // The rest of the welcome, so that nothing is left unread when a client leaves.
    EXPECT_TRUE(clients[i].WaitForLine(Contains(" MODE "))) << "client " << i + 1;
  }
  return clients;
}

// One client came and went; half a second later thirty connect back to back. There
// is a slot for each of them, so each is served.
TEST(Newcomers, ThirtyInARowAfterAClientLeftAreAllServed) {
  constexpr int kRounds = 10;
  int failedRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    ServerProcess server;
    ASSERT_TRUE(server.StartAndWaitReady());
    Client leaver(server.port());
    ASSERT_TRUE(Register(leaver, "leaver"));
    ASSERT_TRUE(leaver.Send("QUIT\r\n"));
    ASSERT_TRUE(leaver.WaitForEnd());
    std::this_thread::sleep_for(500ms);

    std::vector<Client> clients = ConnectClients(server.port(), kSlots);
    bool failed = false;
    for (int i = 0; i < kSlots; ++i) {
      std::string problem = FirstLineProblem(clients[i]);
      if (problem.empty()) continue;
      failed = true;
      ADD_FAILURE() << "round " << round + 1 << ", client " << i + 1 << ": " << problem;
    }
    failedRounds += failed;
  }
  EXPECT_EQ(failedRounds, 0) << "of " << kRounds << " rounds";
}

enum class Leaving { kQuit, kFin, kReset };

void PrintTo(Leaving leaving, std::ostream* out) {
  *out << (leaving == Leaving::kQuit ? "Quit" : leaving == Leaving::kFin ? "Fin" : "Reset");
}

void Leave(Client& client, Leaving leaving) {
  switch (leaving) {
    case Leaving::kQuit:
      EXPECT_TRUE(client.Send("QUIT :bye\r\n"));
      break;
    case Leaving::kFin:
      client.ShutDownSending();
      break;
    case Leaving::kReset:
      client.Abort();
      break;
  }
}

class LeavingFullServer : public ::testing::TestWithParam<Leaving> {};

// Thirty registered clients; one leaves and a newcomer connects at once, before the
// server can have looked at the leaver. The leaver's slot is the newcomer's.
TEST_P(LeavingFullServer, TheNewcomerRightAfterTakesTheFreedSlot) {
  constexpr int kRounds = 20;
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  std::vector<Client> clients = RegisterClients(server.port(), kSlots, "c");
  int served = 0;
  for (int round = 0; round < kRounds; ++round) {
    Client& leaver = clients[static_cast<std::size_t>(round % kSlots)];
    Leave(leaver, GetParam());
    Client newcomer(server.port());
    std::string problem = FirstLineProblem(newcomer);
    if (!problem.empty()) {
      ADD_FAILURE() << "round " << round + 1 << ": " << problem;
      // Wait for the server to free the slot, so that the next round starts full.
      Client retry(server.port());
      for (int attempt = 0; attempt < 50 && !FirstLineProblem(retry).empty(); ++attempt) {
        std::this_thread::sleep_for(20ms);
        retry = Client(server.port());
      }
      ASSERT_TRUE(Register(retry, "r" + std::to_string(round))) << "the slot never came free";
      leaver = std::move(retry);
      continue;
    }
    ++served;
    ASSERT_TRUE(Register(newcomer, "n" + std::to_string(round)));
    leaver = std::move(newcomer);
  }
  EXPECT_EQ(served, kRounds);
}

INSTANTIATE_TEST_SUITE_P(Newcomers, LeavingFullServer,
                         ::testing::Values(Leaving::kQuit, Leaving::kFin, Leaving::kReset));

// With thirty clients and nobody leaving, a newcomer is turned away within a moment,
// not after the server's idle wait, and the thirty stay.
TEST(Newcomers, AFullServerTurnsANewcomerAwayPromptly) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  std::vector<Client> clients = RegisterClients(server.port(), kSlots, "c");
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Spread over the second, so that some attempt falls early in the idle wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(130 * attempt));
    const auto start = SteadyClock::now();
    Client newcomer(server.port());
    bool away = !newcomer.Connected() || newcomer.WaitForEnd(2s);
    const auto took = SteadyClock::now() - start;
    EXPECT_TRUE(away) << "attempt " << attempt + 1 << " was left hanging";
    EXPECT_LT(took, 250ms) << "attempt " << attempt + 1;
    EXPECT_EQ(newcomer.Transcript(), "") << "attempt " << attempt + 1;
  }
  for (int i = 0; i < kSlots; ++i) {
    EXPECT_TRUE(clients[i].StillOpen()) << "client " << i + 1 << " was dropped";
  }
}

}  // namespace
}  // namespace kelpvane::e2e
