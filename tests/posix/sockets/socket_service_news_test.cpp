// What the POSIX socket service tells the main loop between passes: the handles with
// input or whose peer left, none of the idle ones, and "look at every handle" while a
// peer waits for a listening one.

#include <algorithm>
#include <set>

#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

class SocketNewsTest : public PosixSocketServiceTest {
 protected:
  // Passes until the news names every handle of `wanted` or the bound passes; every
  // handle named on the way is gathered.
  std::set<int> NewsUntil(const std::set<int>& wanted) {
    std::set<int> seen;
    auto end = SteadyClock::now() + kBound;
    while (!std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()) &&
           SteadyClock::now() < end) {
      Pass();
      std::vector<int> news;
      if (service.TakeNews(news)) seen.insert(news.begin(), news.end());
    }
    return seen;
  }

  void ReceiveOnce(int handle) {
    char buffer[64];
    IpAddress peer;
    service.Receive(handle, buffer, sizeof buffer, peer);
  }
};

TEST_F(SocketNewsTest, TheNewsNamesInputAndDeparturesAndNoIdleHandle) {
  const int quiet = Connected().first;
  auto [talker, talkerFd] = Connected();
  auto [leaver, leaverFd] = Connected();
  for (int handle : {quiet, talker, leaver}) ReceiveOnce(handle);
  Pass();
  std::vector<int> idle;
  ASSERT_TRUE(service.TakeNews(idle));
  EXPECT_EQ(std::count(idle.begin(), idle.end(), quiet), 0);

  ASSERT_EQ(send(talkerFd, "hello\r\n", 7, 0), 7);
  ClosePeer(leaverFd);
  std::set<int> seen = NewsUntil({talker, leaver});
  EXPECT_TRUE(seen.count(talker)) << "input";
  EXPECT_TRUE(seen.count(leaver)) << "a departure";
  EXPECT_FALSE(seen.count(quiet)) << "an idle connection is no news";
}

TEST_F(SocketNewsTest, APeerWaitingForAListenerAsksForEveryHandle) {
  ListeningHandle();
  Pass();
  std::vector<int> news;
  ASSERT_TRUE(service.TakeNews(news)) << "nobody waits yet";
  Dial();
  bool everyHandle = false;
  auto end = SteadyClock::now() + kBound;
  while (!everyHandle && SteadyClock::now() < end) {
    Pass();
    news.clear();
    everyHandle = !service.TakeNews(news);
  }
  EXPECT_TRUE(everyHandle);
}

}  // namespace
}  // namespace kelpvane::socket_service_test
