// Newcomers at the edges of the slot table: many at once after a client has left.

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

}  // namespace
}  // namespace kelpvane::e2e
