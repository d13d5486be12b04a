// The TLS newcomers on real socket pairs, with the moments of their accepts chosen by the
// test: the first bytes that earn a session, the handshake's bound, and the count per
// address, whose seconds the service would otherwise have to wait out.

#include "posix/sockets/tls_newcomers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "posix/sockets/tls_test_peer.h"
#include "support/scratch_directory.h"

namespace kelpvane {
namespace {

using namespace std::chrono_literals;
using TimePoint = TlsNewcomers::TimePoint;

constexpr std::uint32_t kAddressA = 0x0a000001;  // 10.0.0.1
constexpr std::uint32_t kAddressB = 0x0a000002;  // 10.0.0.2

// Whether the peer's end has seen the connection end, after reading what it was sent.
bool Ended(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

class TlsNewcomersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
    ASSERT_FALSE(scratch_.Path().empty());
    std::filesystem::path directory = scratch_.Path();
    std::string cert = (directory / "cert.pem").string();
    std::string key = (directory / "key.pem").string();
    ASSERT_TRUE(WriteCertificate(cert, key));
    std::string reason;
    context_ = LoadTlsContext(cert, key, reason);
    ASSERT_NE(context_, nullptr) << reason;
    newcomers_.UseContext(context_.get());
    clientContext_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(clientContext_, nullptr);
    SSL_CTX_set_verify(clientContext_, SSL_VERIFY_NONE, nullptr);
  }

  void TearDown() override {
    newcomers_.CloseAll();
    for (TlsPeer& peer : peers_) {
      SSL_free(peer.ssl);
      close(peer.fd);
    }
    SSL_CTX_free(clientContext_);
    std::signal(SIGPIPE, previousPipe_);
  }

  // A connection whose server end is offered to the newcomers as accepted from `address`
  // at `at`; its client end, silent so far. `admitted` tells whether it was taken.
  TlsPeer& Arrive(std::uint32_t address, TimePoint at, bool* admitted = nullptr) {
    return Arrive(IPv4Address(address), at, admitted);
  }
  TlsPeer& Arrive(const IpAddress& address, TimePoint at, bool* admitted = nullptr) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    TlsPeer peer;
    peer.fd = ends[1];
    peer.ssl = SSL_new(clientContext_);
    SSL_set_fd(peer.ssl, peer.fd);
    peers_.push_back(peer);
    bool taken = newcomers_.Admit(ends[0], address, at);
    if (admitted != nullptr) *admitted = taken;
    return peers_.back();
  }

  // What one wait reports for the newcomers, handed to them as the service does; true
  // when a handshake finished.
  bool Deliver() {
    ReadyEvent events[kMaxReadyEvents];
    int n = readiness_.Wait(0, events);
    bool done = false;
    for (int i = 0; i < n; ++i) {
      if (TagKind(events[i].tag) == WatchKind::kTlsNewcomer) {
        done = newcomers_.Step(TagIndex(events[i].tag), events[i].events) || done;
      }
    }
    return done;
  }

  // Steps the peer and delivers until the newcomers' count of sessions is `sessions`.
  bool DeliverUntilSessions(TlsPeer& peer, int sessions) {
    for (int round = 0; round < 200 && newcomers_.SessionCount() != sessions; ++round) {
      peer.Step();
      pollfd wait{peer.fd, POLLIN, 0};
      poll(&wait, 1, 5);
      Deliver();
    }
    return newcomers_.SessionCount() == sessions;
  }

  ScratchDirectory scratch_{"kelpvane-tls-newcomers"};
  void (*previousPipe_)(int) = SIG_DFL;
  Readiness readiness_;
  std::unique_ptr<TlsContext> context_;
  TlsNewcomers newcomers_{readiness_};
  SSL_CTX* clientContext_ = nullptr;
  std::deque<TlsPeer> peers_;
  TimePoint start_ = std::chrono::steady_clock::now();
};

// A newcomer's first readiness decides whether it gets a session: bytes do, an end
// before any does not, and bytes that are no ClientHello cost the session back.
TEST_F(TlsNewcomersTest, OnlyFirstBytesEarnASession) {
  struct Case {
    const char* name;
    void (*act)(TlsPeer&);
    int held;
    int sessions;
  };
  const Case cases[] = {
      {"a ClientHello", [](TlsPeer& peer) { peer.Step(); }, 1, 1},
      {"closes unheard", [](TlsPeer& peer) { shutdown(peer.fd, SHUT_WR); }, 0, 0},
      {"plain text", [](TlsPeer& peer) { (void)!write(peer.fd, "NICK a\r\nUSER a 0 * a\r\n", 22); },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newcomers_.CloseAll();
    TlsPeer& peer = Arrive(kAddressA, start_);
    Deliver();
    ASSERT_EQ(newcomers_.Count(), 1) << "closed before it spoke";
    EXPECT_EQ(newcomers_.SessionCount(), 0);
    c.act(peer);
    for (int round = 0;
         round < 50 && (newcomers_.Count() != c.held || newcomers_.SessionCount() != c.sessions);
         ++round) {
      pollfd wait{peer.fd, POLLIN, 0};
      poll(&wait, 1, 2);
      Deliver();
    }
    EXPECT_EQ(newcomers_.Count(), c.held);
    EXPECT_EQ(newcomers_.SessionCount(), c.sessions);
    EXPECT_EQ(Ended(peer.fd), c.held == 0);
  }
}

// Each handshake has kHandshakeTime from its accept, whether it has spoken or not, and
// NextEnd names the moment each one goes.
TEST_F(TlsNewcomersTest, EachHandshakeIsBoundFromItsAccept) {
  TlsPeer& silent = Arrive(kAddressA, start_);
  TlsPeer& spoke = Arrive(kAddressB, start_ + 1s);
  ASSERT_TRUE(DeliverUntilSessions(spoke, 1));
  EXPECT_EQ(newcomers_.NextEnd(), start_ + kHandshakeTime);

  newcomers_.Expire(start_ + kHandshakeTime - 1ms);
  EXPECT_EQ(newcomers_.Count(), 2);
  newcomers_.Expire(start_ + kHandshakeTime);
  EXPECT_EQ(newcomers_.Count(), 1);
  EXPECT_TRUE(Ended(silent.fd));
  EXPECT_FALSE(Ended(spoke.fd));
  EXPECT_EQ(newcomers_.NextEnd(), start_ + 1s + kHandshakeTime);

  newcomers_.Expire(start_ + 1s + kHandshakeTime);
  EXPECT_EQ(newcomers_.Count(), 0);
  EXPECT_EQ(newcomers_.SessionCount(), 0);
  EXPECT_TRUE(Ended(spoke.fd));
  EXPECT_EQ(newcomers_.NextEnd(), std::nullopt);
}

// Four newcomers from one address, the oldest of which has spoken, and one from
// another; all still shaking hands after their first seconds. Then one more from each.
TEST_F(TlsNewcomersTest, CountedNewcomersKeepTheirAddressWithinItsLimit) {
  struct Case {
    const char* name;
    int limit;
    std::vector<AddressBlock> exempt;
    bool limited;  // the first address is held to two
  };
  const Case cases[] = {
      {"limit 2", 2, {}, true},
      {"limit 2, the address exempt", 2, {AddressBlock{IPv4Address(0x0a000000), 8}}, false},
      {"limit 2, another block exempt", 2, {AddressBlock{IPv4Address(0x0b000000), 8}}, true},
      {"no limit", 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newcomers_.CloseAll();
    newcomers_.SetLimit(c.limit, c.exempt);
    std::vector<TlsPeer*> fromA;
    for (int i = 0; i < 4; ++i) fromA.push_back(&Arrive(kAddressA, start_ + i * 10ms));
    ASSERT_TRUE(DeliverUntilSessions(*fromA[0], 1));
    TlsPeer& fromB = Arrive(kAddressB, start_ + 40ms);

    // Nothing counts in its first seconds, however many there are.
    TimePoint early = start_ + TlsNewcomers::kCountedAfter - 1ms;
    newcomers_.Expire(early);
    bool admitted = false;
    TlsPeer& fifth = Arrive(kAddressA, early, &admitted);
    EXPECT_TRUE(admitted) << "counted in its first seconds";

    // The oldest count first; the newest past the limit go.
    TimePoint counted = start_ + 40ms + TlsNewcomers::kCountedAfter;
    newcomers_.Expire(counted);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ended(fromA[i]->fd), c.limited && i >= 2) << i;
    EXPECT_FALSE(Ended(fromB.fd));
    EXPECT_EQ(newcomers_.SessionCount(), 1) << "the oldest, which spoke, went";

    // A new one from a full address is closed at once, unanswered.
    TlsPeer& next = Arrive(kAddressA, counted, &admitted);
    EXPECT_EQ(admitted, !c.limited);
    char byte = 0;
    EXPECT_EQ(recv(next.fd, &byte, 1, MSG_DONTWAIT) == 0, c.limited);
    Arrive(kAddressB, counted, &admitted);
    EXPECT_TRUE(admitted);

    // One that comes to count when its address is full goes then.
    newcomers_.Expire(early + TlsNewcomers::kCountedAfter);
    EXPECT_EQ(Ended(fifth.fd), c.limited);
  }
}

// IPv6 newcomers count against their /64, as the slots' limits count them.
TEST_F(TlsNewcomersTest, IPv6NewcomersCountByTheirSlash64) {
  newcomers_.SetLimit(1, {});
  Arrive(*ParseIpAddress("2001:db8::1"), start_);
  newcomers_.Expire(start_ + TlsNewcomers::kCountedAfter);  // it counts
  bool admitted = true;
  Arrive(*ParseIpAddress("2001:db8::ffff:2"), start_ + TlsNewcomers::kCountedAfter, &admitted);
  EXPECT_FALSE(admitted) << "the same /64";
  Arrive(*ParseIpAddress("2001:db8:0:1::1"), start_ + TlsNewcomers::kCountedAfter, &admitted);
  EXPECT_TRUE(admitted) << "the next /64";
}

// A newcomer whose handshake is done no longer counts, even one that counted while it
// was slow, and one that goes takes its place against its address with it.
TEST_F(TlsNewcomersTest, OnlyUnfinishedHandshakesCount) {
  newcomers_.SetLimit(1, {});
  TlsPeer& late = Arrive(kAddressA, start_);
  TlsPeer& slow = Arrive(kAddressA, start_ + 10ms);
  newcomers_.Expire(start_ + TlsNewcomers::kCountedAfter);  // the first one counts
  bool admitted = true;
  Arrive(kAddressA, start_ + TlsNewcomers::kCountedAfter, &admitted);
  ASSERT_FALSE(admitted);
  for (int round = 0; round < 200 && !newcomers_.AnyDone(); ++round) {
    late.Step();
    pollfd wait{late.fd, POLLIN, 0};
    poll(&wait, 1, 5);
    Deliver();
  }
  ASSERT_TRUE(newcomers_.AnyDone());

  TimePoint later = start_ + 10ms + TlsNewcomers::kCountedAfter;
  newcomers_.Expire(later);
  EXPECT_FALSE(Ended(slow.fd)) << "the finished one still counted";
  Arrive(kAddressA, later, &admitted);
  EXPECT_FALSE(admitted) << "the slow one did not count";

  TlsNewcomers::Finished finished = newcomers_.TakeDone();
  ASSERT_GE(finished.fd, 0);
  close(finished.fd);
  EXPECT_EQ(newcomers_.Count(), 1);
  shutdown(slow.fd, SHUT_WR);
  for (int round = 0; round < 50 && newcomers_.Count() > 0; ++round) {
    pollfd wait{slow.fd, POLLIN, 0};
    poll(&wait, 1, 2);
    Deliver();
  }
  EXPECT_EQ(newcomers_.Count(), 0);
  Arrive(kAddressA, later, &admitted);
  EXPECT_TRUE(admitted) << "the place of the one that went was kept";
}

}  // namespace
}  // namespace kelpvane

namespace kelpvane {
namespace {

// Every newcomer the set closes for a cause is a refusal in the event log with its
// address; one that went before it spoke was refused nothing.
TEST_F(TlsNewcomersTest, RefusalsAreRecordedWithTheirCause) {
  testing::FakeEventLog events;
  newcomers_.LogEventsTo(&events);
  newcomers_.SetLimit(1, {});

  TlsPeer& plain = Arrive(kAddressA, start_);
  TlsPeer& quiet = Arrive(kAddressB, start_);
  TlsPeer& silent = Arrive(0x0a000003, start_);
  Deliver();
  (void)!write(plain.fd, "NICK a\r\nUSER a 0 * a\r\n", 22);
  shutdown(quiet.fd, SHUT_WR);
  for (int round = 0; round < 50 && newcomers_.Count() != 1; ++round) {
    pollfd wait{plain.fd, POLLIN, 0};
    poll(&wait, 1, 2);
    Deliver();
  }
  ASSERT_EQ(newcomers_.Count(), 1);
  newcomers_.Expire(start_ + kHandshakeTime);
  EXPECT_TRUE(Ended(silent.fd));

  // Two silent ones from one address: the second to count is one too many.
  Arrive(kAddressA, start_ + kHandshakeTime);
  Arrive(kAddressA, start_ + kHandshakeTime + 1ms);
  newcomers_.Expire(start_ + kHandshakeTime + TlsNewcomers::kCountedAfter + 1ms);
  bool admitted = true;
  Arrive(kAddressA, start_ + kHandshakeTime + TlsNewcomers::kCountedAfter + 2ms, &admitted);
  EXPECT_FALSE(admitted);

  EXPECT_EQ(events.Take(), (std::vector<std::string>{
                               "refuse addr=10.0.0.1 reason=tls-failed",
                               "refuse addr=10.0.0.3 reason=tls-timeout",
                               "refuse addr=10.0.0.1 reason=unregistered-limit",
                               "refuse addr=10.0.0.1 reason=unregistered-limit",
                           }));
  // Closed without a cause (the server's own end): nothing.
  newcomers_.CloseAll();
  EXPECT_EQ(events.Take(), std::vector<std::string>{});
  newcomers_.LogEventsTo(nullptr);
}

}  // namespace
}  // namespace kelpvane
