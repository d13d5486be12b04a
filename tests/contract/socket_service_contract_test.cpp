// The promises every socket service keeps, by handle state, held against both the scripted
// fake that the server-level tests run on and the POSIX service on loopback TCP: one table,
// run once per service, so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_socket_service.h"
#include "ports/socket_service.h"
#include "posix/sockets/socket_service.h"
#include "posix/sockets/socket_service_fixture.h"

namespace kelpvane::contract_test {
namespace {

using socket_service_test::FreePort;
using socket_service_test::kBound;
using socket_service_test::SetNonBlocking;
using socket_service_test::SteadyClock;

constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};

// What a peer has read of the server's bytes, and whether its input ended, in order or by
// a reset.
struct PeerView {
  std::string bytes;
  bool ended = false;
  bool reset = false;
};

// A socket service and the means to play its peers.
class Harness {
 public:
  virtual ~Harness() = default;
  virtual SocketService& Service() = 0;
  // The port a created handle can listen on.
  virtual std::uint16_t Port() const = 0;
  // A listen of `handle` that cannot succeed: a port the service cannot listen on.
  virtual ServiceAnswer ListenThatCannotSucceed(int handle) = 0;
  // A peer that connects now and waits to be accepted; its number for the calls below.
  virtual int Dial() = 0;
  virtual void PeerSends(int peer, std::string_view bytes) = 0;
  // The peer ends its side in order, after its bytes.
  virtual void PeerCloses(int peer) = 0;
  // The peer's connection breaks.
  virtual void PeerResets(int peer) = 0;
  // The peer reads nothing from now on (what it has not read waits for it).
  virtual void PeerStopsReading(int peer) = 0;
  // What the peer has read once it has `count` bytes, or (with `toEnd`) once its input
  // ended; the service is driven meanwhile, within a bound.
  virtual PeerView PeerReads(int peer, std::size_t count, bool toEnd) = 0;
  // The end of one main-loop pass and a short idle wait.
  virtual void Pass() = 0;
};

class FakeHarness : public Harness {
 public:
  // `endSeenByReceive`: the peer's end shows as the real service sees it, once a receive
  // has found it.
  // The fake tells its news, as the sparse pass's server-level tests run it.
  explicit FakeHarness(bool endSeenByReceive) : endSeenByReceive_(endSeenByReceive) {
    sockets_.reportNews = true;
  }

  SocketService& Service() override { return sockets_; }
  std::uint16_t Port() const override { return 6667; }
  ServiceAnswer ListenThatCannotSucceed(int handle) override {
    sockets_.failListen = true;
    AddressRecord record;
    record.localPort = Port();
    ServiceAnswer answer = sockets_.Listen(handle, record);
    sockets_.failListen = false;
    return answer;
  }
  int Dial() override { return sockets_.Connect(); }
  void PeerSends(int peer, std::string_view bytes) override { sockets_.Feed(peer, bytes); }
  void PeerCloses(int peer) override {
    if (endSeenByReceive_) {
      sockets_.PeerCloseSeenByReceive(peer);
    } else {
      sockets_.PeerClose(peer);
    }
  }
  void PeerResets(int peer) override { sockets_.PeerReset(peer); }
  void PeerStopsReading(int peer) override { sockets_.PeerStopsReading(peer); }
  PeerView PeerReads(int peer, std::size_t, bool) override {
    sockets_.PeerStopsReading(peer, false);
    bool reset = sockets_.EndedByReset(peer);
    return {sockets_.Received(peer), sockets_.ClosedByServer(peer) || reset, reset};
  }
  void Pass() override {}

 private:
  testing::FakeSocketService sockets_;
  bool endSeenByReceive_;
};

class PosixHarness : public Harness {
 public:
  PosixHarness() {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      int candidate = FreePort();
      if (candidate != 0 && service_.OpenPort(candidate).empty())
        port_ = static_cast<std::uint16_t>(candidate);
    }
  }
  ~PosixHarness() override {
    for (int fd : peers_) {
      if (fd >= 0) close(fd);
    }
  }

  SocketService& Service() override { return service_; }
  std::uint16_t Port() const override { return port_; }
  ServiceAnswer ListenThatCannotSucceed(int handle) override {
    AddressRecord record;
    record.localPort = static_cast<std::uint16_t>(port_ == 65535 ? 1 : port_ + 1);
    return service_.Listen(handle, record);
  }
  int Dial() override {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SetNonBlocking(fd);
    peers_.push_back(fd);
    return static_cast<int>(peers_.size());
  }
  void PeerSends(int peer, std::string_view bytes) override {
    EXPECT_EQ(send(Fd(peer), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void PeerCloses(int peer) override { EXPECT_EQ(shutdown(Fd(peer), SHUT_WR), 0); }
  void PeerResets(int peer) override {
    linger hard{1, 0};
    setsockopt(Fd(peer), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(Fd(peer));
    Fd(peer) = -1;
  }
  // A peer that calls no recv reads nothing; the kernel's buffers fill, then the queue.
  void PeerStopsReading(int) override {}
  PeerView PeerReads(int peer, std::size_t count, bool toEnd) override {
    PeerView view;
    auto end = SteadyClock::now() + kBound;
    while ((toEnd || view.bytes.size() < count) && !view.ended && SteadyClock::now() < end) {
      char buffer[4096];
      ssize_t n = recv(Fd(peer), buffer, sizeof buffer, 0);
      if (n > 0) {
        view.bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        view.ended = true;
      } else if (errno == ECONNRESET) {
        view.ended = view.reset = true;
      } else {
        Pass();
        pollfd waiting{Fd(peer), POLLIN, 0};
        poll(&waiting, 1, 5);
      }
    }
    return view;
  }
  void Pass() override {
    service_.FinishPass();
    service_.WaitForActivity(5);
  }

 private:
  int& Fd(int peer) { return peers_.at(static_cast<std::size_t>(peer - 1)); }

  PosixSocketService service_;
  std::uint16_t port_ = 0;
  std::vector<int> peers_;
};

struct Factory {
  const char* name;
  std::function<std::unique_ptr<Harness>()> make;
};
void PrintTo(const Factory& factory, std::ostream* out) {
  *out << factory.name;
}

// --- the states a handle is brought into, and the calls made on it ---

constexpr std::string_view kInput = "PING :from the peer\r\n";
constexpr std::string_view kQueued = "NOTICE * :queued before\r\n";
constexpr std::string_view kLine = "PING :contract\r\n";

enum class State {
  kHandleZero,
  kBeyondLast,
  kNeverCreated,
  kGivenBack,
  kCreated,
  kListening,
  kListeningPeerWaiting,
  kConnected,
  kConnectedWithInput,
  kConnectedWithOutput,
  kClosedByPeer,
  kReset,
};

// By State, in its order.
constexpr const char* kStateNames[] = {
    "handle 0",
    "handle 51",
    "never created",
    "given back",
    "created",
    "listening, no peer waiting",
    "listening, a peer waiting",
    "connected, nothing waiting",
    "connected, input waiting",
    "connected, output queued",
    "closed by the peer",
    "reset",
};

enum class Call {
  kPoll,
  kReceive,
  kSend,
  kFlush,
  kSetOption,
  kListen,
  kListenUnusablePort,
  kClose,
  kEndUse,
  kRelease,
};

// By Call, in its order.
constexpr const char* kCallNames[] = {
    "poll",  "receive", "send",    "flush", "set option", "listen", "listen on an unusable port",
    "close", "end use", "release",
};

// A handle in its state, its peer (0: none), and what the call left to look at.
struct Scene {
  int handle = 0;
  int peer = 0;
  std::string toPeer;    // what the peer must read: queued before the call and by it
  AddressRecord record;  // the poll's record, handed in empty
  std::string received;  // the receive's bytes
  IpAddress address;     // the receive's peer address
};

Scene At(int handle, int peer = 0) {
  Scene scene;
  scene.handle = handle;
  scene.peer = peer;
  return scene;
}

// Polls as the main loop does, receiving between polls, until `done` or the bound.
ServiceAnswer PollUntil(Harness& h, Scene& scene, const std::function<bool(ServiceAnswer)>& done) {
  auto end = SteadyClock::now() + kBound;
  AddressRecord record;
  ServiceAnswer answer = h.Service().Poll(scene.handle, record);
  while (!done(answer) && SteadyClock::now() < end) {
    char buffer[512];
    ServiceAnswer got = h.Service().Receive(scene.handle, buffer, sizeof buffer, scene.address);
    if (got.ok) scene.received.append(buffer, static_cast<std::size_t>(got.value));
    h.Pass();
    answer = h.Service().Poll(scene.handle, record);
  }
  return answer;
}

int Listening(Harness& h) {
  ServiceAnswer created = h.Service().Create();
  EXPECT_TRUE(created.ok);
  AddressRecord record;
  record.localPort = h.Port();
  EXPECT_EQ(h.Service().Listen(created.value, record).value, created.value);
  return created.value;
}

Scene Connected(Harness& h) {
  Scene scene = At(Listening(h), h.Dial());
  EXPECT_TRUE(PollUntil(h, scene, [](ServiceAnswer a) { return a.ok; }).ok)
      << "the peer was never accepted";
  return scene;
}

Scene Bring(Harness& h, State state) {
  switch (state) {
    case State::kHandleZero:
      return At(0);
    case State::kBeyondLast:
      return At(kMaxHandles + 1);
    case State::kNeverCreated:
      return At(7);
    case State::kGivenBack: {
      int handle = h.Service().Create().value;
      EXPECT_TRUE(h.Service().Close(handle).ok);
      return At(handle);
    }
    case State::kCreated:
      return At(h.Service().Create().value);
    case State::kListening:
      return At(Listening(h));
    case State::kListeningPeerWaiting: {
      Scene scene = At(Listening(h), h.Dial());
      h.Pass();  // the service has seen the newcomer
      return scene;
    }
    case State::kConnected:
      return Connected(h);
    case State::kConnectedWithInput: {
      Scene scene = Connected(h);
      h.PeerSends(scene.peer, kInput);
      h.Pass();  // the service has seen the input
      return scene;
    }
    case State::kConnectedWithOutput: {
      Scene scene = Connected(h);
      EXPECT_EQ(h.Service().Send(scene.handle, kQueued).value, static_cast<int>(kQueued.size()));
      scene.toPeer = kQueued;
      return scene;
    }
    case State::kClosedByPeer: {
      Scene scene = Connected(h);
      h.PeerSends(scene.peer, kInput);
      h.PeerCloses(scene.peer);
      ServiceAnswer answer = PollUntil(h, scene, [](ServiceAnswer a) { return !a.ok; });
      EXPECT_EQ(answer.value, kCodeClosedByPeer) << "the peer's end was never seen";
      EXPECT_EQ(scene.received, kInput) << "every byte is received before the end";
      scene.received.clear();
      return scene;
    }
    case State::kReset: {
      Scene scene = Connected(h);
      h.PeerResets(scene.peer);
      scene.peer = 0;
      ServiceAnswer answer = PollUntil(h, scene, [](ServiceAnswer a) { return !a.ok; });
      EXPECT_EQ(answer.value, kCodeReset) << "the broken connection was never seen";
      return scene;
    }
  }
  return {};
}

ServiceAnswer Make(Harness& h, Call call, Scene& scene) {
  SocketService& service = h.Service();
  switch (call) {
    case Call::kPoll:
      return service.Poll(scene.handle, scene.record);
    case Call::kReceive: {
      char buffer[512];
      ServiceAnswer answer = service.Receive(scene.handle, buffer, sizeof buffer, scene.address);
      if (answer.ok) scene.received.assign(buffer, static_cast<std::size_t>(answer.value));
      return answer;
    }
    case Call::kSend: {
      ServiceAnswer answer = service.Send(scene.handle, kLine);
      if (answer.ok) scene.toPeer += kLine;
      return answer;
    }
    case Call::kFlush:
      return service.Flush(scene.handle);
    case Call::kSetOption:
      return service.SetOption(scene.handle, 1, 1);
    case Call::kListen: {
      AddressRecord record;
      record.localPort = h.Port();
      return service.Listen(scene.handle, record);
    }
    case Call::kListenUnusablePort:
      return h.ListenThatCannotSucceed(scene.handle);
    case Call::kClose:
      return service.Close(scene.handle);
    case Call::kEndUse:
      return service.EndUse(scene.handle);
    case Call::kRelease:
      return service.ReleaseHandle(scene.handle);
  }
  return {};
}

// --- what is promised ---

struct Promise {
  bool ok = false;
  int value = 0;  // the success value, or the failure code
};
constexpr Promise Success(int value = 0) {
  return {true, value};
}
constexpr Promise Failure(int code) {
  return {false, code};
}
constexpr int kLineSize = static_cast<int>(kLine.size());
constexpr int kInputSize = static_cast<int>(kInput.size());

// What holds after the call.
enum class Then {
  kNothingMore,
  kStillCreated,       // a listen on the right port still succeeds
  kStillListening,     // polls: no peer waiting
  kAcceptsThePeer,     // the next poll accepts the waiting peer
  kNowConnected,       // the poll's record names the peer and its port; polls connected
  kStillConnected,     // polls connected
  kGotTheInput,        // the receive gave the peer's bytes and address
  kInputStillWaiting,  // a receive still gives the peer's bytes
  kGotTheAddress,      // the receive gave no bytes but the peer's address
  kPeerReads,          // the peer reads what was queued, no more
  kStillClosedByPeer,  // polls closed by the peer
  kStillReset,         // polls reset
  kNumberFree,         // the number is free at once: it polls as no socket and is handed out
  kFreed,              // as kNumberFree, and the peer reads what was queued, then the end in
                       // order
};

struct Row {
  State state;
  Call call;
  Promise promise;
  Then then;
};

// Every call on a handle that is not live fails with kCodeNotLiveSocket.
constexpr State kNotLive[] = {State::kHandleZero, State::kBeyondLast, State::kNeverCreated,
                              State::kGivenBack};
constexpr Call kEveryCall[] = {Call::kPoll,  Call::kReceive,   Call::kSend,
                               Call::kFlush, Call::kSetOption, Call::kListen,
                               Call::kClose, Call::kEndUse,    Call::kRelease};

// clang-format off
const Row kLiveRows[] = {
    // created: it may be made to listen, and nothing else answers for a connection
    {State::kCreated, Call::kPoll, Failure(kCodeWrongState), Then::kStillCreated},
    {State::kCreated, Call::kReceive, Failure(kCodeWrongState), Then::kStillCreated},
    {State::kCreated, Call::kSend, Failure(kCodeWrongState), Then::kStillCreated},
    {State::kCreated, Call::kFlush, Success(), Then::kStillCreated},
    {State::kCreated, Call::kSetOption, Success(), Then::kStillCreated},
    {State::kCreated, Call::kListenUnusablePort, Failure(kCodeWrongState), Then::kStillCreated},
    {State::kCreated, Call::kClose, Success(), Then::kNumberFree},
    {State::kCreated, Call::kEndUse, Success(), Then::kNumberFree},
    {State::kCreated, Call::kRelease, Success(), Then::kNumberFree},
    // listening with nobody waiting
    {State::kListening, Call::kPoll, Failure(kCodeListeningNoPeer), Then::kStillListening},
    {State::kListening, Call::kReceive, Failure(kCodeWrongState), Then::kStillListening},
    {State::kListening, Call::kSend, Failure(kCodeWrongState), Then::kStillListening},
    {State::kListening, Call::kFlush, Success(), Then::kStillListening},
    {State::kListening, Call::kSetOption, Success(), Then::kStillListening},
    {State::kListening, Call::kListen, Failure(kCodeWrongState), Then::kStillListening},
    {State::kListening, Call::kClose, Success(), Then::kNumberFree},
    {State::kListening, Call::kEndUse, Success(), Then::kNumberFree},
    {State::kListening, Call::kRelease, Success(), Then::kNumberFree},
    // listening with a peer waiting: only a poll takes it
    {State::kListeningPeerWaiting, Call::kPoll, Success(), Then::kNowConnected},
    {State::kListeningPeerWaiting, Call::kReceive, Failure(kCodeWrongState), Then::kAcceptsThePeer},
    {State::kListeningPeerWaiting, Call::kSend, Failure(kCodeWrongState), Then::kAcceptsThePeer},
    {State::kListeningPeerWaiting, Call::kFlush, Success(), Then::kAcceptsThePeer},
    {State::kListeningPeerWaiting, Call::kSetOption, Success(), Then::kAcceptsThePeer},
    {State::kListeningPeerWaiting, Call::kListen, Failure(kCodeWrongState), Then::kAcceptsThePeer},
    {State::kListeningPeerWaiting, Call::kClose, Success(), Then::kNumberFree},
    // connected
    {State::kConnected, Call::kPoll, Success(), Then::kStillConnected},
    {State::kConnected, Call::kReceive, Success(0), Then::kGotTheAddress},
    {State::kConnected, Call::kSend, Success(kLineSize), Then::kPeerReads},
    {State::kConnected, Call::kFlush, Success(), Then::kStillConnected},
    {State::kConnected, Call::kSetOption, Success(), Then::kStillConnected},
    {State::kConnected, Call::kListen, Failure(kCodeWrongState), Then::kStillConnected},
    {State::kConnected, Call::kClose, Success(), Then::kFreed},
    {State::kConnected, Call::kEndUse, Success(), Then::kFreed},
    {State::kConnected, Call::kRelease, Success(), Then::kFreed},
    {State::kConnectedWithInput, Call::kPoll, Success(), Then::kInputStillWaiting},
    {State::kConnectedWithInput, Call::kReceive, Success(kInputSize), Then::kGotTheInput},
    {State::kConnectedWithInput, Call::kSend, Success(kLineSize), Then::kInputStillWaiting},
    {State::kConnectedWithInput, Call::kClose, Success(), Then::kFreed},
    {State::kConnectedWithOutput, Call::kPoll, Success(), Then::kPeerReads},
    {State::kConnectedWithOutput, Call::kSend, Success(kLineSize), Then::kPeerReads},
    {State::kConnectedWithOutput, Call::kFlush, Success(), Then::kPeerReads},
    {State::kConnectedWithOutput, Call::kClose, Success(), Then::kFreed},
    {State::kConnectedWithOutput, Call::kEndUse, Success(), Then::kFreed},
    {State::kConnectedWithOutput, Call::kRelease, Success(), Then::kFreed},
    // closed by the peer: it may still read
    {State::kClosedByPeer, Call::kPoll, Failure(kCodeClosedByPeer), Then::kStillClosedByPeer},
    {State::kClosedByPeer, Call::kReceive, Success(0), Then::kGotTheAddress},
    {State::kClosedByPeer, Call::kSend, Success(kLineSize), Then::kPeerReads},
    {State::kClosedByPeer, Call::kFlush, Success(), Then::kStillClosedByPeer},
    {State::kClosedByPeer, Call::kSetOption, Success(), Then::kStillClosedByPeer},
    {State::kClosedByPeer, Call::kListen, Failure(kCodeWrongState), Then::kStillClosedByPeer},
    {State::kClosedByPeer, Call::kClose, Success(), Then::kFreed},
    {State::kClosedByPeer, Call::kEndUse, Success(), Then::kFreed},
    {State::kClosedByPeer, Call::kRelease, Success(), Then::kFreed},
    // reset: it stays reset until given back, and nothing is sent or received
    {State::kReset, Call::kPoll, Failure(kCodeReset), Then::kStillReset},
    {State::kReset, Call::kReceive, Failure(kCodeWrongState), Then::kStillReset},
    {State::kReset, Call::kSend, Failure(kCodeWrongState), Then::kStillReset},
    {State::kReset, Call::kFlush, Success(), Then::kStillReset},
    {State::kReset, Call::kSetOption, Success(), Then::kStillReset},
    {State::kReset, Call::kListen, Failure(kCodeWrongState), Then::kStillReset},
    {State::kReset, Call::kClose, Success(), Then::kNumberFree},
    {State::kReset, Call::kEndUse, Success(), Then::kNumberFree},
    {State::kReset, Call::kRelease, Success(), Then::kNumberFree},
};
// clang-format on

ServiceAnswer PollAgain(Harness& h, const Scene& scene) {
  AddressRecord record;
  return h.Service().Poll(scene.handle, record);
}

void ExpectAnswer(ServiceAnswer answer, Promise promise) {
  EXPECT_EQ(answer.ok, promise.ok);
  EXPECT_EQ(answer.value, promise.value) << (answer.ok ? "value" : "failure code");
}

// Receives as the main loop does, pass by pass, until `count` bytes came or the bound.
std::string ReceiveSome(Harness& h, Scene& scene, std::size_t count) {
  std::string bytes;
  auto end = SteadyClock::now() + kBound;
  while (bytes.size() < count && SteadyClock::now() < end) {
    char buffer[512];
    ServiceAnswer got = h.Service().Receive(scene.handle, buffer, sizeof buffer, scene.address);
    EXPECT_TRUE(got.ok);
    if (!got.ok) break;
    bytes.append(buffer, static_cast<std::size_t>(got.value));
    if (bytes.size() < count) h.Pass();
  }
  return bytes;
}

void ExpectThen(Harness& h, Then then, Scene& scene) {
  switch (then) {
    case Then::kNothingMore:
      return;
    case Then::kStillCreated: {
      AddressRecord record;
      record.localPort = h.Port();
      EXPECT_EQ(h.Service().Listen(scene.handle, record).value, scene.handle)
          << "the handle is still only created";
      return;
    }
    case Then::kStillListening:
      ExpectAnswer(PollAgain(h, scene), Failure(kCodeListeningNoPeer));
      return;
    case Then::kAcceptsThePeer:
      ExpectAnswer(PollAgain(h, scene), Success());
      return;
    case Then::kNowConnected:
      EXPECT_EQ(scene.record.address, kLoopback) << "the accept names the peer";
      EXPECT_EQ(scene.record.localPort, h.Port()) << "and the port it came in on";
      ExpectAnswer(PollAgain(h, scene), Success());
      return;
    case Then::kStillConnected:
      ExpectAnswer(PollAgain(h, scene), Success());
      return;
    case Then::kGotTheInput:
      EXPECT_EQ(scene.received, kInput);
      EXPECT_EQ(scene.address, kLoopback);
      return;
    case Then::kInputStillWaiting:
      EXPECT_EQ(ReceiveSome(h, scene, kInput.size()), kInput);
      EXPECT_EQ(scene.address, kLoopback);
      return;
    case Then::kGotTheAddress:
      EXPECT_EQ(scene.received, "");
      EXPECT_EQ(scene.address, kLoopback);
      return;
    case Then::kPeerReads:
      EXPECT_EQ(h.PeerReads(scene.peer, scene.toPeer.size(), false).bytes, scene.toPeer);
      return;
    case Then::kStillClosedByPeer:
      ExpectAnswer(PollAgain(h, scene), Failure(kCodeClosedByPeer));
      return;
    case Then::kStillReset:
      ExpectAnswer(PollAgain(h, scene), Failure(kCodeReset));
      return;
    case Then::kNumberFree:
    case Then::kFreed: {
      ExpectAnswer(PollAgain(h, scene), Failure(kCodeNotLiveSocket));
      ExpectAnswer(h.Service().Create(), Success(scene.handle));
      if (then == Then::kNumberFree) return;
      PeerView view = h.PeerReads(scene.peer, 0, true);
      EXPECT_EQ(view.bytes, scene.toPeer);
      EXPECT_TRUE(view.ended) << "the peer sees the end";
      EXPECT_FALSE(view.reset) << "in order, not reset";
      return;
    }
  }
}

class SocketServiceContractTest : public ::testing::TestWithParam<Factory> {
 protected:
  void SetUp() override { ASSERT_NE(Fresh()->Port(), 0) << "no free loopback port"; }

  std::unique_ptr<Harness> Fresh() { return GetParam().make(); }

  void Check(State state, Call call, Promise promise, Then then) {
    SCOPED_TRACE(std::string(kStateNames[static_cast<int>(state)]) + ": " +
                 kCallNames[static_cast<int>(call)]);
    std::unique_ptr<Harness> h = Fresh();
    Scene scene = Bring(*h, state);
    ExpectAnswer(Make(*h, call, scene), promise);
    ExpectThen(*h, then, scene);
  }
};

TEST_P(SocketServiceContractTest, EveryCallOnAHandleThatIsNotLiveFailsWithFour) {
  for (State state : kNotLive) {
    for (Call call : kEveryCall)
      Check(state, call, Failure(kCodeNotLiveSocket), Then::kNothingMore);
  }
}

TEST_P(SocketServiceContractTest, EachCallOnALiveHandleAnswersByItsState) {
  for (const Row& row : kLiveRows) Check(row.state, row.call, row.promise, row.then);
}

TEST_P(SocketServiceContractTest, CreateHandsOutTheLowestFreeHandleUntilNoneIsLeft) {
  std::unique_ptr<Harness> h = Fresh();
  SocketService& service = h->Service();
  for (int handle = 1; handle <= kMaxHandles; ++handle)
    ExpectAnswer(service.Create(), Success(handle));
  ExpectAnswer(service.Create(), Failure(kCodeNoHandleFree));
  ASSERT_TRUE(service.ReleaseHandle(7).ok);
  ASSERT_TRUE(service.EndUse(3).ok);
  ASSERT_TRUE(service.Close(40).ok);
  ExpectAnswer(service.Create(), Success(3));
  ExpectAnswer(service.Create(), Success(7));
  ExpectAnswer(service.Create(), Success(40));
  ExpectAnswer(service.Create(), Failure(kCodeNoHandleFree));
}

// Until every byte the peer sent before its end is received, the handle polls connected.
TEST_P(SocketServiceContractTest, APeerThatClosesPollsConnectedUntilAllItSentIsReceived) {
  std::unique_ptr<Harness> h = Fresh();
  Scene scene = Connected(*h);
  h->PeerSends(scene.peer, "NICK a\r\nQUIT\r\n");
  h->PeerCloses(scene.peer);
  h->Pass();
  ExpectAnswer(PollAgain(*h, scene), Success());
  auto end = SteadyClock::now() + kBound;
  ServiceAnswer answer = PollAgain(*h, scene);
  while (answer.ok && SteadyClock::now() < end) {
    char buffer[4];  // small, so the bytes take several receives
    ServiceAnswer got = h->Service().Receive(scene.handle, buffer, sizeof buffer, scene.address);
    ASSERT_TRUE(got.ok);
    scene.received.append(buffer, static_cast<std::size_t>(got.value));
    h->Pass();
    answer = PollAgain(*h, scene);
  }
  ExpectAnswer(answer, Failure(kCodeClosedByPeer));
  EXPECT_EQ(scene.received, "NICK a\r\nQUIT\r\n");
}

// Release all gives back every live handle whatever its state, and what was queued still
// reaches each peer before its end.
TEST_P(SocketServiceContractTest, ReleaseAllGivesEveryHandleBackAndItsOutputStillArrives) {
  std::unique_ptr<Harness> h = Fresh();
  SocketService& service = h->Service();
  ExpectAnswer(service.ReleaseAll(), Success());
  Scene first = Connected(*h);
  Scene second = Connected(*h);
  int listening = Listening(*h);
  int created = service.Create().value;
  ASSERT_EQ(service.Send(first.handle, kQueued).value, static_cast<int>(kQueued.size()));
  ASSERT_EQ(service.Send(second.handle, kLine).value, kLineSize);
  ExpectAnswer(service.ReleaseAll(), Success());
  for (int handle : {first.handle, second.handle, listening, created}) {
    AddressRecord record;
    ExpectAnswer(service.Poll(handle, record), Failure(kCodeNotLiveSocket));
  }
  ExpectAnswer(service.Create(), Success(1));
  PeerView one = h->PeerReads(first.peer, 0, true);
  PeerView two = h->PeerReads(second.peer, 0, true);
  EXPECT_EQ(one.bytes, kQueued);
  EXPECT_EQ(two.bytes, kLine);
  EXPECT_TRUE(one.ended && two.ended);
  EXPECT_FALSE(one.reset || two.reset);
}

// More than the kernel takes at once: the rest waits in the handle's queue and still
// reaches a peer that reads only afterwards, all of it and in order.
TEST_P(SocketServiceContractTest, ALongSendIsQueuedInFullAndArrivesInOrder) {
  std::unique_ptr<Harness> h = Fresh();
  Scene scene = Connected(*h);
  std::string bytes;
  for (int line = 0; bytes.size() < 600 * 1024; ++line)
    bytes += "NOTICE * :line " + std::to_string(line) + " of a long burst\r\n";
  ExpectAnswer(h->Service().Send(scene.handle, bytes), Success(static_cast<int>(bytes.size())));
  ExpectAnswer(PollAgain(*h, scene), Success());
  PeerView view = h->PeerReads(scene.peer, bytes.size(), false);
  EXPECT_EQ(view.bytes.size(), bytes.size());
  EXPECT_TRUE(view.bytes == bytes) << "the bytes arrived cut or out of order";
  EXPECT_FALSE(view.reset);
}

// A peer that reads nothing while the server goes on sending: once its queue passes the
// bound, the handle is reset, and the input it sent is discarded.
TEST_P(SocketServiceContractTest, AHandleWhoseOutputPassesItsBoundIsResetAndItsInputGone) {
  std::unique_ptr<Harness> h = Fresh();
  Scene scene = Connected(*h);
  h->PeerStopsReading(scene.peer);
  h->PeerSends(scene.peer, kInput);
  h->Pass();
  const std::string chunk(64 * 1024, 'x');
  ServiceAnswer sent{true, 0};
  std::size_t total = 0;
  // Far beyond the bound and whatever the kernel's buffers hold.
  while (sent.ok && total < 64u * 1024 * 1024) {
    sent = h->Service().Send(scene.handle, chunk);
    total += chunk.size();
    if (sent.ok) {
      EXPECT_EQ(sent.value, static_cast<int>(chunk.size()));
    }
    h->Pass();
  }
  ExpectAnswer(sent, Failure(kCodeReset));
  EXPECT_GT(total, 1024u * 1024) << "reset within the bound";
  ExpectAnswer(PollAgain(*h, scene), Failure(kCodeReset));
  char buffer[512];
  ExpectAnswer(h->Service().Receive(scene.handle, buffer, sizeof buffer, scene.address),
               Failure(kCodeWrongState));
  ExpectAnswer(h->Service().Send(scene.handle, kLine), Failure(kCodeWrongState));
  ExpectAnswer(h->Service().Close(scene.handle), Success());
}

// --- the news between passes ---

// What the service tells the main loop at the start of a pass (TakeNews): the handles
// whose polls or receives may answer otherwise than last time, so that a sleeping slot
// is woken exactly when it has something to do; or "look at every handle".
enum class NewsScene {
  kIdle,           // connected, its first receive done, nothing since
  kInputWaiting,   // connected, the peer sent a line
  kInputReceived,  // the line was told and received: nothing since
  kPeerClosed,     // connected, the peer ended its side
  kPeerReset,      // connected, the peer's connection broke
  kListening,      // listening, nobody waiting
  kPeerWaiting,    // listening, a peer waiting to be accepted
};

// By NewsScene, in its order.
constexpr const char* kNewsSceneNames[] = {
    "an idle connection",
    "input waiting",
    "input told and received",
    "the peer closed",
    "the peer reset",
    "a listener, nobody waiting",
    "a peer waiting for a listener",
};

enum class News {
  kNamed,        // the news names the handle, within the bound
  kNotNamed,     // the service can tell, and the handle is not in its news
  kEveryHandle,  // the service asks for every handle to be looked at, within the bound
};

struct NewsRow {
  NewsScene scene;
  News news;
};

// clang-format off
const NewsRow kNewsRows[] = {
    {NewsScene::kIdle, News::kNotNamed},
    {NewsScene::kInputWaiting, News::kNamed},
    {NewsScene::kInputReceived, News::kNotNamed},
    {NewsScene::kPeerClosed, News::kNamed},
    {NewsScene::kPeerReset, News::kNamed},
    {NewsScene::kListening, News::kNotNamed},
    {NewsScene::kPeerWaiting, News::kEveryHandle},
};
// clang-format on

bool Names(const std::vector<int>& news, int handle) {
  return std::find(news.begin(), news.end(), handle) != news.end();
}

// Takes the news pass by pass until it names `handle` or the bound passes.
bool NewsNamesWithinBound(Harness& h, int handle) {
  auto end = SteadyClock::now() + kBound;
  for (;;) {
    std::vector<int> news;
    const bool told = h.Service().TakeNews(news);
    EXPECT_TRUE(told) << "nobody waits for a listener here";
    if (Names(news, handle)) return true;
    if (!told || SteadyClock::now() >= end) return false;
    h.Pass();
  }
}

// A connection whose first receive has been made, as every pass makes one, and whose
// pass has ended: whatever its accept told is told.
Scene Quiet(Harness& h) {
  Scene scene = Connected(h);
  char buffer[64];
  EXPECT_TRUE(h.Service().Receive(scene.handle, buffer, sizeof buffer, scene.address).ok);
  h.Pass();
  return scene;
}

Scene BringForNews(Harness& h, NewsScene what) {
  switch (what) {
    case NewsScene::kIdle:
      return Quiet(h);
    case NewsScene::kInputWaiting: {
      Scene scene = Quiet(h);
      h.PeerSends(scene.peer, kInput);
      return scene;
    }
    case NewsScene::kInputReceived: {
      Scene scene = Quiet(h);
      h.PeerSends(scene.peer, kInput);
      EXPECT_TRUE(NewsNamesWithinBound(h, scene.handle)) << "the input was never told";
      EXPECT_EQ(ReceiveSome(h, scene, kInput.size()), kInput);
      h.Pass();
      return scene;
    }
    case NewsScene::kPeerClosed: {
      Scene scene = Quiet(h);
      h.PeerCloses(scene.peer);
      return scene;
    }
    case NewsScene::kPeerReset: {
      Scene scene = Quiet(h);
      h.PeerResets(scene.peer);
      scene.peer = 0;
      return scene;
    }
    case NewsScene::kListening: {
      Scene scene = At(Listening(h));
      h.Pass();
      return scene;
    }
    case NewsScene::kPeerWaiting:
      return Bring(h, State::kListeningPeerWaiting);
  }
  return {};
}

void ExpectNews(Harness& h, const Scene& scene, News news) {
  switch (news) {
    case News::kNamed:
      EXPECT_TRUE(NewsNamesWithinBound(h, scene.handle));
      return;
    case News::kNotNamed: {
      std::vector<int> told;
      ASSERT_TRUE(h.Service().TakeNews(told)) << "nobody waits for a listener here";
      EXPECT_FALSE(Names(told, scene.handle)) << "no news is to be told of it";
      return;
    }
    case News::kEveryHandle: {
      auto end = SteadyClock::now() + kBound;
      std::vector<int> told;
      bool every = !h.Service().TakeNews(told);
      while (!every && SteadyClock::now() < end) {
        h.Pass();
        told.clear();
        every = !h.Service().TakeNews(told);
      }
      EXPECT_TRUE(every) << "the waiting peer goes to whichever listener polls first";
      return;
    }
  }
}

TEST_P(SocketServiceContractTest, TheNewsNamesEachHandleWhoseAnswersMayHaveChanged) {
  for (const NewsRow& row : kNewsRows) {
    SCOPED_TRACE(kNewsSceneNames[static_cast<int>(row.scene)]);
    std::unique_ptr<Harness> h = Fresh();
    Scene scene = BringForNews(*h, row.scene);
    ExpectNews(*h, scene, row.news);
  }
}

const Factory kFactories[] = {
    {"Fake", [] { return std::make_unique<FakeHarness>(false); }},
    {"FakeEndSeenByReceive", [] { return std::make_unique<FakeHarness>(true); }},
    {"Posix", [] { return std::make_unique<PosixHarness>(); }},
};

INSTANTIATE_TEST_SUITE_P(BothServices, SocketServiceContractTest, ::testing::ValuesIn(kFactories),
                         [](const ::testing::TestParamInfo<Factory>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kelpvane::contract_test
