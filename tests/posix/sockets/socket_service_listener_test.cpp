// The POSIX socket service's listening: newcomers taken, kept waiting and turned away, and the
// ports it opens.

#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

// With no handle listening, a newcomer wakes the wait and stays in the backlog until
// a pass has run; one that still finds no handle listening then is closed.
TEST_F(PosixSocketServiceTest, NewcomerWithNoHandleListeningIsClosedAfterThePass) {
  auto [handle, fd] = Connected();  // the only listener became this client
  service.FinishPass();
  int newcomer = Dial();
  auto start = SteadyClock::now();
  service.WaitForActivity(5000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(2500))
      << "the waiting newcomer did not wake the wait";
  EXPECT_TRUE(StillWaiting(newcomer)) << "closed before a pass had run";

  EXPECT_TRUE(PollOnce(handle).ok);
  service.FinishPass();
  EXPECT_TRUE(EndsUnserved(newcomer, std::chrono::seconds(5))) << "left waiting after the pass";

  // With the backlog empty again the wait neither returns early nor spins.
  start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the wait returns early";
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";
  // The client already connected is unaffected.
  EXPECT_TRUE(PollOnce(handle).ok);
  ASSERT_TRUE(service.Send(handle, "still here\r\n").ok);
  service.FinishPass();
  EXPECT_EQ(ReadPeer(fd, [](const PeerRead& r) { return r.bytes.size() >= 12; }).bytes,
            "still here\r\n");
}

// A storm of attempts at a full server: every one is turned away within a fraction of
// a second. A handshake that found the backlog full would be dropped by the kernel and
// retried only a second later, so the bound shows that none was.
TEST_F(PosixSocketServiceTest, StormOfNewcomersAtAFullServerIsTurnedAwayAtOnce) {
  auto [handle, fd] = Connected();  // the only listener became this client
  service.FinishPass();
  constexpr int kStorm = 200;
  std::vector<int> storm;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kStorm; ++i) {
    int attempt = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(attempt, 0);
    peers_.push_back(attempt);
    int result = connect(attempt, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(result == 0 || errno == EINPROGRESS);
    storm.push_back(attempt);
  }
  auto end = SteadyClock::now() + std::chrono::milliseconds(700);
  std::size_t turnedAway = 0;
  while (!storm.empty() && SteadyClock::now() < end) {
    EXPECT_TRUE(PollOnce(handle).ok);
    Pass();
    std::erase_if(storm, [&turnedAway](int attempt) {
      char byte = 0;
      ssize_t n = recv(attempt, &byte, 1, MSG_DONTWAIT);
      bool ended = n == 0 || (n < 0 && (errno == ECONNRESET || errno == ECONNREFUSED));
      turnedAway += ended ? 1 : 0;
      return ended;
    });
  }
  EXPECT_EQ(turnedAway, static_cast<std::size_t>(kStorm));
  EXPECT_TRUE(PollOnce(handle).ok) << "the client already connected was disturbed";
}

// A client leaves and a newcomer comes at once, before the loop has freed the client's
// slot: the newcomer waits for the listener that the slot gets in a later pass.
TEST_F(PosixSocketServiceTest, NewcomerWaitsForTheSlotOfAClientThatLeft) {
  for (bool peerCloses : {true, false}) {
    SCOPED_TRACE(peerCloses ? "the peer closes" : "the server ends the client");
    auto [handle, fd] = Connected();
    service.FinishPass();
    if (peerCloses) {
      ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
    }
    int newcomer = Dial();
    service.WaitForActivity(5000);
    if (peerCloses) {
      // The passes that find the peer gone.
      ASSERT_TRUE(
          IsFailure(PollUntil(handle, [](ServiceAnswer a) { return !a.ok; }), kCodeClosedByPeer));
    } else {
      EXPECT_TRUE(PollOnce(handle).ok);
    }
    ASSERT_TRUE(service.Close(handle).ok);
    service.FinishPass();
    EXPECT_TRUE(StillWaiting(newcomer)) << "closed while the slot was coming free";

    // The next pass opens a listener in the freed slot, and it takes the newcomer.
    int listener = ListeningHandle();
    service.FinishPass();
    ASSERT_TRUE(PollUntil(listener, [](ServiceAnswer a) { return a.ok; }).ok);
    ASSERT_TRUE(service.Send(listener, "welcome\r\n").ok);
    service.FinishPass();
    EXPECT_EQ(ReadPeer(newcomer, [](const PeerRead& r) { return r.bytes.size() >= 9; }).bytes,
              "welcome\r\n");
    ASSERT_TRUE(service.Close(listener).ok);
    ClosePeer(newcomer);
    ClosePeer(fd);
    DriveUntilNothingCloses();
  }
}

// A slot that the loop is slow to free does not keep a newcomer waiting for long.
TEST_F(PosixSocketServiceTest, NewcomerWaitsOnlyAFewPassesForAGoneClient) {
  auto [handle, fd] = Connected();
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  ASSERT_TRUE(
      IsFailure(PollUntil(handle, [](ServiceAnswer a) { return !a.ok; }), kCodeClosedByPeer));
  int newcomer = Dial();
  int passes = 0;
  while (passes < 10 && !EndsUnserved(newcomer, std::chrono::milliseconds(0))) {
    Pass();
    ++passes;
  }
  EXPECT_TRUE(EndsUnserved(newcomer, std::chrono::milliseconds(0)));
  EXPECT_GE(passes, 2) << "not kept while the slot was coming free";
}

// Out of descriptors, a waiting newcomer is taken and closed rather than left in the
// backlog, where it would wake every wait.
TEST_F(PosixSocketServiceTest, NewcomerIsShedWhenOutOfDescriptors) {
  int handle = ListeningHandle();
  int newcomer = Dial();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeListeningNoPeer));
  service.FinishPass();
  auto cpu = CpuTime();
  service.WaitForActivity(300);
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(150)) << "the wait spins";
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  PeerRead read = ReadPeerToEnd(newcomer);
  EXPECT_TRUE(read.ended);
  // With descriptors again, the next newcomer is accepted as usual.
  int next = Dial();
  EXPECT_TRUE(PollUntil(handle, [](ServiceAnswer a) { return a.ok; }).ok);
  ASSERT_TRUE(service.Send(handle, "hi\r\n").ok);
  service.FinishPass();
  EXPECT_EQ(ReadPeer(next, [](const PeerRead& r) { return r.bytes.size() >= 4; }).bytes, "hi\r\n");
}

TEST(PosixOpenPortTest, RefusesPortsInUseAndOutOfRangeNamingThePort) {
  PosixSocketService first;
  int port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    int candidate = FreePort();
    if (candidate != 0 && first.OpenPort(candidate).empty()) port = candidate;
  }
  ASSERT_NE(port, 0);
  PosixSocketService second;
  std::string inUse = second.OpenPort(port);
  EXPECT_NE(inUse.find("port " + std::to_string(port)), std::string::npos) << inUse;
  EXPECT_NE(inUse.find("in use"), std::string::npos) << inUse;
  for (int bad : {0, -1, 65536}) {
    std::string reason = second.OpenPort(bad);
    EXPECT_NE(reason.find("port " + std::to_string(bad)), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace kelpvane::socket_service_test
