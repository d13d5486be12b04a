// The POSIX event log's destinations: standard error (a pipe here), the log file
// (appended, its mode, reopened after a rotation, its failures said once), and the
// console, which never gets an event inside a text written in pieces.

#include "posix/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "posix/read_now.h"
#include "posix/terminal/terminal_console.h"
#include "support/scratch_directory.h"

namespace kelpvane {
namespace {

using testing::FakeConsole;

// "2026-12-25T11:30:05+01:00 " at the start of a line.
const std::regex kStamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (.*))");

// What the lines say without their time stamps; a line without one is kept whole, so
// the comparison shows it.
std::vector<std::string> Unstamped(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    lines.push_back(std::regex_match(line, match, kStamped) ? match[1].str()
                                                            : "unstamped: " + line);
  }
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything written to the pipe so far, without blocking.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// What a blocking pipe holds so far, read without waiting for more.
std::string NonBlockingDrain(int fd) {
  return kelpvane::testing::ReadWhatIsThere(fd);
}

class PosixEventLogTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch{"kelpvane-events"};
  FakeConsole console;
  int pipeFds[2] = {-1, -1};

  void SetUp() override {
    ASSERT_FALSE(scratch.Path().empty());
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : pipeFds) close(fd);
  }
  std::string File(const char* name) const { return scratch.Path() + "/" + name; }
};

TEST_F(PosixEventLogTest, TheTimeStampIsLocalTimeWithItsOffset) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved == nullptr ? "" : saved;
  struct Case {
    const char* zone;
    const char* stamp;
  };
  const Case cases[] = {
      {"CET-1", "2026-12-25T11:30:05+01:00"},
      {"UTC0", "2026-12-25T10:30:05+00:00"},
      {"NST3:30", "2026-12-25T07:00:05-03:30"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(LocalTimeStamp(1798194605), c.stamp) << c.zone;  // 2026-12-25T10:30:05Z
  }
  if (saved == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", before.c_str(), 1);
  }
  tzset();
}

TEST_F(PosixEventLogTest, StandardErrorTakesEveryLineWithItsTimeStamp) {
  PosixEventLog log(console, false, pipeFds[1]);
  log.Configure("", false);
  EXPECT_TRUE(log.Wanted());
  log.Record("start");
  log.Record("connect slot=1 addr=10.0.0.1 via=plain");
  EXPECT_EQ(Unstamped(Drain(pipeFds[0])),
            (std::vector<std::string>{"start", "connect slot=1 addr=10.0.0.1 via=plain"}));
  EXPECT_EQ(console.Output(), "") << "nothing on the console";
}

// A service manager that stops reading standard error costs the server nothing: the
// lines it does not take are lost, each whole, and a `lost` line counts them once it
// reads again. The pipe is a blocking one, as a service manager's would be.
TEST_F(PosixEventLogTest, AStalledStandardErrorLosesWholeLinesAndCountsThem) {
  int stalled[2];
  ASSERT_EQ(pipe(stalled), 0);
  ASSERT_EQ(fcntl(stalled[1], F_SETPIPE_SZ, 4096), 4096);
  std::vector<std::string> recorded;
  for (int n = 0; n < 300; ++n) {  // 24 kB, six times what the pipe holds
    recorded.push_back("connect slot=" + std::to_string(n) + " addr=10.0.0.1 via=plain");
    recorded.back().resize(50, 'x');
  }
  std::vector<std::string> shown;
  {
    PosixEventLog log(console, false, stalled[1]);
    log.Configure("", false);
    std::future<void> done = std::async(std::launch::async, [&] {
      for (const std::string& line : recorded) log.Record(line);
    });
    bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the log waited for its reader";
    std::string text;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      text += NonBlockingDrain(stalled[0]);
    }
    text += NonBlockingDrain(stalled[0]);
    shown = Unstamped(text);
    ASSERT_FALSE(shown.empty());
    ASSERT_LT(shown.size(), recorded.size());
    EXPECT_EQ(shown, std::vector<std::string>(recorded.begin(), recorded.begin() + shown.size()));
    log.Record("stop");
    EXPECT_EQ(Unstamped(NonBlockingDrain(stalled[0])),
              (std::vector<std::string>{
                  "lost lines=" + std::to_string(recorded.size() - shown.size()), "stop"}));
  }
  EXPECT_EQ(fcntl(stalled[1], F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
  close(stalled[0]);
  close(stalled[1]);
}

TEST_F(PosixEventLogTest, NoDestinationWantsNothing) {
  PosixEventLog log(console, true, -1);
  log.Configure("", false);
  EXPECT_FALSE(log.Wanted());
  // Without a terminal, showevents shows nothing.
  PosixEventLog plain(console, false, -1);
  plain.Configure("", true);
  EXPECT_FALSE(plain.Wanted());
}

TEST_F(PosixEventLogTest, TheFileIsAppendedToAndMadeForTheOwnerAndGroup) {
  const std::string path = File("kelpvane.log");
  const mode_t old = umask(0);  // the file's own mode, not the umask's
  PosixEventLog log(console, false, -1);
  log.Configure(path, false);
  umask(old);
  EXPECT_TRUE(log.Wanted());
  log.Record("start");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A second run appends to what is there.
  { std::ofstream(path, std::ios::app) << "written by hand\n"; }
  PosixEventLog again(console, false, -1);
  again.Configure(path, false);
  again.Record("stop");
  EXPECT_EQ(Unstamped(ReadAll(path)),
            (std::vector<std::string>{"start", "unstamped: written by hand", "stop"}));
  EXPECT_EQ(console.Output(), "");
}

TEST_F(PosixEventLogTest, ReopenFollowsARotation) {
  const std::string path = File("kelpvane.log");
  PosixEventLog log(console, false, -1);
  log.Configure(path, false);
  log.Record("before");
  std::filesystem::rename(path, File("kelpvane.log.1"));
  log.Record("still the old file");
  log.Reopen();
  log.Record("after");
  EXPECT_EQ(Unstamped(ReadAll(File("kelpvane.log.1"))),
            (std::vector<std::string>{"before", "still the old file"}));
  EXPECT_EQ(Unstamped(ReadAll(path)), (std::vector<std::string>{"after"}));
}

TEST_F(PosixEventLogTest, AFileThatCannotBeOpenedOrWrittenIsSaidOnceAndTheRestCarriesOn) {
  const std::string missing = File("no/such/dir/kelpvane.log");
  PosixEventLog log(console, false, pipeFds[1]);
  log.Configure(missing, false);
  log.Record("start");
  log.Record("stop");
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Cannot open the log file " + missing +
                                                     ": No such file or directory."}));
  EXPECT_EQ(Unstamped(Drain(pipeFds[0])), (std::vector<std::string>{"start", "stop"}));
  // A reload configures the same file and reopens it: the failure is not news.
  console.lines.clear();
  log.Configure(missing, false);
  log.Reopen();
  EXPECT_EQ(console.lines, std::vector<std::string>{});

  // Writing fails on every line: said once, and again only after a reopen.
  console.lines.clear();
  PosixEventLog full(console, false, -1);
  full.Configure("/dev/full", false);
  full.Record("one");
  full.Record("two");
  EXPECT_EQ(
      console.lines,
      (std::vector<std::string>{"Cannot write the log file /dev/full: No space left on device."}));
  full.Reopen();
  full.Record("three");
  EXPECT_EQ(console.lines.size(), 2u);
}

TEST_F(PosixEventLogTest, TheConsoleShowsEventsOnlyAtTheStartOfALine) {
  // Plain console output to a pipe, as a terminal's would be: the same AtLineStart rule.
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  TerminalConsole terminal(input, pipeFds[1]);
  PosixEventLog log(terminal, true, -1);
  log.SetConsoleAtLineStart([&terminal] { return terminal.AtLineStart(); });
  terminal.SetLineEndHook([&log] { log.WriteHeldLines(); });
  log.Configure("", true);
  EXPECT_TRUE(log.Wanted());
  terminal.Write("Caching MOTD to RAM... ");
  log.Record("connect slot=1 addr=10.0.0.1 via=plain");
  log.Record("quit slot=1 nick=\"\" reason=x");
  terminal.WriteLine("OK! (12 bytes)");
  log.Record("start");
  terminal.SetLineEndHook(nullptr);
  close(input);
  EXPECT_EQ(Unstamped(Drain(pipeFds[0])),
            (std::vector<std::string>{"unstamped: Caching MOTD to RAM... OK! (12 bytes)",
                                      "connect slot=1 addr=10.0.0.1 via=plain",
                                      "quit slot=1 nick=\"\" reason=x", "start"}));
}

// A console left in the middle of a line for long (a blocking read) holds at most 256
// events for later, the first ones; the rest are for the file and standard error alone.
TEST_F(PosixEventLogTest, AConsoleInTheMiddleOfALineHoldsTheFirst256Events) {
  PosixEventLog log(console, true, pipeFds[1]);
  bool atLineStart = false;
  log.SetConsoleAtLineStart([&atLineStart] { return atLineStart; });
  log.Configure("", true);
  for (int i = 1; i <= 300; ++i) log.Record("event " + std::to_string(i));
  EXPECT_EQ(console.lines, std::vector<std::string>{});
  atLineStart = true;
  log.WriteHeldLines();
  std::vector<std::string> held;
  for (int i = 1; i <= 256; ++i) held.push_back("event " + std::to_string(i));
  std::vector<std::string> shown;
  for (const std::string& line : console.lines) shown.push_back(Unstamped(line).at(0));
  EXPECT_EQ(shown, held);
  EXPECT_EQ(Unstamped(Drain(pipeFds[0])).size(), 300u);
}

}  // namespace
}  // namespace kelpvane
