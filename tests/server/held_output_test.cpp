// The main loop lets output held over busy passes go as soon as no line is left for
// the next pass, and never waits after a busy pass.

#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

class HeldOutputTest : public ServerTest {
 protected:
  // One turn of the loop: a pass and what follows it.
  void Turn() {
    RunPass(server);
    WaitIfIdle(server);
  }

  // Turns until a pass is idle (the range has grown, the newcomer is in).
  void Settle() {
    for (int i = 0; i < 80 && (i == 0 || server.passWasBusy); ++i) Turn();
    ASSERT_FALSE(server.passWasBusy);
  }

  struct Counts {
    int heldWrites;
    int waits;
    bool operator==(const Counts&) const = default;
  };
  Counts Now() const { return {waiter.heldWrites, waiter.waits}; }
};

TEST_F(HeldOutputTest, HeldOutputGoesOnceNoLineIsLeftAndTheWaitOnlyAfterAnIdlePass) {
  Settle();
  int peer = sockets.Connect();
  Settle();
  Counts before = Now();

  sockets.Feed(peer, "PING :a\r\nPING :b\r\n");
  Turn();  // takes the first line; the second waits in the buffer
  EXPECT_TRUE(server.passWasBusy);
  EXPECT_EQ(Now(), before) << "held while a line waits for the next pass";

  Turn();  // takes the last line
  EXPECT_TRUE(server.passWasBusy);
  EXPECT_EQ(Now(), (Counts{before.heldWrites + 1, before.waits})) << "let go, and no wait";

  Turn();  // nothing to do
  EXPECT_FALSE(server.passWasBusy);
  EXPECT_EQ(Now(), (Counts{before.heldWrites + 1, before.waits + 1}));
}

TEST_F(HeldOutputTest, APassThatAsksToQuitNeitherWritesNorWaits) {
  Settle();
  Counts before = Now();
  int finished = waiter.finishedPasses;
  console.Type("quit\r");
  Turn();
  ASSERT_TRUE(server.quitRequested);
  EXPECT_EQ(Now(), before) << "the shutdown writes everything itself";
  EXPECT_EQ(waiter.finishedPasses, finished + 1);
}

}  // namespace
}  // namespace kelpvane::testing
