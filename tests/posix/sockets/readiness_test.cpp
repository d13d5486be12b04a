// The readiness wait of this build (epoll or poll), on real pipes and sockets: the
// promises the socket service builds on.

#include "posix/sockets/readiness.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace kelpvane {
namespace {

// The events reported for each tag by one look (timeout 0).
std::vector<ReadyEvent> Look(Readiness& readiness) {
  // Wait fills the front of the array and returns how many entries it wrote. A negative result is
  // raised to 0, so it yields an empty list instead of a range that ends before it begins.
  std::array<ReadyEvent, kMaxReadyEvents> events{};
  int n = readiness.Wait(0, events);
  return {events.begin(), events.begin() + std::max(0, n)};
}

// Joins the bits of every entry carrying the tag, so 0 means the tag was not reported with any
// event.
std::uint32_t EventsOf(const std::vector<ReadyEvent>& events, std::uint64_t tag) {
  std::uint32_t found = 0;
  for (const ReadyEvent& event : events) {
    if (event.tag == tag) found |= event.events;
  }
  return found;
}

// pair[0] is the watched end and pair[1] the peer. The one registration goes with pair[0] through
// each Watch and Forget, so a test that watches another descriptor brings its own.
class PosixReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(readiness.Usable());
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  }
  void TearDown() override {
    readiness.Forget(pair[0], registration);
    for (int fd : pair) {
      // TearDown also runs when SetUp fails, and the ends are still -1 if no pair was made.
      if (fd >= 0) close(fd);
    }
  }
  void PeerSends(const char* text) {
    ASSERT_GT(write(pair[1], text, std::char_traits<char>::length(text)), 0);
  }

  Readiness readiness;
  int pair[2] = {-1, -1};
  Registration registration;
  const std::uint64_t tag = MakeTag(WatchKind::kLink, 7);
};

TEST_F(PosixReadinessTest, InputIsReportedUnderItsTagOnEveryLookUntilRead) {
  ASSERT_TRUE(readiness.Watch(pair[0], tag, kReadyIn, registration));
  EXPECT_TRUE(Look(readiness).empty());
  PeerSends("abc");
  // Nothing is read between the looks, so a wait that reported only the arrival of input would
  // fail on the second one.
  for (int look = 0; look < 3; ++look) {
    EXPECT_EQ(EventsOf(Look(readiness), tag), kReadyIn) << "look " << look;
  }
  char buffer[8];
  ASSERT_EQ(read(pair[0], buffer, sizeof buffer), 3);
  EXPECT_TRUE(Look(readiness).empty());
}

TEST_F(PosixReadinessTest, WritabilityIsReportedOnlyWhileAskedFor) {
  ASSERT_TRUE(readiness.Watch(pair[0], tag, kReadyIn, registration));
  EXPECT_EQ(EventsOf(Look(readiness), tag), 0u);
  // Nothing has been sent, so the exact match below expects kReadyOut alone: an idle socket with
  // room in its send buffer is writable at once.
  ASSERT_TRUE(readiness.Watch(pair[0], tag, kReadyIn | kReadyOut, registration));
  EXPECT_EQ(EventsOf(Look(readiness), tag), kReadyOut);
  // A new tag for the same descriptor replaces the old one.
  const std::uint64_t closing = MakeTag(WatchKind::kClosing, 3);
  ASSERT_TRUE(readiness.Watch(pair[0], closing, kReadyOut, registration));
  std::vector<ReadyEvent> events = Look(readiness);
  EXPECT_EQ(EventsOf(events, closing), kReadyOut);
  EXPECT_EQ(EventsOf(events, tag), 0u);
  // The socket is still writable here; only the narrower request keeps it out of the next look.
  ASSERT_TRUE(readiness.Watch(pair[0], closing, kReadyIn, registration));
  EXPECT_TRUE(Look(readiness).empty());
}

TEST_F(PosixReadinessTest, ForgottenOrUnwatchedDescriptorsAreNeverReported) {
  ASSERT_TRUE(readiness.Watch(pair[0], tag, kReadyIn | kReadyOut, registration));
  readiness.Forget(pair[0], registration);
  EXPECT_FALSE(registration.added);
  // This byte is never read, so it is still waiting when the last look of the test expects
  // kReadyIn.
  PeerSends("x");
  EXPECT_TRUE(Look(readiness).empty());
  // Events 0 forgets too, and watching again brings the input back.
  ASSERT_TRUE(readiness.Watch(pair[0], tag, kReadyIn, registration));
  ASSERT_TRUE(readiness.Watch(pair[0], tag, 0, registration));
  EXPECT_TRUE(Look(readiness).empty());
  ASSERT_TRUE(readiness.Watch(pair[0], tag, kReadyIn, registration));
  EXPECT_EQ(EventsOf(Look(readiness), tag), kReadyIn);
}

TEST_F(PosixReadinessTest, AHangUpIsReportedWithoutBeingAskedFor) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Registration pipeRegistration;
  const std::uint64_t signal = MakeTag(WatchKind::kSignal, 0);
  ASSERT_TRUE(readiness.Watch(ends[0], signal, kReadyIn, pipeRegistration));
  // With its only write end closed, the pipe hangs up, though just kReadyIn was asked for. The
  // check masks the result because other bits may come with it.
  close(ends[1]);
  EXPECT_NE(EventsOf(Look(readiness), signal) & kReadyHangUp, 0u);
  readiness.Forget(ends[0], pipeRegistration);
  close(ends[0]);
}

TEST_F(PosixReadinessTest, APlainFileIsRefusedRatherThanReportedReadyForever) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Registration fileRegistration;
  // epoll itself refuses a regular file, while poll would call it ready every time, so both builds
  // must answer false here.
  EXPECT_FALSE(
      readiness.Watch(fileno(file), MakeTag(WatchKind::kConsole, 0), kReadyIn, fileRegistration));
  EXPECT_FALSE(fileRegistration.added);
  EXPECT_TRUE(Look(readiness).empty());
  std::fclose(file);
}

}  // namespace
}  // namespace kelpvane
