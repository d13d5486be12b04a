// A full channel under a burst: 30 clients in one channel all send at once, and every
// member receives every other member's messages whole and in the order they were sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace kelpvane::e2e {
namespace {

constexpr int kClients = 30;
constexpr int kMessagesEach = 40;
constexpr Duration kBurstBound = 60s;

// Long enough that a cut or merged line cannot pass for a whole one.
std::string MessageText(int sender, int number) {
  std::string text = "m" + std::to_string(sender) + "." + std::to_string(number) + " ";
  text.append(200, static_cast<char>('a' + (sender + number) % 26));
  return text + " end";
}

std::string Nick(int i) {
  return "user" + std::to_string(i);
}

TEST(ChannelBurstTest, EveryMemberReceivesEveryMessageWholeAndInOrder) {
  ServerOptions options;
  // Each client sends its whole burst at once, far more lines in a row than the default.
  options.settings.emplace_back("flood", "1000");
  ServerProcess server(options);
  ASSERT_TRUE(server.StartAndWaitReady());

  std::vector<Client> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(server.port());
    ASSERT_TRUE(clients.back().Connected()) << i;
    ASSERT_TRUE(Register(clients.back(), Nick(i))) << i;
    ASSERT_TRUE(clients.back().Send("JOIN #burst\r\n"));
    // 331 (no topic) is the last line a joiner receives.
    ASSERT_TRUE(clients.back().WaitForLine(Contains(" 331 "))) << i;
  }
  // Everybody has heard every JOIN once the last joiner's JOIN has arrived.
  const std::string lastJoin = ":" + Nick(kClients - 1) + "!";
  for (int i = 0; i + 1 < kClients; ++i) {
    ASSERT_TRUE(clients[i].WaitForLine(Contains(lastJoin))) << i;
  }

  for (int i = 0; i < kClients; ++i) {
    std::string burst;
    for (int k = 0; k < kMessagesEach; ++k) {
      burst += "PRIVMSG #burst :" + MessageText(i, k) + "\r\n";
    }
    ASSERT_TRUE(clients[i].Send(burst)) << i;
  }

  const auto deadline = std::chrono::steady_clock::now() + kBurstBound;
  for (int receiver = 0; receiver < kClients; ++receiver) {
    SCOPED_TRACE("receiver " + Nick(receiver));
    std::map<int, int> nextFrom;  // sender -> number of its messages received so far
    int received = 0;
    const int expected = (kClients - 1) * kMessagesEach;
    while (received < expected) {
      auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
      auto line = clients[receiver].ReadLine(std::max(left, Duration(1)));
      ASSERT_TRUE(line) << "only " << received << " of " << expected << " messages arrived";
      const std::string prefixEnd = " PRIVMSG #burst :";
      std::size_t at = line->find(prefixEnd);
      ASSERT_NE(at, std::string::npos) << *line;
      // ":userN!" names the sender; it must be somebody else.
      int sender = std::stoi(line->substr(5, line->find('!') - 5));
      ASSERT_NE(sender, receiver) << "a sender heard its own message";
      int number = nextFrom[sender]++;
      ASSERT_EQ(line->substr(at + prefixEnd.size()), MessageText(sender, number));
      ++received;
    }
    // Nothing more: the next line answers a later PING.
    ASSERT_TRUE(clients[receiver].Send("PING :after the burst\r\n"));
    EXPECT_EQ(clients[receiver].ReadLine(), ":irc.e2e.test PONG irc.e2e.test :after the burst");
  }
  for (Client& client : clients) client.Send("QUIT\r\n");
  ExitStatus status = server.Stop();
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
}

}  // namespace
}  // namespace kelpvane::e2e
