// The keep-alive over long stretches, second by second: when a client that answers
// nothing is dropped, and that one answering every PING keeps its link and hears only
// the PINGs.

#include <cstdint>
#include <ostream>
#include <string>

#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

struct KeepAliveCase {
  std::int64_t interval;
  std::int64_t timeout;
};

void PrintTo(const KeepAliveCase& c, std::ostream* out) {
  *out << "interval " << c.interval << ", timeout " << c.timeout;
}

class KeepAliveTest : public ServerTest, public ::testing::WithParamInterface<KeepAliveCase> {};

// A PING goes out in the first pass after `nextPingAt`, and the time-out strikes in the
// first pass after the first unanswered PING plus `pingtimeout`, both in whole seconds:
// a silent client is dropped interval + timeout + 2 seconds after its accept.
TEST_P(KeepAliveTest, ASilentClientIsDroppedAtTheBoundAndAnAnsweringOneNever) {
  const KeepAliveCase c = GetParam();
  server.settings.pinginterval = c.interval;
  server.settings.pingtimeout = c.timeout;
  server.settings.registertimeout = 0;  // the unregistered one answers to the keep-alive alone
  int unregistered = Accept();
  int registered = Register("quiet");
  int answering = Register("answer");
  const std::int64_t acceptedAt = server.now;
  for (int peer : {unregistered, registered, answering}) {
    ASSERT_EQ(server.clients[SlotOf(peer)].signOnTime, acceptedAt);
  }
  const std::string reason = " (Ping timeout: " + std::to_string(c.timeout) + " seconds)\r\n";
  const std::string closingUnregistered = "ERROR :Closing Link: []" + reason;
  const std::string closingRegistered =
      "ERROR :Closing Link: [" + server.clients[SlotOf(registered)].hostName + "]" + reason;

  const std::int64_t dropAt = c.interval + c.timeout + 2;
  const std::int64_t stretch = 3 * dropAt + 5;
  for (std::int64_t offset = 1; offset <= stretch; ++offset) {
    SCOPED_TRACE("second " + std::to_string(offset) + " after the accept");
    clock.Advance(1);
    Pass();
    ASSERT_EQ(server.now, acceptedAt + offset);
    // The clock stands on whole seconds, so the token is the seconds since midnight
    // alone: "PING :57208" a second after the fixture's 15:53:27.
    const std::string ping =
        "PING :" + std::to_string(static_cast<std::int64_t>(clock.seconds)) + "\r\n";

    // The answering client's PINGs come every interval + 1 seconds, as they always have.
    const std::string heard = sockets.TakeReceived(answering);
    EXPECT_EQ(heard, offset % (c.interval + 1) == 0 ? ping : "");
    if (!heard.empty()) sockets.Feed(answering, "PONG :" + heard.substr(6));
    EXPECT_FALSE(sockets.ClosedByServer(answering));

    if (offset > dropAt) continue;
    const std::string toUnregistered = sockets.TakeReceived(unregistered);
    const std::string toRegistered = sockets.TakeReceived(registered);
    if (offset < dropAt) {
      ASSERT_FALSE(sockets.ClosedByServer(unregistered)) << toUnregistered;
      ASSERT_FALSE(sockets.ClosedByServer(registered)) << toRegistered;
      EXPECT_TRUE(toUnregistered.empty() || toUnregistered == ping) << toUnregistered;
      EXPECT_EQ(toRegistered, toUnregistered);
    } else {
      // The pass ends at the time-out: the closing line alone, no PING after it.
      EXPECT_EQ(toUnregistered, closingUnregistered);
      EXPECT_EQ(toRegistered, closingRegistered);
      EXPECT_TRUE(sockets.ClosedByServer(unregistered));
      EXPECT_TRUE(sockets.ClosedByServer(registered));
    }
  }
}

std::string KeepAliveName(const ::testing::TestParamInfo<KeepAliveCase>& param) {
  return "Interval" + std::to_string(param.param.interval) + "Timeout" +
         std::to_string(param.param.timeout);
}

INSTANTIATE_TEST_SUITE_P(Settings, KeepAliveTest,
                         ::testing::Values(KeepAliveCase{90, 120}, KeepAliveCase{5, 6},
                                           KeepAliveCase{5, 5}, KeepAliveCase{30, 20},
                                           KeepAliveCase{0, 0}),
                         KeepAliveName);

}  // namespace
}  // namespace kelpvane::testing
