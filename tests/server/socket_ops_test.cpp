// The server's socket operations over the scripted service: pieces, retries, the
// poll code mapping, receiving with the peer address, closing and listening.

#include "net/socket_ops.h"

#include <string>
#include <vector>

#include "clients/clients.h"
#include "net/address_time.h"
#include "ports/socket_service.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

// Drives the socket functions against a scripted service that logs each call as a short text in
// `sockets.calls` and hands out queued failure codes one per call. The tests then compare that
// log, the bytes a peer received and the server's own records. Many tests begin with
// ConnectedPeer, which leaves a live link in `handle`, attaches it to client 1 and empties the
// log, so that the expected lists hold only the calls under test. Sending and closing take the
// handle, while receiving takes the client number.
class SocketOpsTest : public ServerTest {
 protected:
  // A peer accepted on a fresh listening handle, without the main loop. Returns the peer.
  int ConnectedPeer(std::array<std::uint8_t, 4> address = {10, 0, 0, 7}) {
    // The listener has to exist before the peer connects, and it is the listening handle itself
    // that becomes the link.
    handle = OpenListener(server, 6667);
    int peer = sockets.Connect(address);
    EXPECT_EQ(PollLinkState(server, handle), LinkState::kConnected);
    // ReceiveChunk is given client number 1 and finds the handle here.
    server.clients[1].socketHandle = handle;
    // Drops the entries for opening and polling, so a test's expected log starts with its own
    // first call.
    sockets.calls.clear();
    return peer;
  }

  // Stays 0, which is never a live handle, until ConnectedPeer sets it.
  int handle = 0;
};

TEST_F(SocketOpsTest, SendLineGoesOutInPiecesOf512) {
  int peer = ConnectedPeer();
  std::string text;
  // 1200 bytes split into 512 + 512 + 176. The pieces start with 'a', 's' and 'k' (512 % 26 is 18,
  // 1024 % 26 is 10), so a swapped or repeated piece changes the received text.
  for (int i = 0; i < 1200; ++i) text.push_back(static_cast<char>('a' + i % 26));
  SendLine(server, handle, text);
  const std::string h = std::to_string(handle);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"send " + h + " 512", "send " + h + " 512",
                                                     "send " + h + " 176"}));
  EXPECT_EQ(sockets.Received(peer), text);
}

TEST_F(SocketOpsTest, SendLineSendsNothingForAnEmptyText) {
  ConnectedPeer();
  SendLine(server, handle, "");
  EXPECT_TRUE(sockets.calls.empty());
}

TEST_F(SocketOpsTest, SendLineOffersAPieceAgainWhileTheServiceSays21) {
  int peer = ConnectedPeer();
  // Two refusals make the first piece go out on its third offer; the remaining 600 - 512 = 88
  // bytes follow in one send.
  sockets.sendFailures = {21, 21};
  SendLine(server, handle, std::string(600, 'x'));
  const std::string h = std::to_string(handle);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"send " + h + " 512", "send " + h + " 512",
                                                     "send " + h + " 512", "send " + h + " 88"}));
  EXPECT_EQ(sockets.Received(peer), std::string(600, 'x'));
}

TEST_F(SocketOpsTest, SendLineGivesUpAfterTheRetryBoundAndOnOtherCodes) {
  struct Case {
    const char* name;
    std::deque<int> failures;
    std::size_t sendCalls;
  };
  // The bound counts retries, so the first offer comes on top: kSendRetryLimit + 1 calls. Any code
  // but 21 ends the text at once, even after a retry.
  const std::vector<Case> cases = {
      {"21 without end", std::deque<int>(kSendRetryLimit + 5, 21), kSendRetryLimit + 1},
      {"another code", {7}, 1},
      {"21 then another code", {21, 7}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int peer = ConnectedPeer();
    // The endless case spends kSendRetryLimit + 1 of its codes and leaves four queued, which would
    // hit the next text if they were not cleared below.
    sockets.sendFailures = c.failures;
    SendLine(server, handle, std::string(1000, 'y'));
    EXPECT_EQ(sockets.CallsMatching("send").size(), c.sendCalls);
    EXPECT_EQ(sockets.Received(peer), "") << "the rest of the text is dropped";
    // The next text starts afresh.
    sockets.sendFailures.clear();
    SendLine(server, handle, "next\r\n");
    EXPECT_EQ(sockets.Received(peer), "next\r\n");
  }
}

TEST_F(SocketOpsTest, PollMapsEveryServiceAnswer) {
  struct Case {
    int failure;  // 0: the service answers success
    LinkState state;
  };
  // Codes 20 and 22 both count as a reset. Codes without a state of their own, such as 2 and 99,
  // leave the link connected instead of dropping it.
  const std::vector<Case> cases = {
      {0, LinkState::kConnected},  {26, LinkState::kListening}, {19, LinkState::kClosedByPeer},
      {20, LinkState::kReset},     {22, LinkState::kReset},     {4, LinkState::kNoSocket},
      {21, LinkState::kConnected}, {2, LinkState::kConnected},  {99, LinkState::kConnected}};
  ConnectedPeer();
  for (const Case& c : cases) {
    SCOPED_TRACE("failure code " + std::to_string(c.failure));
    // With nothing queued the service answers from the handle's real state, which is the connected
    // peer.
    if (c.failure != 0) sockets.pollFailures = {c.failure};
    EXPECT_EQ(PollLinkState(server, handle), c.state);
  }
}

TEST_F(SocketOpsTest, PollOfTheRealStatesOfAHandle) {
  int listener = OpenListener(server, 6667);
  EXPECT_EQ(PollLinkState(server, listener), LinkState::kListening);
  int closing = sockets.Connect();
  EXPECT_EQ(PollLinkState(server, listener), LinkState::kConnected);
  sockets.PeerClose(closing);
  EXPECT_EQ(PollLinkState(server, listener), LinkState::kClosedByPeer);
  // The first handle now belongs to a closed link, so the reset needs a listener of its own.
  int other = OpenListener(server, 6667);
  int breaking = sockets.Connect();
  EXPECT_EQ(PollLinkState(server, other), LinkState::kConnected);
  sockets.PeerReset(breaking);
  EXPECT_EQ(PollLinkState(server, other), LinkState::kReset);
  EXPECT_EQ(PollLinkState(server, 0), LinkState::kNoSocket) << "handle 0 is never live";
  EXPECT_EQ(PollLinkState(server, 49), LinkState::kNoSocket) << "a free handle";
}

TEST_F(SocketOpsTest, HandlesOutsideTheTableArePolledWithoutAServiceCall) {
  for (int outside : {-1, 51, -32768, 1000}) {
    EXPECT_EQ(PollLinkState(server, outside), LinkState::kNoSocket) << outside;
  }
  EXPECT_TRUE(sockets.calls.empty());
  // Handle 0 passes the range check and does reach the service, unlike the four values above.
  EXPECT_EQ(PollLinkState(server, 0), LinkState::kNoSocket);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"poll 0"}));
}

TEST_F(SocketOpsTest, ReceiveChunkTakesAtMost1024Bytes) {
  int peer = ConnectedPeer();
  std::string bytes(1500, 'z');
  // A zero byte and a CR inside the data show that the chunk is cut by length alone: 1024 bytes,
  // then the other 476.
  bytes[3] = '\0';
  bytes[4] = '\r';
  sockets.Feed(peer, bytes);
  EXPECT_EQ(ReceiveChunk(server, 1), bytes.substr(0, 1024));
  EXPECT_EQ(ReceiveChunk(server, 1), bytes.substr(1024));
  EXPECT_EQ(ReceiveChunk(server, 1), "");
}

TEST_F(SocketOpsTest, AnAddressOfZerosIsNoAddressAndIsAskedForAgain) {
  int peer = ConnectedPeer({192, 168, 0, 7});
  // Two receives see zeros. The second has no data to read and still asks, and the third gets the
  // address.
  sockets.HideAddress(peer, 2);
  sockets.Feed(peer, "a");
  EXPECT_EQ(ReceiveChunk(server, 1), "a");
  EXPECT_EQ(server.clients[1].peerAddress, "");
  ReceiveChunk(server, 1);
  EXPECT_EQ(server.clients[1].peerAddress, "");
  ReceiveChunk(server, 1);
  EXPECT_EQ(server.clients[1].peerAddress, "192.168.0.7");
}

TEST_F(SocketOpsTest, TheAddressIsTakenFromAFailedReceiveTooAndThenKept) {
  int peer = ConnectedPeer({10, 1, 2, 3});
  sockets.Feed(peer, "kept for later");
  // The failure costs only the returned text; the fed bytes stay queued for the next call.
  sockets.receiveFailures = {5};
  EXPECT_EQ(ReceiveChunk(server, 1), "");
  EXPECT_EQ(server.clients[1].peerAddress, "10.1.2.3");
  server.clients[1].peerAddress = "172.16.0.1";  // the first address reported stays
  EXPECT_EQ(ReceiveChunk(server, 1), "kept for later");
  EXPECT_EQ(server.clients[1].peerAddress, "172.16.0.1");
}

TEST_F(SocketOpsTest, ReceiveChunkOfANumberOutsideTheTableDoesNothing) {
  for (int n : {0, -1, 31}) EXPECT_EQ(ReceiveChunk(server, n), "");
  EXPECT_TRUE(sockets.calls.empty());
}

TEST_F(SocketOpsTest, CloseLinkClosesOnlyWhenEndingUseSucceeds) {
  int peer = ConnectedPeer();
  const std::string h = std::to_string(handle);
  // A refusal to end use is returned as it is and leaves the link open, so the caller can try
  // again.
  sockets.endUseFailures = {7};
  EXPECT_EQ(CloseLink(server, handle), 7);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"end-use " + h}));
  EXPECT_FALSE(sockets.ClosedByServer(peer));
  sockets.calls.clear();
  EXPECT_EQ(CloseLink(server, handle), 0);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"end-use " + h, "close " + h}));
  EXPECT_TRUE(sockets.ClosedByServer(peer));
}

TEST_F(SocketOpsTest, OpenListenerSetsTheOptionAroundTheListen) {
  int listener = OpenListener(server, 40000);
  // The expected log below spells out handle 1, so any other number ends the test here.
  ASSERT_EQ(listener, 1);
  EXPECT_EQ(sockets.calls,
            (std::vector<std::string>{"create", "option 1 1 1", "listen 1 40000", "option 1 1 0"}));
  const AddressRecord& record = server.addressRecords[1];
  EXPECT_EQ(record.address, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(record.remotePort, 0);
  EXPECT_EQ(record.localPort, 40000);
  EXPECT_EQ(record.kind, 4);
  EXPECT_EQ(sockets.StateOf(1), HandleState::kListening);
}

TEST_F(SocketOpsTest, AFailedListenGivesItsHandleBack) {
  sockets.failListen = true;
  // Three times the table size: one handle lost per failure would use up the table. Since a full
  // table also gives -1, the live count and the log are checked as well.
  for (int attempt = 0; attempt < 3 * kMaxHandles; ++attempt) {
    ASSERT_EQ(OpenListener(server, 6667), -1) << attempt;
  }
  EXPECT_EQ(sockets.LiveHandles(), 0) << "every failed attempt leaked a handle";
  std::vector<std::string> first(sockets.calls.begin(), sockets.calls.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{"create", "option 1 1 1", "listen 1 6667",
                                             "option 1 1 0", "release 1"}));
  sockets.failListen = false;
  EXPECT_EQ(OpenListener(server, 6667), 1);
}

TEST_F(SocketOpsTest, ReArmListenerListensAgainWithoutTheSecondOption) {
  server.settings.port = 7000;
  // The first handle created is 1, as the log shows. ReArmListener gets no port and takes it from
  // the settings.
  server.clients[3].socketHandle = CreateSocket(server);
  sockets.calls.clear();
  ReArmListener(server, server.clients[3].socketHandle);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"option 1 1 1", "listen 1 7000"}));
  EXPECT_EQ(server.addressRecords[1].localPort, 7000);
}

TEST_F(SocketOpsTest, ReArmListenerOfAFailedListenerTouchesNothing) {
  // -1 is what OpenListener returns on failure, so a client may well hold it.
  server.clients[2].socketHandle = -1;
  ReArmListener(server, server.clients[2].socketHandle);
  ReArmListener(server, kMaxHandles + 1);
  EXPECT_TRUE(sockets.calls.empty());
}

TEST_F(SocketOpsTest, TheRemainingOperationsIssueTheirOneCall) {
  // Each call gets a different handle, so that a mixed-up argument shows in the log.
  FlushSocket(server, 4);
  CloseSocket(server, 5);
  ReleaseSocket(server, 6);
  ReleaseAllSockets(server);
  SetSocketOption(server, 7, 1, 1);
  EXPECT_EQ(CreateSocket(server), 1);
  EXPECT_EQ(sockets.calls, (std::vector<std::string>{"flush 4", "close 5", "release 6",
                                                     "release-all", "option 7 1 1", "create"}));
}

TEST_F(SocketOpsTest, CreateSocketGivesMinusOneWhenNoHandleIsFree) {
  for (int i = 0; i < kMaxHandles; ++i) ASSERT_EQ(CreateSocket(server), i + 1);
  EXPECT_EQ(CreateSocket(server), -1);
  EXPECT_EQ(OpenListener(server, 6667), -1);
}

TEST_F(SocketOpsTest, CurrentTimeStampReadsTheClockNow) {
  server.settings.timezone = 1;
  // The stamp is UTC: the timezone of 1 does not shift it.
  EXPECT_EQ(CurrentTimeStamp(server), 1797864807);
  clock.Advance(2.6);
  EXPECT_EQ(CurrentTimeStamp(server), 1797864810);
}

}  // namespace
}  // namespace kelpvane::testing
