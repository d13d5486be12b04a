// What the service manager hears: READY once a client can connect, STATUS with the
// counts when they change (at most once a second), STOPPING at the shutdown; and that a
// reload request taken by the loop changes nothing yet.

#include "loop/service_report.h"

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "loop/main_loop.h"
#include "state/server.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

using Told = std::vector<std::string>;

class ServiceReportTest : public ServerTest {
 protected:
  // The messages told since the last call.
  Told TakeTold() {
    Told taken(serviceManager.told.begin() + static_cast<long>(seen), serviceManager.told.end());
    seen = serviceManager.told.size();
    return taken;
  }
  std::size_t seen = 0;
};

TEST(ServiceReportTextTest, CountsAreWrittenOutWithTheirNouns) {
  struct Case {
    int clients;
    int channels;
    const char* text;
  };
  for (const Case& c :
       {Case{0, 0, "0 clients, 0 channels"}, Case{1, 1, "1 client, 1 channel"},
        Case{3, 2, "3 clients, 2 channels"}, Case{30, 30, "30 clients, 30 channels"}})
    EXPECT_EQ(LoadText(c.clients, c.channels), c.text);
}

TEST_F(ServiceReportTest, ReadyGoesOnceWhenTheFirstListenerIsOpen) {
  EXPECT_EQ(TakeTold(), Told{});
  Pass();
  EXPECT_EQ(TakeTold(), (Told{"READY=1", "STATUS=0 clients, 0 channels"}));
  for (int i = 0; i < 5; ++i) {
    clock.Advance(1.0);
    Pass();
  }
  int peer = Accept();
  sockets.PeerClose(peer);
  clock.Advance(1.0);
  Pass(3);
  for (const std::string& message : TakeTold()) EXPECT_NE(message, "READY=1");
}

TEST_F(ServiceReportTest, ReadyWaitsUntilAListenerCouldBeOpened) {
  sockets.failListen = true;
  for (int i = 0; i < 3; ++i) {
    Pass();
    clock.Advance(1.0);
  }
  EXPECT_EQ(TakeTold(), Told{}) << "no client could connect yet";
  sockets.failListen = false;
  for (int i = 0; i < 3 && serviceManager.told.empty(); ++i) {
    clock.Advance(1.0);
    Pass();
  }
  EXPECT_EQ(TakeTold(), (Told{"READY=1", "STATUS=0 clients, 0 channels"}));
}

TEST_F(ServiceReportTest, StatusGoesOnlyOnChangeAndAtMostOnceASecond) {
  Pass();
  TakeTold();
  int alice = Register("alice");
  EXPECT_EQ(TakeTold(), Told{}) << "the last STATUS went in this same second";
  clock.Advance(1.0);
  Pass();
  EXPECT_EQ(TakeTold(), Told{"STATUS=1 client, 0 channels"});

  // Several changes within one second give one STATUS with the counts at its end.
  clock.Advance(0.2);
  Say(alice, "JOIN #kelp\r\n");
  int bob = Register("bob");
  Say(bob, "JOIN #vane\r\n");
  EXPECT_EQ(TakeTold(), Told{});
  clock.Advance(1.0);
  Pass();
  EXPECT_EQ(TakeTold(), Told{"STATUS=2 clients, 2 channels"});

  // A change undone within the second that follows a STATUS is never told.
  Say(bob, "PART #vane\r\n");
  Say(bob, "JOIN #vane\r\n");
  clock.Advance(1.0);
  Pass();
  EXPECT_EQ(TakeTold(), Told{});

  // No change: nothing, however long it lasts.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(1.0);
    Pass();
  }
  EXPECT_EQ(TakeTold(), Told{});

  // Once a second has passed since the last STATUS, a change is told in its own pass.
  Say(alice, "PART #kelp\r\n");
  EXPECT_EQ(TakeTold(), Told{"STATUS=2 clients, 1 channel"});

  // A client gone and its channel with it.
  Say(bob, "QUIT\r\n");
  Pass();
  EXPECT_EQ(TakeTold(), Told{}) << "the last STATUS went in this same second";
  clock.Advance(1.0);
  Pass();
  EXPECT_EQ(TakeTold(), Told{"STATUS=1 client, 0 channels"});
}

// Every way a channel comes or goes is counted, up to the last slot of the widest table:
// made by JOIN, ended by PART, by a KICK of its last member and by a QUIT.
TEST_F(ServiceReportTest, TheChannelCountFollowsChannelsAtTheTopOfTheRange) {
  server.settings.maxChannels = kSlotCeiling;
  SizeTables(server);
  server.settings.flood = 1000;
  Pass();
  const int maker = Register("maker");
  for (int c = 1; c <= kSlotCeiling; ++c) Say(maker, "JOIN #c" + std::to_string(c) + "\r\n");
  ASSERT_EQ(server.channels[kSlotCeiling].name, "#c" + std::to_string(kSlotCeiling));
  const std::string all = std::to_string(kSlotCeiling) + " channels";
  const std::string allButOne = std::to_string(kSlotCeiling - 1) + " channels";
  TakeTold();
  const auto toldNext = [this] {
    clock.Advance(1.0);
    Pass();
    return TakeTold();
  };
  EXPECT_EQ(toldNext(), Told{"STATUS=1 client, " + all});

  const std::string last = "#c" + std::to_string(kSlotCeiling);
  Say(maker, "PART " + last + "\r\n");
  EXPECT_EQ(toldNext(), Told{"STATUS=1 client, " + allButOne}) << "PART of the last member";

  const int guest = Register("guest");
  Say(guest, "JOIN #top\r\n");
  ASSERT_EQ(server.channels[kSlotCeiling].name, "#top") << "the one free slot";
  EXPECT_EQ(toldNext(), Told{"STATUS=2 clients, " + all});

  Say(guest, "KICK #top guest\r\n");
  EXPECT_EQ(toldNext(), Told{"STATUS=2 clients, " + allButOne}) << "KICK of the last member";

  Say(guest, "JOIN #top\r\n");
  EXPECT_EQ(toldNext(), Told{"STATUS=2 clients, " + all});
  Say(guest, "QUIT\r\n");
  EXPECT_EQ(toldNext(), Told{"STATUS=1 client, " + allButOne}) << "QUIT of the last member";

  Say(maker, "QUIT\r\n");
  EXPECT_EQ(toldNext(), Told{"STATUS=0 clients, 0 channels"});
}

// The channel slots are read only after a channel was made or destroyed: a name written
// behind the table's operations is unseen by the passes that follow, however many, and a
// change of the clients alone, until the next channel is made.
TEST_F(ServiceReportTest, PassesWithoutAChannelMadeOrDestroyedLeaveTheChannelSlotsAlone) {
  Pass();
  const int alice = Register("alice");
  Say(alice, "JOIN #kelp\r\n");
  TakeTold();
  clock.Advance(1.0);
  Pass();
  EXPECT_EQ(TakeTold(), Told{"STATUS=1 client, 1 channel"});

  const int top = server.channels.Count();
  server.channels[top].name = "#unseen";
  for (int i = 0; i < 3; ++i) {
    clock.Advance(1.0);
    Pass();
  }
  Register("bob");
  EXPECT_EQ(TakeTold(), Told{"STATUS=2 clients, 1 channel"});

  clock.Advance(1.0);
  Say(alice, "JOIN #vane\r\n");
  EXPECT_EQ(TakeTold(), Told{"STATUS=2 clients, 3 channels"}) << "counted again";
  server.channels[top].name.clear();  // the name had no member: the table check refuses it
}

TEST_F(ServiceReportTest, StoppingGoesWhenTheShutdownBegins) {
  volatile std::sig_atomic_t signalled = 0;
  server.shutdownSignal = &signalled;
  Pass();
  Register("alice");
  signalled = SIGTERM;
  EXPECT_EQ(RunMainLoop(server), 0);
  server.shutdownSignal = nullptr;
  Told told = TakeTold();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "STOPPING=1");
  EXPECT_EQ(std::count(told.begin(), told.end(), "STOPPING=1"), 1);
  EXPECT_NE(console.Output().find("Thank you for using"), std::string::npos);
}

// Before the start-up has made the reload ready, a request is taken and nothing else
// happens: no quit, no console text, nothing told, and the clients are served as before.
TEST_F(ServiceReportTest, AReloadRequestIsTakenAndChangesNothing) {
  volatile std::sig_atomic_t requests = 0;
  server.reloadRequests = &requests;
  int alice = Register("alice");
  TakeTold();
  std::string consoleBefore = console.Output();
  requests = 2;
  Pass();
  EXPECT_EQ(server.reloadRequestsTaken, 2);
  EXPECT_FALSE(server.quitRequested);
  EXPECT_EQ(console.Output(), consoleBefore);
  EXPECT_EQ(TakeTold(), Told{});
  EXPECT_EQ(Say(alice, "PING :x\r\n"), ":irc.test PONG irc.test :x\r\n");
  server.reloadRequests = nullptr;
}

}  // namespace
}  // namespace kelpvane::testing
