// The POSIX socket service with a TLS port: its newcomers shaking hands.

#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::socket_service_test {
namespace {

// The service with a TLS port beside the plain one, as the server runs it.
class PosixSocketServiceTlsTest : public PosixSocketServiceTest {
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
    service.UseLoadedTls();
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

  // A TLS client that `listening` took, its handshake done.
  TlsPeer& TlsClient(int listening) {
    TlsPeer& peer = DialTls();
    EXPECT_TRUE(ShakeHands(peer, listening)) << "the handshake did not finish";
    return peer;
  }

  // Receives on `handle` in pieces of `piece` bytes, one receive a pass, until `count`
  // bytes came or the bound passes: what came.
  std::string ReceiveInPieces(int handle, std::size_t count, int piece) {
    std::string got;
    auto end = SteadyClock::now() + kBound;
    while (got.size() < count && SteadyClock::now() < end) {
      char buffer[64];
      IpAddress peer;
      EXPECT_TRUE(PollOnce(handle).ok);
      ServiceAnswer answer = service.Receive(handle, buffer, piece, peer);
      if (answer.ok) got.append(buffer, static_cast<std::size_t>(answer.value));
      Pass();
    }
    return got;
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
TEST_F(PosixSocketServiceTlsTest, TlsNewcomersArrivingTogetherAllGetAHandle) {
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
TEST_F(PosixSocketServiceTlsTest, HeldTlsNewcomerIsTurnedAwayPromptlyWhenTheServerFills) {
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
TEST_F(PosixSocketServiceTlsTest, SilentNewcomersGetNoSessionAndHoldNoOneBack) {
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
TEST_F(PosixSocketServiceTlsTest, MoreHandshakesAtOnceThanHandlesAllFinish) {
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
TEST_F(PosixSocketServiceTlsTest, AnAddressAtItsLimitHasItsNewestAndNextNewcomersClosed) {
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
TEST_F(PosixSocketServiceTlsTest, DescriptorsBoundTheNewcomersHeld) {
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

// The certificate `peer` was served, compared with the one in the PEM file at `path`.
bool ServedCertificateIs(const TlsPeer& peer, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  X509* expected = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
  if (file != nullptr) std::fclose(file);
  X509* served = SSL_get1_peer_certificate(peer.ssl);
  const bool same = expected != nullptr && served != nullptr && X509_cmp(expected, served) == 0;
  X509_free(served);
  X509_free(expected);
  return same;
}

// One record far larger than a receive: once its first bytes are read, the rest waits
// inside the session, where no readiness shows it. Each pass still finds it, also after
// passes that left it unread (the loop had no room) and for the next link on the number
// of one that ended with input held.
TEST_F(PosixSocketServiceTlsTest, InputHeldInsideASessionIsReceivedPassByPass) {
  const auto record = [](char fill) { return std::string(3000, fill); };
  int handle = ListeningHandle();
  TlsPeer& first = TlsClient(handle);
  const std::string sent = record('a');
  ASSERT_EQ(SSL_write(first.ssl, sent.data(), static_cast<int>(sent.size())), 3000);
  std::string got = ReceiveInPieces(handle, 1, 48);
  ASSERT_FALSE(got.empty()) << "the record never arrived";
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(PollOnce(handle).ok);  // polled, not received on: the loop has no room
    Pass();
  }
  got += ReceiveInPieces(handle, sent.size() - got.size(), 48);
  EXPECT_EQ(got, sent);

  const std::string more = record('b');
  ASSERT_EQ(SSL_write(first.ssl, more.data(), static_cast<int>(more.size())), 3000);
  ASSERT_FALSE(ReceiveInPieces(handle, 1, 48).empty());
  ASSERT_TRUE(service.Close(handle).ok);  // with most of the record still held
  int again = ListeningHandle();
  ASSERT_EQ(again, handle) << "the number is taken again";
  TlsPeer& second = TlsClient(again);
  const std::string next = record('c');
  ASSERT_EQ(SSL_write(second.ssl, next.data(), static_cast<int>(next.size())), 3000);
  EXPECT_EQ(ReceiveInPieces(again, next.size(), 48), next);
}

// A reload's new pair: a refused one changes nothing, an accepted one serves the next
// handshake, and a session that began with the old pair carries on both ways.
TEST_F(PosixSocketServiceTlsTest, ANewPairServesNewHandshakesWhileOldSessionsGoOn) {
  const std::string firstCert = (directory_ / "cert.pem").string();
  int before = ListeningHandle();
  TlsPeer& old = DialTls();
  ASSERT_TRUE(ShakeHands(old, before)) << "the first handshake did not finish";
  EXPECT_TRUE(ServedCertificateIs(old, firstCert));

  const std::string cert = (directory_ / "cert2.pem").string();
  const std::string key = (directory_ / "key2.pem").string();
  ASSERT_TRUE(WriteCertificate(cert, key));
  // A certificate with another pair's key is refused and never put in service.
  EXPECT_NE(service.LoadTls(cert, (directory_ / "key.pem").string()), "");
  EXPECT_EQ(service.LoadedTls(), nullptr);
  service.UseLoadedTls();
  int unchanged = ListeningHandle();
  TlsPeer& second = DialTls();
  ASSERT_TRUE(ShakeHands(second, unchanged));
  EXPECT_TRUE(ServedCertificateIs(second, firstCert));

  ASSERT_EQ(service.LoadTls(cert, key), "");
  // Loaded but not yet in service: handshakes still get the first pair.
  EXPECT_NE(service.LoadedTls(), nullptr);
  service.UseLoadedTls();
  EXPECT_EQ(service.LoadedTls(), nullptr);
  int after = ListeningHandle();
  TlsPeer& renewed = DialTls();
  ASSERT_TRUE(ShakeHands(renewed, after)) << "the handshake with the new pair did not finish";
  EXPECT_TRUE(ServedCertificateIs(renewed, cert));

  // The old session, its context gone from the service, still works both ways.
  ASSERT_TRUE(service.Send(before, "still here\r\n").ok);
  service.WaitForActivity(0);
  std::string got;
  auto end = SteadyClock::now() + kBound;
  while (got.size() < 12 && SteadyClock::now() < end) {
    got += old.Read(64);
    Pass();
  }
  EXPECT_EQ(got, "still here\r\n");
  ASSERT_EQ(SSL_write(old.ssl, "PING :x\r\n", 9), 9);
  std::string received;
  PollUntil(
      before, [&received](ServiceAnswer) { return received.size() >= 9; }, &received);
  EXPECT_EQ(received, "PING :x\r\n");
}

}  // namespace
}  // namespace kelpvane::socket_service_test
