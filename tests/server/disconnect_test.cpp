// Leaving: QUIT and its reasons, the peers told, the fields and socket given up.

#include "commands/disconnect.h"

#include <string>
#include <vector>

#include "channels/channels.h"
#include "clients/clients.h"
#include "server/session_fixture.h"
#include "state/connection_table.h"

namespace kelpvane::testing {
namespace {

using DisconnectTest = SessionTest;

// The QUIT word is used nearly as typed: a colon before it stays part of the reason, and a doubled
// colon shrinks to one. So "QUIT :Gone" gives alice "(:Gone)" and bob "QUIT ::Gone", because the
// relay adds its own colon in front. A bare "QUIT" and a lone ":" both fall back to the default
// reason.
TEST_F(DisconnectTest, QuitReasons) {
  const std::string fallback = "No reason given. [Kelpvane-1.0.0-testing]";
  struct Case {
    std::string line, reason;
  } cases[] = {
      {"QUIT", fallback},       {"QUIT :", fallback},  {"QUIT :Gone", ":Gone"},
      {"QUIT ::Gone", ":Gone"}, {"QUIT Gone", "Gone"}, {"QUIT :two words", ":two words"},
  };
  for (const Case& c : cases) {
    int alice = Register("alice");
    int bob = Register("bob");
    int a = SlotOf(alice), b = SlotOf(bob);
    Member(a, 1, "#x");
    Member(b, 1, "#x");
    // Copied before the QUIT, because leaving clears the identity held in the slot.
    const std::string host = server.clients[a].hostName;
    EXPECT_EQ(Say(alice, c.line + "\r\n"),
              "ERROR :Closing Link: [" + host + "] (" + c.reason + ")\r\n")
        << c.line;
    EXPECT_EQ(sockets.TakeReceived(bob), ":alice!alice@" + host + " QUIT :" + c.reason + "\r\n")
        << c.line;
    EXPECT_TRUE(sockets.ClosedByServer(alice));
    // All rows run on one server, so bob must leave too: the next row registers the same two nicks
    // and expects an empty #x. A result of 0 from FindChannel means that the channel is gone.
    Say(bob, "QUIT\r\n");
    Pass(3);
    EXPECT_EQ(FindChannel(server, "#x"), 0);
  }
}

// Alice shares #one with dave and bob, #two with carol and bob, and #three with bob. Walking her
// channels in order and each member list in joining order gives dave, bob, carol; bob is skipped
// when he turns up again in #two and #three.
TEST_F(DisconnectTest, EachPeerIsToldOnceInChannelThenMemberOrder) {
  int alice = Register("alice");
  int bob = Register("bob");
  int carol = Register("carol");
  int dave = Register("dave");
  int a = SlotOf(alice), b = SlotOf(bob), c = SlotOf(carol), d = SlotOf(dave);
  Member(d, 1, "#one");
  Member(a, 1, "#one");
  Member(b, 1, "#one");
  Member(a, 2, "#two");
  Member(c, 2, "#two");
  Member(b, 2, "#two");
  Member(a, 3, "#three");
  Member(b, 3, "#three");
  Member(a, 4, "#alone");
  server.clients[a].memberStatus[1] = "o";
  // Drops the calls made while the users registered, so that the list compared below begins with
  // the disconnect itself.
  sockets.calls.clear();
  // The handles are read now because alice's slot holds 0 after the disconnect, while the recorded
  // calls still name the old handle.
  int handle = server.clients[a].socketHandle;
  int bh = server.clients[b].socketHandle, ch = server.clients[c].socketHandle,
      dh = server.clients[d].socketHandle;

  const std::string quit = ":alice!alice@" + server.clients[a].hostName + " QUIT :bye\r\n";
  const std::string closing = "ERROR :Closing Link: [" + server.clients[a].hostName + "] (bye)\r\n";
  DisconnectClient(server, a, "bye");

  for (int peer : {bob, carol, dave}) EXPECT_EQ(sockets.TakeReceived(peer), quit) << peer;
  EXPECT_EQ(sockets.TakeReceived(alice), closing);
  // Closing line, close, then the peers in order (dave and bob of #one, carol of
  // #two), then the second close.
  const std::string h = std::to_string(handle);
  // A recorded send carries the handle and the byte count, and the count is the same for each peer
  // since they all get the same QUIT line.
  const std::string q = " " + std::to_string(quit.size());
  const std::vector<std::string> expected = {
      "send " + h + " " + std::to_string(closing.size()),
      "flush " + h,
      "end-use " + h,
      "close " + h,
      "send " + std::to_string(dh) + q,
      "send " + std::to_string(bh) + q,
      "send " + std::to_string(ch) + q,
      "flush " + h,
      "end-use " + h,
  };
  EXPECT_EQ(sockets.calls, expected);

  const ClientRecord& client = server.clients[a];
  EXPECT_EQ(client.socketHandle, 0);
  EXPECT_TRUE(client.linkClosed);
  EXPECT_TRUE(IdentityCleared(client));
  EXPECT_EQ(client.regState, RegState::kNew);
  EXPECT_EQ(FindNick(server, "alice"), 0);
  // Alice was the only member of #alone, so the channel ends with her.
  EXPECT_EQ(FindChannel(server, "#alone"), 0);
  // A member list is a string with one byte per slot number. Alice's byte is taken out of the
  // middle of #one and the others keep their order.
  const std::string rest{static_cast<char>(d), static_cast<char>(b)};
  EXPECT_EQ(server.channels[1].members, rest);

  // Safe to call twice: nothing more is sent.
  DisconnectClient(server, a, "again");
  EXPECT_EQ(sockets.TakeReceived(bob), "");
}

TEST_F(DisconnectTest, AClientInNoChannelGetsOnlyTheClosingLine) {
  int alice = Register("alice");
  int bob = Register("bob");
  std::string host = server.clients[SlotOf(alice)].hostName;
  EXPECT_EQ(Say(alice, "QUIT :later\r\n"), "ERROR :Closing Link: [" + host + "] (:later)\r\n");
  EXPECT_EQ(sockets.TakeReceived(bob), "");
  // The nick is free at once.
  Say(bob, "NICK alice\r\n");
  EXPECT_EQ(server.clients[SlotOf(bob)].nick, "alice");
}

TEST_F(DisconnectTest, APeerResetSendsNoClosingLineButTellsThePeers) {
  int alice = Register("alice");
  int bob = Register("bob");
  int a = SlotOf(alice), b = SlotOf(bob);
  Member(a, 1, "#x");
  Member(b, 1, "#x");
  std::string host = server.clients[a].hostName;
  sockets.PeerReset(alice);
  // The server learns of the reset only by running its loop, so the passes must come before either
  // user's bytes are compared.
  Pass(3);
  EXPECT_EQ(sockets.TakeReceived(alice), "");
  EXPECT_EQ(sockets.TakeReceived(bob), ":alice!alice@" + host +
                                           " QUIT :Connection reset by peer. "
                                           "[Kelpvane-1.0.0-testing]\r\n");
}

TEST_F(DisconnectTest, DropMembershipToleratesOneSidedLists) {
  tablesWrittenByHand = true;
  int alice = Register("alice");
  int a = SlotOf(alice);
  // The two tables are made to disagree: alice's list names channel 5, but the members of channel
  // 5 do not include her.
  server.channels[5].name = "#half";
  server.channels[5].members = "\x1e";  // only somebody else (slot 30)
  server.clients[a].channelList = "\x05";
  // With alice missing from the member list the call changes nothing: her list keeps its byte and
  // the channel keeps its name.
  DropMembership(server, a, 5);
  EXPECT_EQ(server.clients[a].channelList, "\x05");
  EXPECT_EQ(server.channels[5].name, "#half");
  // Channel 0, slot 0 and a channel that is not in her list have no expectation of their own; the
  // calls only have to return.
  DropMembership(server, a, 0);
  DropMembership(server, 0, 5);
  DropMembership(server, a, 31);
}

TEST_F(DisconnectTest, ASocketThatRefusesToEndIsClosedBeforeTheSlotForgetsIt) {
  int alice = Register("alice");
  int a = SlotOf(alice);
  int handle = server.clients[a].socketHandle;
  // A disconnect ends the use of the socket twice, as the call list in the order test shows, so
  // two failures are queued to make both attempts fail.
  sockets.endUseFailures = {7, 7};
  DisconnectClient(server, a, "bye");
  EXPECT_EQ(server.clients[a].socketHandle, 0);
  // The slot already says 0 here, so a handle still open would have no owner left to close it.
  EXPECT_EQ(sockets.StateOf(handle), HandleState::kFree);
}

}  // namespace
}  // namespace kelpvane::testing
