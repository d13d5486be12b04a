// The POSIX socket service on real loopback sockets: what the fake cannot show.

#include "posix/posix_socket_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "posix/scratch_directory.h"
#include "posix/signals.h"
#include "posix/tls_test_peer.h"

namespace kelpvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(10);  // only bounds waiting

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Processor time this process has used, to tell a wait from a spin.
std::chrono::milliseconds CpuTime() {
  return std::chrono::milliseconds(static_cast<long long>(std::clock()) * 1000 / CLOCKS_PER_SEC);
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One 512-byte piece that names its place in the stream, so loss and reordering show.
std::string Piece(int number) {
  char head[32];
  std::snprintf(head, sizeof head, "piece %08d ", number);
  std::string piece = head;
  piece.resize(510, static_cast<char>('a' + number % 26));
  return piece + "\r\n";
}

class PosixSocketServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      int candidate = FreePort();
      if (candidate != 0 && service.OpenPort(candidate).empty()) port_ = candidate;
    }
    ASSERT_NE(port_, 0) << "no free loopback port";
  }

  void TearDown() override {
    for (int fd : peers_) close(fd);
  }

  AddressRecord Record() const {
    AddressRecord record;
    record.localPort = static_cast<std::uint16_t>(port_);
    return record;
  }

  int ListeningHandle() {
    ServiceAnswer created = service.Create();
    EXPECT_TRUE(created.ok);
    ServiceAnswer listening = service.Listen(created.value, Record());
    EXPECT_TRUE(listening.ok);
    EXPECT_EQ(listening.value, created.value);
    return created.value;
  }

  // A client socket connected to the service's port (non-blocking once connected), from
  // the loopback address `source` when one is given.
  int Dial(int receiveBuffer = 0, const char* source = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SetNonBlocking(fd);
    peers_.push_back(fd);
    return fd;
  }

  void ClosePeer(int fd) {
    close(fd);
    std::erase(peers_, fd);
  }

  // The end of one main-loop pass and a short idle wait.
  void Pass() {
    service.FinishPass();
    service.WaitForActivity(5);
  }

  ServiceAnswer PollOnce(int handle) {
    AddressRecord record = Record();
    return service.Poll(handle, record);
  }

  // Polls (and receives, as the main loop does) until `done` holds or the bound passes.
  ServiceAnswer PollUntil(int handle, const std::function<bool(ServiceAnswer)>& done,
                          std::string* received = nullptr) {
    auto end = SteadyClock::now() + kBound;
    ServiceAnswer answer = PollOnce(handle);
    while (!done(answer) && SteadyClock::now() < end) {
      char buffer[1024];
      std::array<std::uint8_t, 4> peer{};
      ServiceAnswer got = service.Receive(handle, buffer, sizeof buffer, peer);
      if (got.ok && received != nullptr)
        received->append(buffer, static_cast<std::size_t>(got.value));
      Pass();
      answer = PollOnce(handle);
    }
    return answer;
  }

  // A listening handle that has taken a newly dialled peer: {handle, peer descriptor}.
  std::pair<int, int> Connected(int receiveBuffer = 0) {
    int handle = ListeningHandle();
    int fd = Dial(receiveBuffer);
    ServiceAnswer answer = PollUntil(handle, [](ServiceAnswer a) { return a.ok; });
    EXPECT_TRUE(answer.ok) << "the peer was never accepted";
    return {handle, fd};
  }

  // Reads what the peer has, driving the service meanwhile, until `enough` holds, the
  // peer's input ends (EOF or reset) or the bound passes.
  struct PeerRead {
    std::string bytes;
    bool ended = false;
    bool reset = false;
  };
  PeerRead ReadPeer(int fd, const std::function<bool(const PeerRead&)>& enough) {
    PeerRead read;
    auto end = SteadyClock::now() + kBound;
    while (!enough(read) && !read.ended && SteadyClock::now() < end) {
      char buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        read.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        read.ended = true;
      } else if (errno == ECONNRESET) {
        read.ended = read.reset = true;
      } else {
        Pass();
        pollfd waiting{fd, POLLIN, 0};
        poll(&waiting, 1, 5);
      }
    }
    return read;
  }
  PeerRead ReadPeerToEnd(int fd) {
    return ReadPeer(fd, [](const PeerRead&) { return false; });
  }

  void DriveUntilNothingCloses() {
    auto end = SteadyClock::now() + kBound;
    while (service.ClosingCount() > 0 && SteadyClock::now() < end) Pass();
  }

  // Receive fails, and so does send, with a code other than "not accepted now" (21),
  // which would tell the caller to try again.
  void ExpectNoReceiveOrSend(int handle) {
    char buffer[16];
    std::array<std::uint8_t, 4> peer{};
    EXPECT_FALSE(service.Receive(handle, buffer, sizeof buffer, peer).ok);
    ServiceAnswer sent = service.Send(handle, "x");
    EXPECT_FALSE(sent.ok);
    EXPECT_NE(sent.value, kCodeNotAcceptedNow);
  }

  PosixSocketService service;
  int port_ = 0;
  std::vector<int> peers_;
};

bool IsFailure(ServiceAnswer answer, int code) {
  return !answer.ok && answer.value == code;
}

TEST_F(PosixSocketServiceTest, CallsOnNoLiveSocketAnswerFour) {
  ServiceAnswer created = service.Create();
  ASSERT_TRUE(created.ok);
  ASSERT_TRUE(service.Close(created.value).ok);
  for (int handle : {0, -1, kMaxHandles + 1, created.value, 7}) {
    SCOPED_TRACE("handle " + std::to_string(handle));
    char buffer[16];
    std::array<std::uint8_t, 4> peer{};
    AddressRecord record = Record();
    EXPECT_TRUE(IsFailure(service.Poll(handle, record), kCodeNotLiveSocket));
    EXPECT_TRUE(
        IsFailure(service.Receive(handle, buffer, sizeof buffer, peer), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.Send(handle, "x"), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.Flush(handle), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.SetOption(handle, 1, 1), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.Listen(handle, record), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.EndUse(handle), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.Close(handle), kCodeNotLiveSocket));
    EXPECT_TRUE(IsFailure(service.ReleaseHandle(handle), kCodeNotLiveSocket));
  }
}

TEST_F(PosixSocketServiceTest, HandlesAreTheLowestFreeAndListenOnlyFromCreated) {
  std::vector<int> handles;
  for (int i = 0; i < kMaxHandles; ++i) handles.push_back(service.Create().value);
  for (int i = 0; i < kMaxHandles; ++i) EXPECT_EQ(handles[static_cast<std::size_t>(i)], i + 1);
  EXPECT_FALSE(service.Create().ok) << "only 50 handles exist";
  ASSERT_TRUE(service.ReleaseHandle(7).ok);
  ASSERT_TRUE(service.EndUse(3).ok);
  EXPECT_EQ(service.Create().value, 3);
  EXPECT_EQ(service.Create().value, 7);

  EXPECT_TRUE(service.SetOption(3, 1, 1).ok);
  AddressRecord wrongPort = Record();
  wrongPort.localPort = static_cast<std::uint16_t>(port_ == 65535 ? 1 : port_ + 1);
  EXPECT_FALSE(service.Listen(3, wrongPort).ok) << "only the opened port can be listened on";
  ServiceAnswer listening = service.Listen(3, Record());
  ASSERT_TRUE(listening.ok);
  EXPECT_EQ(listening.value, 3);
  EXPECT_TRUE(IsFailure(PollOnce(3), kCodeListeningNoPeer));
  // A second listen on a listening handle fails and changes nothing.
  EXPECT_FALSE(service.Listen(3, Record()).ok);
  EXPECT_TRUE(IsFailure(PollOnce(3), kCodeListeningNoPeer));
  // A created handle that does not listen polls as neither listening nor gone.
  ServiceAnswer created = PollOnce(7);
  EXPECT_FALSE(created.ok);
  EXPECT_NE(created.value, kCodeListeningNoPeer);
  EXPECT_NE(created.value, kCodeNotLiveSocket);
}

TEST_F(PosixSocketServiceTest, ListeningSendsAndReceivesFailWithoutCode21) {
  int handle = ListeningHandle();
  ExpectNoReceiveOrSend(handle);
}

TEST_F(PosixSocketServiceTest, ConnectedPeerIsReadWithItsAddressAndEveryByteBeforeClosed) {
  auto [handle, fd] = Connected();
  ASSERT_EQ(send(fd, "NICK a\r\nQUIT\r\n", 14, 0), 14);
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);

  // Until every byte sent before the close is received, the handle polls connected.
  std::string received;
  std::array<std::uint8_t, 4> peer{};
  auto end = SteadyClock::now() + kBound;
  ServiceAnswer answer = PollOnce(handle);
  while (answer.ok && SteadyClock::now() < end) {
    char buffer[4];  // small, so the bytes take several receives
    ServiceAnswer got = service.Receive(handle, buffer, sizeof buffer, peer);
    ASSERT_TRUE(got.ok);
    received.append(buffer, static_cast<std::size_t>(got.value));
    Pass();
    answer = PollOnce(handle);
  }
  EXPECT_TRUE(IsFailure(answer, kCodeClosedByPeer));
  EXPECT_EQ(received, "NICK a\r\nQUIT\r\n");
  EXPECT_EQ(peer, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));

  // Closed by the peer: receives give nothing more, and the peer may still read.
  char buffer[16];
  ServiceAnswer after = service.Receive(handle, buffer, sizeof buffer, peer);
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.value, 0);
  ASSERT_TRUE(service.Send(handle, "ERROR :Closing link\r\n").ok);
  service.FinishPass();
  PeerRead read = ReadPeer(fd, [](const PeerRead& r) { return r.bytes.size() >= 21; });
  EXPECT_EQ(read.bytes, "ERROR :Closing link\r\n");
  EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeClosedByPeer));
}

TEST_F(PosixSocketServiceTest, AbortedPeerPollsAsResetAndSendsFail) {
  auto [handle, fd] = Connected();
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ClosePeer(fd);
  ServiceAnswer answer = PollUntil(handle, [](ServiceAnswer a) { return !a.ok; });
  EXPECT_TRUE(IsFailure(answer, kCodeReset));
  EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeReset)) << "a reset stays a reset";
  ExpectNoReceiveOrSend(handle);
  EXPECT_TRUE(service.Close(handle).ok);
  EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeNotLiveSocket));
}

// The closing line reaches the peer before its end, even when the peer had sent
// input nobody read (closing such a socket outright would reset it).
TEST_F(PosixSocketServiceTest, ClosingLineArrivesBeforeTheEnd) {
  struct Case {
    const char* name;
    const char* unreadInput;
    std::function<ServiceAnswer(PosixSocketService&, int)> end;
  };
  std::vector<Case> cases = {
      {"close", "", [](PosixSocketService& s, int h) { return s.Close(h); }},
      {"close with unread input", "PING x\r\nPING y\r\n",
       [](PosixSocketService& s, int h) { return s.Close(h); }},
      {"end use", "PING x\r\n", [](PosixSocketService& s, int h) { return s.EndUse(h); }},
      {"release", "PING x\r\n", [](PosixSocketService& s, int h) { return s.ReleaseHandle(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [handle, fd] = Connected();
    std::string unread = c.unreadInput;
    if (!unread.empty()) {
      ASSERT_EQ(send(fd, unread.data(), unread.size(), 0), static_cast<ssize_t>(unread.size()));
      Pass();
    }
    std::string closing = "ERROR :Closing link: (a@127.0.0.1) [Quit]\r\n";
    ASSERT_TRUE(service.Send(handle, closing).ok);
    ASSERT_TRUE(c.end(service, handle).ok);
    EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeNotLiveSocket)) << "the number is free at once";
    PeerRead read = ReadPeerToEnd(fd);
    EXPECT_EQ(read.bytes, closing);
    EXPECT_TRUE(read.ended);
    EXPECT_FALSE(read.reset);
    ClosePeer(fd);
    DriveUntilNothingCloses();
    EXPECT_EQ(service.ClosingCount(), 0);
  }
}

TEST_F(PosixSocketServiceTest, TwoHundredConnectionsLeakNoHandleOrDescriptor) {
  int before = OpenDescriptorCount();
  for (int cycle = 0; cycle < 200; ++cycle) {
    auto [handle, fd] = Connected();
    ASSERT_EQ(handle, 1) << "cycle " << cycle << ": the freed number is reused";
    ASSERT_TRUE(service.Send(handle, "bye\r\n").ok);
    ASSERT_TRUE(service.Close(handle).ok);
    PeerRead read = ReadPeerToEnd(fd);
    ASSERT_EQ(read.bytes, "bye\r\n") << "cycle " << cycle;
    ClosePeer(fd);
  }
  DriveUntilNothingCloses();
  EXPECT_EQ(service.ClosingCount(), 0);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// Whether the newcomer's connection is still open, looked at without driving the service.
bool StillWaiting(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether the newcomer's connection ends within `bound` without bytes, looked at without
// driving the service.
bool EndsUnserved(int fd, std::chrono::milliseconds bound) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(bound.count())) != 1) return false;
  char byte = 0;
  ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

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

// Whether a wait returned because of input or ran to its end is behaviour, not speed:
// the limits are far from either outcome.
TEST_F(PosixSocketServiceTest, WaitWakesForConsoleInputAndPeerBytes) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int consoleFd = pipeFds[0];
  service.SetConsoleInput([&consoleFd] { return consoleFd; });
  ASSERT_EQ(write(pipeFds[1], "q", 1), 1);
  auto start = SteadyClock::now();
  service.WaitForActivity(60000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "console input did not wake";

  // Not watched any more (end of input): the readable pipe no longer wakes the wait.
  consoleFd = -1;
  start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300));
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";

  auto [handle, fd] = Connected();
  ASSERT_EQ(send(fd, "PING\r\n", 6, 0), 6);
  start = SteadyClock::now();
  service.WaitForActivity(60000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "peer bytes did not wake";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// The console is told "no input" only for the descriptor the pass's own look watched and
// found quiet; before that look, or once it saw input, the console asks for itself.
TEST_F(PosixSocketServiceTest, ConsoleIsToldNoInputOnlyWhenThePassSawNone) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int consoleFd = pipeFds[0];
  service.SetConsoleInput([&consoleFd] { return consoleFd; });
  EXPECT_TRUE(service.ConsoleMayHaveInput(consoleFd)) << "not watched yet";
  service.WaitForActivity(0);
  EXPECT_FALSE(service.ConsoleMayHaveInput(consoleFd));
  EXPECT_TRUE(service.ConsoleMayHaveInput(pipeFds[1])) << "not the watched descriptor";

  ASSERT_EQ(write(pipeFds[1], "q", 1), 1);
  service.FinishPass();
  EXPECT_TRUE(service.ConsoleMayHaveInput(consoleFd)) << "this pass has not looked yet";
  service.WaitForActivity(5000);
  EXPECT_TRUE(service.ConsoleMayHaveInput(consoleFd)) << "the look saw the key";

  char key = 0;
  ASSERT_EQ(read(pipeFds[0], &key, 1), 1);
  service.FinishPass();
  service.WaitForActivity(0);
  EXPECT_FALSE(service.ConsoleMayHaveInput(consoleFd));
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// A signal that comes after the loop last looked at its flags but before the wait
// begins ends the wait at once; the wait empties the pipe, so the next one sleeps again.
TEST_F(PosixSocketServiceTest, ASignalJustBeforeTheWaitEndsItAtOnce) {
  static volatile std::sig_atomic_t shutdownFlag = 0;
  InstallSignalHandlers(&shutdownFlag, nullptr);
  service.SetSignalWake(SignalWakeDescriptor());
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGCONT}) {
    raise(number);
    auto start = SteadyClock::now();
    service.WaitForActivity(5000);
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(500))
        << "signal " << number << " did not end the wait";
  }
  EXPECT_EQ(shutdownFlag, SIGINT);
  auto start = SteadyClock::now();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the pipe stayed full";
  shutdownFlag = 0;
}

TEST_F(PosixSocketServiceTest, PeerThatClosedDoesNotWakeEveryWait) {
  auto [handle, fd] = Connected();
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  ServiceAnswer answer = PollUntil(handle, [](ServiceAnswer a) { return !a.ok; });
  ASSERT_TRUE(IsFailure(answer, kCodeClosedByPeer));
  auto start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the wait returns early";
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";
}

// Input the loop leaves unread through a pass (its client's buffer is full behind an
// OPER line it holds back) does not end every wait at once; the next receive reads it,
// and from then on new input wakes the wait again.
TEST_F(PosixSocketServiceTest, InputTheLoopLeavesUnreadDoesNotWakeEveryWait) {
  auto [handle, fd] = Connected();
  char buffer[1024];
  std::array<std::uint8_t, 4> peer{};
  ASSERT_TRUE(service.Receive(handle, buffer, sizeof buffer, peer).ok);  // nothing yet
  ASSERT_EQ(send(fd, "PING :1\r\n", 9, 0), 9);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // on its way over loopback
  service.FinishPass();
  ASSERT_TRUE(PollOnce(handle).ok);  // this pass sees the input and does not receive it
  service.FinishPass();
  auto start = SteadyClock::now();
  auto cpu = CpuTime();
  service.WaitForActivity(400);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(300)) << "the wait returns early";
  EXPECT_LT(CpuTime() - cpu, std::chrono::milliseconds(200)) << "the wait spins";

  ASSERT_TRUE(PollOnce(handle).ok);
  ServiceAnswer got = service.Receive(handle, buffer, sizeof buffer, peer);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got.value)), "PING :1\r\n");

  service.FinishPass();
  ASSERT_EQ(send(fd, "PING :2\r\n", 9, 0), 9);
  start = SteadyClock::now();
  service.WaitForActivity(60000);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "new input did not wake";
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

// The service with a TLS port beside the plain one, as the server runs it.
class PosixTlsNewcomerTest : public PosixSocketServiceTest {
 protected:
  void SetUp() override {
    PosixSocketServiceTest::SetUp();
    // A client whose connection the service closed must fail its write, not end the test.
    previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
    directory_ = scratch_.Path();
    ASSERT_FALSE(directory_.empty());
    std::string cert = (directory_ / "cert.pem").string();
    std::string key = (directory_ / "key.pem").string();
    ASSERT_TRUE(WriteCertificate(cert, key));
    ASSERT_EQ(service.LoadTls(cert, key), "");
    for (int attempt = 0; attempt < 20 && tlsPort_ == 0; ++attempt) {
      int candidate = FreePort();
      if (candidate != 0 && service.OpenTlsPort(candidate).empty()) tlsPort_ = candidate;
    }
    ASSERT_NE(tlsPort_, 0) << "no free loopback port for TLS";
    context_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context_, nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
  }

  void TearDown() override {
    for (TlsPeer& peer : tlsPeers_) SSL_free(peer.ssl);
    SSL_CTX_free(context_);
    std::signal(SIGPIPE, previousPipe_);
    PosixSocketServiceTest::TearDown();
  }

  // A TLS client connected to the TLS port that has sent nothing yet.
  TlsPeer& DialTls(const char* source = nullptr) {
    int saved = port_;
    port_ = tlsPort_;
    int fd = Dial(0, source);
    port_ = saved;
    TlsPeer peer;
    peer.fd = fd;
    peer.ssl = SSL_new(context_);
    SSL_set_fd(peer.ssl, fd);
    tlsPeers_.push_back(peer);
    return tlsPeers_.back();
  }

  // Passes until `done` holds or `bound` passes; whether it holds.
  bool DriveUntil(const std::function<bool()>& done, SteadyClock::duration bound = kBound) {
    auto end = SteadyClock::now() + bound;
    while (!done() && SteadyClock::now() < end) Pass();
    return done();
  }

  // Steps `peer`'s handshake while `listening` polls, until the handle takes it: whether
  // it did within `bound`.
  bool ShakeHands(TlsPeer& peer, int listening, SteadyClock::duration bound = kBound) {
    auto end = SteadyClock::now() + bound;
    while (SteadyClock::now() < end && !peer.failed) {
      peer.Step();
      if (PollOnce(listening).ok) return true;
      Pass();
    }
    return false;
  }

  int Held() const { return service.TlsNewcomersHeld().held; }
  int WithSession() const { return service.TlsNewcomersHeld().withSession; }

  ScratchDirectory scratch_{"kelpvane-tls"};
  std::filesystem::path directory_;
  void (*previousPipe_)(int) = SIG_DFL;
  int tlsPort_ = 0;
  SSL_CTX* context_ = nullptr;
  std::deque<TlsPeer> tlsPeers_;
};

// Two TLS newcomers arrive together while one handle listens, as at start-up. Neither
// takes it while shaking hands, so the handle stays listening and both get a handle:
// the first takes the one listening, the second the one the loop then opens.
TEST_F(PosixTlsNewcomerTest, TlsNewcomersArrivingTogetherAllGetAHandle) {
  int listening = ListeningHandle();
  TlsPeer& first = DialTls();
  TlsPeer& second = DialTls();
  // Passes with both still silent: the handle keeps listening.
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(IsFailure(PollOnce(listening), kCodeListeningNoPeer));
    Pass();
  }
  std::vector<int> connected;
  auto end = SteadyClock::now() + kBound;
  while (connected.size() < 2 && SteadyClock::now() < end && !first.failed && !second.failed) {
    first.Step();
    second.Step();
    if (PollOnce(listening).ok) {
      connected.push_back(listening);
      listening = ListeningHandle();  // the loop opens a listener in a free slot
    }
    Pass();
  }
  ASSERT_FALSE(first.failed || second.failed) << "a handshake was cut off";
  ASSERT_EQ(connected.size(), 2u);
  EXPECT_TRUE(first.done && second.done);
  for (int handle : connected) ASSERT_TRUE(service.Send(handle, "hello\r\n").ok);
  service.WaitForActivity(0);
  for (TlsPeer* peer : {&first, &second}) {
    std::string got;
    while (got.size() < 7 && SteadyClock::now() < end) {
      got += peer->Read(64);
      Pass();
    }
    EXPECT_EQ(got, "hello\r\n");
  }
}

// A TLS newcomer still shaking hands when the last listening handle takes a plain
// client is turned away with the server full, within passes, not after the 10 s bound.
TEST_F(PosixTlsNewcomerTest, HeldTlsNewcomerIsTurnedAwayPromptlyWhenTheServerFills) {
  int handle = ListeningHandle();
  TlsPeer& silent = DialTls();
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeListeningNoPeer));
    Pass();
  }
  auto start = SteadyClock::now();
  Dial();
  ASSERT_TRUE(PollUntil(handle, [](ServiceAnswer a) { return a.ok; }).ok);
  bool ended = false;
  while (!ended && SteadyClock::now() - start < std::chrono::seconds(3)) {
    EXPECT_TRUE(PollOnce(handle).ok);
    Pass();
    ended = EndsUnserved(silent.fd, std::chrono::milliseconds(0));
  }
  EXPECT_TRUE(ended) << "the TLS newcomer was kept at a full server";
}

// Silent connections cost no TLS session and take no place a client that speaks needs:
// behind 300 of them, one that speaks shakes hands at once while all 300 are still held.
TEST_F(PosixTlsNewcomerTest, SilentNewcomersGetNoSessionAndHoldNoOneBack) {
  int listening = ListeningHandle();
  constexpr int kSilent = 300;
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) silent.push_back(DialTls().fd);
  ASSERT_TRUE(DriveUntil([&] { return Held() == kSilent; })) << Held() << " held";
  EXPECT_EQ(WithSession(), 0);

  TlsPeer& speaker = DialTls("127.0.0.2");
  ASSERT_TRUE(ShakeHands(speaker, listening, std::chrono::seconds(5)));
  EXPECT_TRUE(speaker.done);
  EXPECT_EQ(Held(), kSilent);
  EXPECT_EQ(WithSession(), 0);
  for (int fd : silent) EXPECT_TRUE(StillWaiting(fd));

  // Once they go, so do their places.
  for (int fd : silent) ClosePeer(fd);
  EXPECT_TRUE(DriveUntil([&] { return Held() == 0; })) << Held() << " still held";
}

// Far more handshakes under way at once than there are handles: each has its session
// at the same time, and every one finishes and is taken by a listening handle.
TEST_F(PosixTlsNewcomerTest, MoreHandshakesAtOnceThanHandlesAllFinish) {
  constexpr int kPeers = 80;
  static_assert(kPeers > kMaxHandles);
  int listening = ListeningHandle();
  std::vector<TlsPeer*> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(&DialTls());
  for (TlsPeer* peer : peers) peer->Step();  // each ClientHello is out
  // The server's part of every handshake is under way before any client goes on.
  ASSERT_TRUE(DriveUntil([&] { return WithSession() == kPeers; })) << WithSession();

  int taken = 0;
  auto end = SteadyClock::now() + kBound;
  while (taken < kPeers && SteadyClock::now() < end) {
    for (TlsPeer* peer : peers) peer->Step();
    while (PollOnce(listening).ok) {
      ++taken;
      ASSERT_TRUE(service.Close(listening).ok);
      listening = ListeningHandle();
    }
    Pass();
  }
  EXPECT_EQ(taken, kPeers);
  for (TlsPeer* peer : peers) EXPECT_TRUE(peer->done && !peer->failed);
  EXPECT_EQ(Held(), 0);
}

// Newcomers still shaking hands after their first seconds count against their address:
// the newest past the limit are closed, and a new connection from that address is
// closed at once, before any TLS; another address is served as ever.
TEST_F(PosixTlsNewcomerTest, AnAddressAtItsLimitHasItsNewestAndNextNewcomersClosed) {
  service.SetTlsNewcomerLimit(2, {});
  int listening = ListeningHandle();
  TlsPeer& spoke = DialTls("127.0.0.1");
  spoke.Step();  // a ClientHello and no more: a session that never finishes
  ASSERT_TRUE(DriveUntil([&] { return WithSession() == 1; }));
  auto counted = SteadyClock::now() + TlsNewcomers::kCountedAfter;
  std::vector<int> silent{DialTls("127.0.0.1").fd, DialTls("127.0.0.1").fd};
  ASSERT_TRUE(DriveUntil([&] { return Held() == 3; }));

  ASSERT_TRUE(DriveUntil([&] { return Held() == 2; })) << Held() << " held";
  EXPECT_GE(SteadyClock::now(), counted) << "closed before it counted";
  EXPECT_TRUE(EndsUnserved(silent[1], std::chrono::milliseconds(0))) << "the newest was kept";
  EXPECT_TRUE(StillWaiting(silent[0]));
  EXPECT_EQ(WithSession(), 1) << "the oldest, which spoke, was not kept";

  TlsPeer& late = DialTls("127.0.0.1");
  late.Step();
  PeerRead refused = ReadPeerToEnd(late.fd);
  EXPECT_TRUE(refused.ended);
  EXPECT_TRUE(refused.bytes.empty()) << "answered with " << refused.bytes.size() << " bytes";
  EXPECT_EQ(Held(), 2);

  TlsPeer& other = DialTls("127.0.0.2");
  EXPECT_TRUE(ShakeHands(other, listening)) << "another address was held back";
}

// With few descriptors to spare, the newcomers held stay within them: the rest wait in
// the backlog, unharmed, and are taken as places come free.
TEST_F(PosixTlsNewcomerTest, DescriptorsBoundTheNewcomersHeld) {
  constexpr int kRoom = 40;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Read when the port opens.
  low.rlim_cur = kDescriptorsBesideTlsNewcomers + kRoom;
  ASSERT_LT(low.rlim_cur, old.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int port = FreePort();
  std::string opened = service.OpenTlsPort(port);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(opened, "");
  tlsPort_ = port;

  int listening = ListeningHandle();
  std::vector<int> silent;
  for (int i = 0; i < kRoom + 20; ++i) silent.push_back(DialTls().fd);
  ASSERT_TRUE(DriveUntil([&] { return Held() == kRoom; })) << Held() << " held";
  for (int pass = 0; pass < 20; ++pass) Pass();
  EXPECT_EQ(Held(), kRoom);
  for (int fd : silent) EXPECT_TRUE(StillWaiting(fd));

  for (int fd : silent) ClosePeer(fd);
  EXPECT_TRUE(DriveUntil([&] { return Held() == 0; })) << Held() << " still held";
  TlsPeer& speaker = DialTls();
  EXPECT_TRUE(ShakeHands(speaker, listening));
}

}  // namespace
}  // namespace kelpvane
