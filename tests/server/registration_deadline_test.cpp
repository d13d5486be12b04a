// The registration deadline, second by second: whatever an unregistered connection sends
// or answers, it is closed in the first pass past registertimeout after its accept.

#include <cstdint>
#include <ostream>
#include <string>

#include "state/connection_table.h"
#include "support/server_fixture.h"

namespace kelpvane::testing {
namespace {

struct DeadlineCase {
  const char* name;
  std::int64_t registertimeout;
  const char* sent;   // right after the accept
  bool answersPings;  // a PONG for every PING
  int registersAt;    // the second after the accept that NICK arrives; 0: never
  bool closed;        // at registertimeout + 1 seconds
};

void PrintTo(const DeadlineCase& c, std::ostream* out) {
  *out << c.name;
}

class RegistrationDeadlineTest : public ServerTest,
                                 public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(RegistrationDeadlineTest, ClosesAnUnregisteredConnectionInThePassAfterTheDeadline) {
  const DeadlineCase c = GetParam();
  server.settings.registertimeout = c.registertimeout;
  // PINGs every 4 seconds, and a ping time-out far beyond the stretch below.
  server.settings.pinginterval = 3;
  server.settings.pingtimeout = 200;
  const int holder = Register("holder");  // holds the nick that one case asks for
  const int peer = Accept();
  const std::int64_t acceptedAt = server.now;
  sockets.Feed(peer, c.sent);
  // With the deadline off, a stretch past the default one.
  const std::int64_t deadline = c.registertimeout == 0 ? 60 : c.registertimeout;
  const std::string closing = "ERROR :Closing Link: [] (Registration timeout)\r\n";

  int answered = 0;
  for (std::int64_t offset = 1; offset <= 3 * deadline; ++offset) {
    SCOPED_TRACE("second " + std::to_string(offset) + " after the accept");
    if (offset == c.registersAt) sockets.Feed(peer, "NICK late\r\n");
    clock.Advance(1);
    Pass();
    ASSERT_EQ(server.now, acceptedAt + offset);
    const std::string got = sockets.TakeReceived(peer);
    if (c.answersPings && got.rfind("PING :", 0) == 0) {
      sockets.Feed(peer, "PONG :" + got.substr(6));
      ++answered;
    }
    if (c.closed && offset == c.registertimeout + 1) {
      // The pass ends at the deadline: the closing line alone.
      EXPECT_EQ(got, closing);
      EXPECT_TRUE(sockets.ClosedByServer(peer));
      break;
    }
    ASSERT_FALSE(sockets.ClosedByServer(peer)) << got;
    EXPECT_EQ(got.find("ERROR"), std::string::npos) << got;
  }
  if (c.answersPings) {
    EXPECT_GE(answered, 2) << "the PONGs did not extend the time";
  }
  if (!c.closed) {
    EXPECT_FALSE(sockets.ClosedByServer(peer));
    EXPECT_EQ(server.clients[SlotOf(peer)].regState,
              c.registersAt != 0 ? RegState::kRegistered : RegState::kAuthSent);
  }
  EXPECT_FALSE(sockets.ClosedByServer(holder)) << "a registered client has no deadline";
}

std::string DeadlineName(const ::testing::TestParamInfo<DeadlineCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Clients, RegistrationDeadlineTest,
    ::testing::Values(DeadlineCase{"Silent", 10, "", false, 0, true},
                      DeadlineCase{"NickWithoutLineEnd", 10, "NICK alice", false, 0, true},
                      DeadlineCase{"ReservedNick", 10, "NICK NickServ\r\n", false, 0, true},
                      DeadlineCase{"NickInUse", 10, "NICK holder\r\n", false, 0, true},
                      DeadlineCase{"UserWithoutNick", 10, "USER u 0 * :U\r\n", false, 0, true},
                      DeadlineCase{"AnswersEveryPing", 10, "", true, 0, true},
                      DeadlineCase{"RegistersAtTheDeadline", 10, "", false, 10, false},
                      DeadlineCase{"DeadlineOff", 0, "", false, 0, false}),
    DeadlineName);

}  // namespace
}  // namespace kelpvane::testing
