// The POSIX socket service's handles and the life of a connection, on real loopback sockets.

#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

// Checks which numbers the service hands out and what its calls answer as a connection is created,
// listens, gains a peer, is closed or reset, and is freed. A handle turns from listener into
// connection in place: the number given to Listen is the one that later polls ok and carries the
// bytes. The tests play the main loop themselves, with Poll, Receive and then FinishPass and a
// short wait, mostly through the fixture's helpers. Freeing a handle and finishing its connection
// are separate steps, so tests that close with output queued keep driving the service afterwards.
TEST_F(PosixSocketServiceTest, CallsOnNoLiveSocketAnswerFour) {
  ServiceAnswer created = service.Create();
  ASSERT_TRUE(created.ok);
  ASSERT_TRUE(service.Close(created.value).ok);
  // Below the range (0, -1), just above it, a number already freed by Close, and 7, which is in
  // range but was never created.
  for (int handle : {0, -1, kMaxHandles + 1, created.value, 7}) {
    SCOPED_TRACE("handle " + std::to_string(handle));
    char buffer[16];
    IpAddress peer;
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
  // Frees 7 before 3, so handing numbers out in order of release would give 7 first; the lowest
  // free number is 3.
  ASSERT_TRUE(service.ReleaseHandle(7).ok);
  ASSERT_TRUE(service.EndUse(3).ok);
  EXPECT_EQ(service.Create().value, 3);
  EXPECT_EQ(service.Create().value, 7);

  EXPECT_TRUE(service.SetOption(3, 1, 1).ok);
  AddressRecord wrongPort = Record();
  // Port 65535 has no successor in 16 bits (it would wrap to 0), so port 1 stands in as the wrong
  // one.
  wrongPort.localPort = static_cast<std::uint16_t>(port_ == 65535 ? 1 : port_ + 1);
  EXPECT_FALSE(service.Listen(3, wrongPort).ok) << "only the opened port can be listened on";
  // The refused listen must leave handle 3 as it was, or this one could not succeed.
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
  // Ends only the peer's sending side; its reading side must stay open for the reply sent further
  // down.
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);

  // Until every byte sent before the close is received, the handle polls connected.
  std::string received;
  IpAddress peer;
  auto end = SteadyClock::now() + kBound;
  ServiceAnswer answer = PollOnce(handle);
  // 14 bytes through a 4-byte buffer need at least four receives. If the bound passes first, the
  // answer is still ok and the check for a close fails.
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
  // Unlike after a reset, Receive still succeeds here, with 0 bytes.
  ServiceAnswer after = service.Receive(handle, buffer, sizeof buffer, peer);
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(after.value, 0);
  ASSERT_TRUE(service.Send(handle, "ERROR :Closing link\r\n").ok);
  service.FinishPass();
  // Stops by count, as the line is 21 bytes long and the connection stays open, so no end would
  // come.
  PeerRead read = ReadPeer(fd, [](const PeerRead& r) { return r.bytes.size() >= 21; });
  EXPECT_EQ(read.bytes, "ERROR :Closing link\r\n");
  EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeClosedByPeer));
}

TEST_F(PosixSocketServiceTest, AbortedPeerPollsAsResetAndSendsFail) {
  auto [handle, fd] = Connected();
  // Lingering switched on with a zero timeout makes close send a reset instead of an orderly end.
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
    // No pass runs between Send and this call, so the line may still be queued when the handle is
    // freed; the passes inside ReadPeerToEnd drive it out.
    ASSERT_TRUE(c.end(service, handle).ok);
    EXPECT_TRUE(IsFailure(PollOnce(handle), kCodeNotLiveSocket)) << "the number is free at once";
    PeerRead read = ReadPeerToEnd(fd);
    EXPECT_EQ(read.bytes, closing);
    EXPECT_TRUE(read.ended);
    // A reset also sets `ended`, so only this check proves an orderly end.
    EXPECT_FALSE(read.reset);
    ClosePeer(fd);
    DriveUntilNothingCloses();
    EXPECT_EQ(service.ClosingCount(), 0);
  }
}

TEST_F(PosixSocketServiceTest, TwoHundredConnectionsLeakNoHandleOrDescriptor) {
  // Counted after SetUp, so the service's listening descriptor is in both counts, as is the one
  // that reading the directory opens.
  int before = OpenDescriptorCount();
  for (int cycle = 0; cycle < 200; ++cycle) {
    auto [handle, fd] = Connected();
    ASSERT_EQ(handle, 1) << "cycle " << cycle << ": the freed number is reused";
    ASSERT_TRUE(service.Send(handle, "bye\r\n").ok);
    ASSERT_TRUE(service.Close(handle).ok);
    PeerRead read = ReadPeerToEnd(fd);
    ASSERT_EQ(read.bytes, "bye\r\n") << "cycle " << cycle;
    // The test's own end must go too, or 200 client descriptors would show up in the final count.
    ClosePeer(fd);
  }
  // A freed number does not mean a closed descriptor: connections still closing must finish before
  // the count.
  DriveUntilNothingCloses();
  EXPECT_EQ(service.ClosingCount(), 0);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace kelpvane::socket_service_test
