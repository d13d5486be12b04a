// The POSIX socket service's output: queued, held over passes and written out, in order.

#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

TEST_F(PosixSocketServiceTest, ReaderThatNeverReadsIsResetAndOthersAreUnaffected) {
  auto [stuck, stuckFd] = Connected(4096);
  auto [reader, readerFd] = Connected();
  std::string expected;
  std::string got;
  bool stuckReset = false;
  // Bounded far above what the kernel buffers plus the queue bound can hold.
  for (int n = 0; n < 128 * 1024 && !stuckReset; ++n) {
    std::string piece = Piece(n);
    ServiceAnswer sent = service.Send(stuck, piece);
    if (!sent.ok) {
      EXPECT_NE(sent.value, kCodeNotAcceptedNow);
      stuckReset = true;
    }
    ASSERT_TRUE(service.Send(reader, piece).ok);
    expected += piece;
    if (n % 16 == 15) {
      service.FinishPass();
      char buffer[65536];
      ssize_t r;
      while ((r = recv(readerFd, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<std::size_t>(r));
    }
  }
  ASSERT_TRUE(stuckReset) << "the queue of a reader that never reads grew without bound";
  EXPECT_TRUE(IsFailure(PollOnce(stuck), kCodeReset));
  EXPECT_TRUE(PollOnce(reader).ok);
  service.FinishPass();
  std::size_t want = expected.size();
  PeerRead rest =
      ReadPeer(readerFd, [&](const PeerRead& r) { return got.size() + r.bytes.size() >= want; });
  got += rest.bytes;
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the other client's bytes were lost or reordered";
  // The stuck peer sees its connection reset, not an orderly end.
  PeerRead stuckRead = ReadPeerToEnd(stuckFd);
  EXPECT_TRUE(stuckRead.reset);
}

// The bound counts what the service itself holds for a peer, whatever the kernel's
// buffers took before: the queue may hold 1 MiB (1048576 bytes), and the first send
// that takes it past is the one that resets.
TEST_F(PosixSocketServiceTest, AQueueIsResetOnlyWhenItWouldHoldMoreThanOneMebibyte) {
  constexpr std::size_t kQueueBound = 1024 * 1024;
  auto [stuck, stuckFd] = Connected(4096);
  std::size_t mostQueued = 0;
  std::size_t queuedBeforeReset = 0;
  bool reset = false;
  std::string piece = Piece(0);
  // Bounded far above what the kernel buffers plus the queue bound can hold.
  for (int n = 0; n < 64 * 1024 && !reset; ++n) {
    std::size_t before = service.QueuedBytes(stuck);
    ServiceAnswer sent = service.Send(stuck, piece);
    if (!sent.ok) {
      EXPECT_EQ(sent.value, kCodeReset);
      queuedBeforeReset = before;
      reset = true;
      break;
    }
    mostQueued = std::max(mostQueued, service.QueuedBytes(stuck));
    if (n % 16 == 15) service.FinishPass();
  }
  ASSERT_TRUE(reset) << "the queue of a reader that never reads grew without bound";
  EXPECT_LE(mostQueued, kQueueBound) << "the service kept more than the bound";
  EXPECT_GT(queuedBeforeReset + piece.size(), kQueueBound) << "reset before the bound was passed";
  EXPECT_EQ(service.QueuedBytes(stuck), 0u) << "a reset link keeps nothing";
  EXPECT_TRUE(IsFailure(PollOnce(stuck), kCodeReset));
}

TEST_F(PosixSocketServiceTest, OutputThatWaitsForASlowReaderKeepsItsOrder) {
  auto [handle, fd] = Connected(8192);
  std::string expected;
  // Well below the bound, well above what the kernel takes at once.
  for (int n = 0; n < 1600; ++n) {
    std::string piece = Piece(n);
    ASSERT_TRUE(service.Send(handle, piece).ok) << "piece " << n;
    expected += piece;
    if (n % 32 == 31) service.FinishPass();
  }
  service.FinishPass();
  EXPECT_TRUE(PollOnce(handle).ok);
  PeerRead read =
      ReadPeer(fd, [&](const PeerRead& r) { return r.bytes.size() >= expected.size(); });
  EXPECT_EQ(read.bytes.size(), expected.size());
  EXPECT_TRUE(read.bytes == expected);
  EXPECT_TRUE(PollOnce(handle).ok);
}

// True when `fd` has input within `milliseconds`; only bounds the waiting.
bool PeerHasInput(int fd, int milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  return poll(&waiting, 1, milliseconds) > 0;
}

// Output held over busy passes (FinishPass with no wait between) still reaches the peer
// whole and in order, by every way out that does not need a wait.
TEST_F(PosixSocketServiceTest, HeldOutputGoesOutWithoutAWait) {
  struct Case {
    const char* name;
    int lines;
    std::function<void(PosixSocketService&)> afterPass;  // how the busy pass ends
    bool passesUntilOut;  // repeat busy passes until the peer has it (the age bound)
  };
  std::vector<Case> cases = {
      {"written when asked", 3, [](PosixSocketService& s) { s.WriteHeldOutput(); }, false},
      {"written once old enough", 3, [](PosixSocketService& s) { s.FinishPass(); }, true},
      // Over the holding limit, so the first pass lets it go whatever its age.
      {"written once the queue is big", static_cast<int>(kHeldOutputLimit / 512) + 1,
       [](PosixSocketService& s) { s.FinishPass(); }, false},
      {"written by the wait", 3, [](PosixSocketService& s) { s.WaitForActivity(0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [handle, fd] = Connected();
    std::string expected;
    for (int n = 0; n < c.lines; ++n) {
      std::string piece = Piece(n);
      ASSERT_TRUE(service.Send(handle, piece).ok);
      expected += piece;
    }
    c.afterPass(service);
    auto end = SteadyClock::now() + kBound;
    while (c.passesUntilOut && !PeerHasInput(fd, 0) && SteadyClock::now() < end) {
      c.afterPass(service);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::string got;
    while (got.size() < expected.size() && PeerHasInput(fd, 2000)) {
      char buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    ASSERT_TRUE(service.Close(handle).ok);
    ClosePeer(fd);
    DriveUntilNothingCloses();
  }
}

// Output held after a busy pass goes out once its oldest byte is 1 ms old, and not
// before: the age runs from the first send that found nothing held, not from the latest.
TEST_F(PosixSocketServiceTest, HeldOutputIsWrittenOnceItsOldestByteIsOneMillisecondOld) {
  using std::chrono::microseconds;
  auto [handle, fd] = Connected();
  PosixSocketService::TimePoint now = SteadyClock::now();
  service.UseTimeSource([&now] { return now; });
  std::string expected = Piece(0) + Piece(1);

  ASSERT_TRUE(service.Send(handle, Piece(0)).ok);
  service.FinishPass();
  now += microseconds(600);
  ASSERT_TRUE(service.Send(handle, Piece(1)).ok);
  service.FinishPass();
  now += microseconds(399);
  service.FinishPass();
  EXPECT_FALSE(PeerHasInput(fd, 20)) << "written before it was 1 ms old";
  EXPECT_EQ(service.QueuedBytes(handle), expected.size());

  now += microseconds(1);
  service.FinishPass();
  EXPECT_EQ(service.QueuedBytes(handle), 0u) << "still held at 1 ms";
  std::string got;
  while (got.size() < expected.size() && PeerHasInput(fd, 2000)) {
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";

  // A new hold starts its own age.
  ASSERT_TRUE(service.Send(handle, Piece(2)).ok);
  now += microseconds(999);
  service.FinishPass();
  EXPECT_EQ(service.QueuedBytes(handle), Piece(2).size()) << "a new hold took the old age";
  now += microseconds(1);
  service.FinishPass();
  EXPECT_EQ(service.QueuedBytes(handle), 0u);
}

// Lines queued over many busy passes for several peers arrive whole and in order.
TEST_F(PosixSocketServiceTest, OutputHeldOverBusyPassesKeepsItsOrder) {
  auto [first, firstFd] = Connected();
  auto [second, secondFd] = Connected();
  std::string expected;
  for (int n = 0; n < 3000; ++n) {
    std::string line = ":a PRIVMSG #c :line " + std::to_string(n) + "\r\n";
    ASSERT_TRUE(service.Send(first, line).ok);
    ASSERT_TRUE(service.Send(second, line).ok);
    expected += line;
    service.FinishPass();
  }
  service.WriteHeldOutput();
  for (int fd : {firstFd, secondFd}) {
    PeerRead read =
        ReadPeer(fd, [&](const PeerRead& r) { return r.bytes.size() >= expected.size(); });
    EXPECT_EQ(read.bytes.size(), expected.size());
    EXPECT_TRUE(read.bytes == expected);
  }
}

// Reads `fd` in the background until its end (bounded), as a client would while the
// server is blocked in its shutdown.
class BackgroundReader {
 public:
  explicit BackgroundReader(int fd)
      : thread_([this, fd] {
          auto end = SteadyClock::now() + kBound;
          while (SteadyClock::now() < end) {
            pollfd waiting{fd, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            char buffer[65536];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
              bytes_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
              reset_ = n < 0;
              break;
            }
          }
          shutdown(fd, SHUT_WR);  // the client closes in turn
        }) {}
  // The bytes read and whether the end was a reset; waits for the end.
  std::pair<std::string, bool> Result() {
    thread_.join();
    return {bytes_, reset_};
  }

 private:
  std::string bytes_;
  bool reset_ = false;
  std::thread thread_;
};

TEST_F(PosixSocketServiceTest, ReleaseAllFreesEveryHandleAndWritesTheQueuesOut) {
  auto [first, firstFd] = Connected();
  auto [second, secondFd] = Connected();
  int listener = ListeningHandle();
  ASSERT_EQ(send(secondFd, "PING x\r\n", 8, 0), 8);  // input the server never reads
  std::string big;
  for (int n = 0; n < 2000; ++n) big += Piece(n);  // more than the kernel takes at once
  for (std::size_t at = 0; at < big.size(); at += 512)
    ASSERT_TRUE(service.Send(first, std::string_view(big).substr(at, 512)).ok);
  ASSERT_TRUE(service.Send(second, ":System NOTICE b :bye\r\n").ok);
  BackgroundReader one(firstFd);
  BackgroundReader two(secondFd);
  ASSERT_TRUE(service.ReleaseAll().ok);
  EXPECT_EQ(service.ClosingCount(), 0) << "peers that read and close are finished";
  for (int handle : {first, second, listener})
    EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeNotLiveSocket));
  EXPECT_EQ(service.Create().value, 1);
  auto [oneBytes, oneReset] = one.Result();
  auto [twoBytes, twoReset] = two.Result();
  EXPECT_TRUE(oneBytes == big);
  EXPECT_FALSE(oneReset);
  EXPECT_EQ(twoBytes, ":System NOTICE b :bye\r\n");
  EXPECT_FALSE(twoReset);
}

}  // namespace
}  // namespace kelpvane::socket_service_test
