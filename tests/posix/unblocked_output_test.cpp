// Output that never waits for its reader, on each kind of descriptor a server's standard
// output or error can be: a pipe, a terminal, a socket, a file.

#include "posix/unblocked_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "posix/read_now.h"
#include "support/scratch_directory.h"

namespace kelpvane {
namespace {

// What the reader end holds, read without waiting for more.
std::string DrainNow(int fd) {
  return testing::ReadWhatIsThere(fd);
}

// Where `text` begins in what the reader end gives, waiting a bounded while for it.
std::size_t ReadUntil(int fd, const std::string& text) {
  std::string seen;
  pollfd p{fd, POLLIN, 0};
  while (seen.find(text) == std::string::npos && poll(&p, 1, 2000) > 0) {
    std::string more = DrainNow(fd);
    if (more.empty()) break;
    seen += more;
  }
  return seen.find(text);
}

// A writer end and the reader end the test holds; -1 where the case needs none.
struct Ends {
  int writer = -1;
  int reader = -1;
};

Ends SmallPipe() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  return {fds[1], fds[0]};
}

Ends Terminal() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  return {open(ptsname(master), O_RDWR | O_NOCTTY), master};
}

Ends StreamSocket() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  return {fds[0], fds[1]};
}

// A reader that never reads: the writes give up what it does not take, within a bound
// that a wait for the reader would overrun, and the descriptor keeps its flags (a shared
// terminal must not be left non-blocking).
TEST(UnblockedOutputTest, AStalledReaderCostsDroppedPiecesNotAWait) {
  struct Case {
    const char* name;
    std::function<Ends()> open;
  };
  const Case cases[] = {{"pipe", SmallPipe}, {"terminal", Terminal}, {"socket", StreamSocket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends = c.open();
    ASSERT_GE(ends.writer, 0);
    ASSERT_GE(ends.reader, 0);
    const int flagsBefore = fcntl(ends.writer, F_GETFL);
    {
      UnblockedOutput out(ends.writer);
      const std::string piece(100, 'x');
      constexpr int kPieces = 3000;  // 300 kB: more than any of these readers holds
      std::future<int> writing = std::async(std::launch::async, [&] {
        int taken = 0;
        for (int i = 0; i < kPieces; ++i) taken += out.Offer(piece) ? 1 : 0;
        return taken;
      });
      bool finished = writing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      if (!finished) ADD_FAILURE() << "the writes waited for the reader";
      while (!finished) {  // held up: it must end before the test does
        DrainNow(ends.reader);
        finished = writing.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
      }
      int taken = writing.get();
      EXPECT_GT(taken, 0);
      EXPECT_LT(taken, kPieces);
      EXPECT_TRUE(out.Stalled());
      // A terminal may find room again by itself a moment later, as the kernel moves its
      // bytes to the reader's side; a pipe and a socket stay full until read.
      if (std::string_view(c.name) != "terminal") {
        EXPECT_FALSE(out.Ready());
      }
      EXPECT_FALSE(out.Gone());
      EXPECT_EQ(out.TakeDroppedPieces(), static_cast<std::uint64_t>(kPieces - taken));
      EXPECT_EQ(out.TakeDroppedPieces(), 0u);

      // Read again, the reader takes output at once.
      std::string shown = DrainNow(ends.reader);
      EXPECT_FALSE(shown.empty());
      EXPECT_TRUE(out.Ready());
      EXPECT_TRUE(out.Offer("after\n"));
      EXPECT_FALSE(out.Stalled());
      EXPECT_FALSE(out.Cut());
      EXPECT_NE(ReadUntil(ends.reader, "after"), std::string::npos);
    }
    EXPECT_EQ(fcntl(ends.writer, F_GETFL), flagsBefore);
    EXPECT_EQ(fcntl(ends.writer, F_GETFL) & O_NONBLOCK, 0);
    close(ends.writer);
    close(ends.reader);
  }
}

// A piece larger than the room left goes out in part: the reader sees its start only.
TEST(UnblockedOutputTest, APieceTakenInPartIsCut) {
  Ends ends = SmallPipe();
  ASSERT_GE(ends.writer, 0);
  UnblockedOutput out(ends.writer);
  // The pipe's one page takes the end of a piece into the room its last one left.
  EXPECT_TRUE(out.Offer(std::string(1000, 'a')));
  EXPECT_FALSE(out.Offer(std::string(5000, 'b')));
  EXPECT_TRUE(out.Cut());
  EXPECT_FALSE(out.Offer(std::string(4096, 'c')));  // none of it: the cut still stands
  EXPECT_TRUE(out.Cut());
  EXPECT_EQ(out.TakeDroppedPieces(), 2u);
  DrainNow(ends.reader);
  EXPECT_TRUE(out.Offer("d"));
  EXPECT_FALSE(out.Cut());
  close(ends.writer);
  close(ends.reader);
}

// A file keeps its own offset: output goes on where the process's other writes left it,
// and interleaves with them in order (it is not a second description from offset 0).
TEST(UnblockedOutputTest, AFileIsWrittenAtItsOffset) {
  ScratchDirectory scratch{"kelpvane-unblocked"};
  ASSERT_FALSE(scratch.Path().empty());
  const std::string path = scratch.Path() + "/out.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "one\n", 4), 4);
  {
    UnblockedOutput out(fd);
    EXPECT_TRUE(out.Offer("two\n"));
  }
  ASSERT_EQ(write(fd, "three\n", 6), 6);
  close(fd);
  int in = open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  EXPECT_EQ(DrainNow(in), "one\ntwo\nthree\n");
  close(in);
}

// A reader gone for good ends the writing; nothing is tried again.
TEST(UnblockedOutputTest, AReaderGoneForGoodEndsTheOutput) {
  Ends ends = SmallPipe();
  ASSERT_GE(ends.writer, 0);
  close(ends.reader);
  auto previousPipe = std::signal(SIGPIPE, SIG_IGN);  // as the server has it
  UnblockedOutput out(ends.writer);
  EXPECT_FALSE(out.Offer("lost\n"));
  EXPECT_TRUE(out.Gone());
  EXPECT_FALSE(out.Offer("more\n"));
  std::signal(SIGPIPE, previousPipe);
  close(ends.writer);
}

}  // namespace
}  // namespace kelpvane
