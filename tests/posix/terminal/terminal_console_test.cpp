// The console without a terminal (pipes) and on a pseudo-terminal.

#include "posix/terminal/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "posix/signals.h"

namespace kelpvane {
namespace {

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// Everything `fd` gives until it has been quiet for `quietMs`.
std::string Drain(int fd, int quietMs = 50) {
  std::string out;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, quietMs) > 0 && (p.revents & POLLIN) != 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 2000) > 0;
}

// The keys of one round: ReadKey until it has nothing.
std::string OneRound(TerminalConsole& console) {
  std::string keys;
  for (int key = console.ReadKey(); key != kKeyNone; key = console.ReadKey()) {
    EXPECT_GE(key, 0);
    EXPECT_LE(key, 255);
    keys.push_back(static_cast<char>(key));
  }
  return keys;
}

// Rounds until the input has ended (bounded).
std::string Rounds(TerminalConsole& console, int maxRounds = 100) {
  std::string keys;
  for (int i = 0; i < maxRounds && console.InputDescriptor() != -1; ++i) keys += OneRound(console);
  return keys;
}

std::string Padded(std::string text, std::size_t width = 79) {
  text.resize(width, ' ');
  return text;
}

// Whether `work` ends within a bound while nobody reads `reader`. When it does not (it
// waits for the reader), the reader is drained until it ends, so the test can go on.
bool EndsWhileUnread(int reader, const std::function<void()>& work) {
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    Drain(reader, 0);
  }
  return false;
}

// A line of console output as the tests write it: its number, then filling.
std::string NumberedLine(int n) {
  std::string line = "line " + std::to_string(1000 + n) + " ";
  line.resize(70, '.');
  return line;
}

// A console on two pipes: the test writes its input and reads its output.
struct PipeConsole {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  std::optional<TerminalConsole> console;

  PipeConsole() {
    EXPECT_EQ(pipe(input), 0);
    EXPECT_EQ(pipe(output), 0);
    console.emplace(input[0], output[1]);
  }
  ~PipeConsole() {
    console.reset();
    for (int fd : {input[0], input[1], output[0], output[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void Type(const std::string& bytes) { WriteAll(input[1], bytes); }
  void EndInput() {
    close(input[1]);
    input[1] = -1;
  }
  std::string Output() { return Drain(output[0], 20); }
};

TEST(PlainConsoleTest, InputLinesBecomeKeysEachFollowedByEnter) {
  struct Case {
    std::string input;
    std::string keys;
  };
  std::vector<Case> cases = {
      {"show status\nkill 3\n", "show status\rkill 3\r"},
      {"quit\r\n", "quit\r"},  // a CR LF line end is one Enter
      {"\n\n", "\r\r"},
      {"last line without end", "last line without end\r"},
      {"", ""},
      {"\xe9t\xe9\n", "\xe9t\xe9\r"},  // bytes are keys 0..255
  };
  for (const Case& c : cases) {
    PipeConsole p;
    EXPECT_FALSE(p.console->TerminalMode());
    EXPECT_EQ(p.console->InputDescriptor(), p.input[0]);
    p.Type(c.input);
    p.EndInput();
    EXPECT_EQ(Rounds(*p.console), c.keys) << "input: " << c.input;
    EXPECT_EQ(p.console->InputDescriptor(), -1) << "input: " << c.input;
    EXPECT_EQ(p.console->ReadKey(), kKeyNone);
    EXPECT_EQ(p.Output(), "");  // keys are not echoed
  }
}

// A hint that no input is waiting spares the look; once it says there may be, the keys
// typed meanwhile all come.
TEST(PlainConsoleTest, KeysWaitWhileTheHintSaysNoInputIsWaiting) {
  PipeConsole p;
  bool mayHaveInput = false;
  int askedAbout = -1;
  p.console->SetInputHint([&](int fd) {
    askedAbout = fd;
    return mayHaveInput;
  });
  p.Type("kill 3\n");
  EXPECT_EQ(OneRound(*p.console), "");
  EXPECT_EQ(askedAbout, p.input[0]);
  mayHaveInput = true;
  EXPECT_EQ(OneRound(*p.console), "kill 3\r");
}

TEST(PlainConsoleTest, HalfLineWaitsForItsEndAndEndOfInputLeavesNoDescriptor) {
  PipeConsole p;
  p.Type("sho");
  EXPECT_EQ(OneRound(*p.console), "");
  EXPECT_EQ(p.console->InputDescriptor(), p.input[0]);
  p.Type("w chan\nqu");
  EXPECT_EQ(OneRound(*p.console), "show chan\r");
  p.EndInput();
  EXPECT_EQ(Rounds(*p.console), "qu\r");
  EXPECT_EQ(p.console->InputDescriptor(), -1);
}

TEST(PlainConsoleTest, FloodOfInputIsSpreadOverRoundsAndLongLinesAreCut) {
  PipeConsole p;
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += "x\n";
  p.Type(flood);
  std::string first = OneRound(*p.console);
  EXPECT_LE(first.size(), kConsoleReadChunk);
  EXPECT_GT(first.size(), 0u);
  EXPECT_EQ(p.console->InputDescriptor(), p.input[0]);  // the rest is still waiting
  std::string rest = Rounds(*p.console, 10);
  EXPECT_EQ(first.size() + rest.size(), flood.size());

  p.Type(std::string(3 * kConsoleInputLineLimit, 'a') + "\nok\n");  // fits in the pipe
  p.EndInput();
  std::string keys = Rounds(*p.console);
  EXPECT_EQ(keys, std::string(kConsoleInputLineLimit, 'a') + "\rok\r");
}

TEST(PlainConsoleTest, ReadLineTakesTheNextLineAndEchoesIt) {
  PipeConsole p;
  p.Type("kill 3\nspam reason\nshow status\n");
  std::string keys;
  for (int key = p.console->ReadKey(); key != kKeyNone && key != 13; key = p.console->ReadKey()) {
    keys.push_back(static_cast<char>(key));
  }
  EXPECT_EQ(keys, "kill 3");
  EXPECT_EQ(p.console->ReadLine("Enter kill reason: "), std::optional<std::string>("spam reason"));
  EXPECT_EQ(OneRound(*p.console), "show status\r");

  // A line still to come is waited for, its start included.
  p.Type("lat");
  EXPECT_EQ(OneRound(*p.console), "");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WriteAll(p.input[1], "e answer\r\nnext\n");
  });
  std::optional<std::string> late = p.console->ReadLine(">");
  writer.join();
  EXPECT_EQ(late, std::optional<std::string>("late answer"));
  EXPECT_EQ(OneRound(*p.console), "next\r");

  p.EndInput();
  EXPECT_EQ(p.console->ReadLine(">"), std::optional<std::string>(""));  // end of input
  EXPECT_EQ(p.Output(), "Enter kill reason: spam reason\n>late answer\n>\n");
}

TEST(PlainConsoleTest, ReadLineEndsAnOverLongLineAndKeepsTheNext) {
  PipeConsole p;
  p.Type(std::string(kConsoleInputLineLimit + 2000, 'b'));
  EXPECT_EQ(OneRound(*p.console), "");
  EXPECT_EQ(OneRound(*p.console), "");  // the part beyond the limit is dropped as it comes
  p.Type("\nnext\n");
  EXPECT_EQ(p.console->ReadLine(">"), std::string(kConsoleInputLineLimit, 'b'));
  EXPECT_EQ(OneRound(*p.console), "next\r");
}

TerminalConsole* signalledConsole = nullptr;
void NoteShutdown(int /*number*/) {
  signalledConsole->NoteShutdownSignal();
}

TEST(PlainConsoleTest, ShutdownSignalEndsABlockingReadLine) {
  PipeConsole p;
  signalledConsole = &*p.console;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = NoteShutdown;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
  std::atomic<bool> done{false};
  pthread_t reader = pthread_self();
  std::thread signaller([&] {
    // Repeated, because one sent before the read has begun does not end it.
    for (int i = 0; i < 250 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done) pthread_kill(reader, SIGTERM);
    }
    if (!done) WriteAll(p.input[1], "no signal seen\n");
  });
  std::optional<std::string> line = p.console->ReadLine(">");
  done = true;
  signaller.join();
  sigaction(SIGTERM, &previous, nullptr);
  EXPECT_FALSE(line.has_value());
}

TEST(PlainConsoleTest, OutputIsWholeCleanLinesWithoutScreenDrawing) {
  PipeConsole p;
  TerminalConsole& c = *p.console;
  c.SetUp(25);
  c.DrawBar(Padded(" Kelpvane for DOS v1.0.0 (test build)", 80));
  c.Write("Caching MOTD to RAM... ");
  EXPECT_EQ(p.Output(), "");  // half a line is held back
  c.WriteLine("OK! (6 bytes)");
  c.DrawPrompt(Padded(">hello"), 7);
  c.DrawPrompt(Padded(">hello world"), 13);
  c.EndPrompt();
  c.WriteLine("Unrecognized command.");
  c.WriteLine("nick\x1b[2J\x07\x7f");
  c.Write("left without an end");
  c.Restore();
  c.Restore();
  EXPECT_EQ(p.Output(),
            "Caching MOTD to RAM... OK! (6 bytes)\n>hello world\nUnrecognized command.\n"
            "nick?[2J??\nleft without an end\n");
}

// A reader that stops reading costs the server nothing: the lines it does not take are
// lost, each whole, and once it reads again a line says how many it lost.
TEST(PlainConsoleTest, AStalledReaderLosesWholeLinesAndIsToldHowManyOnceItReadsAgain) {
  PipeConsole p;
  ASSERT_EQ(fcntl(p.output[1], F_SETPIPE_SZ, 4096), 4096);
  TerminalConsole& c = *p.console;
  constexpr int kLines = 300;  // 21 kB, five times what the pipe holds
  EXPECT_TRUE(EndsWhileUnread(p.output[0], [&] {
    for (int n = 0; n < kLines; ++n) c.WriteLine(NumberedLine(n));
  })) << "the console waited for its reader";
  std::string shown = p.Output();
  int taken = 0;
  for (std::size_t at = 0; at < shown.size(); ++taken) {
    std::size_t end = shown.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut short";
    EXPECT_EQ(shown.substr(at, end - at), NumberedLine(taken));
    at = end + 1;
  }
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, kLines);
  c.WriteLine("Ready.");
  EXPECT_EQ(p.Output(),
            "Console output lost: " + std::to_string(kLines - taken) + " lines.\nReady.\n");
  c.WriteLine("Ready.");
  EXPECT_EQ(p.Output(), "Ready.\n");  // said once
}

// A console on a pseudo-terminal of 80 columns and 25 rows.
class TerminalConsoleTest : public ::testing::Test {
 protected:
  int master = -1;
  int slave = -1;
  std::optional<TerminalConsole> console;

  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    console.emplace(slave, slave);
    ASSERT_TRUE(console->TerminalMode());
  }
  void TearDown() override {
    console.reset();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  std::string Shown() { return Drain(master); }
  termios Attributes() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }
  void Press(const std::string& bytes) {
    WriteAll(master, bytes);
    EXPECT_TRUE(WaitReadable(slave));
  }
};

std::string Bar(const std::string& time) {
  return Padded(" Kelpvane for DOS v1.0.0 (test build)", 51) + " 0 clients online | " + time + " ";
}

TEST_F(TerminalConsoleTest, SetUpTakesTheTerminalAndRestorePutsItBack) {
  EXPECT_EQ(console->InputDescriptor(), -1);  // not ours before the screen is set up
  console->SetUp(50);                         // more rows than the terminal has
  std::string shown = Shown();
  EXPECT_NE(shown.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[2;25r"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[0;37;40m"), std::string::npos);
  termios raw = Attributes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still raises SIGINT
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  EXPECT_EQ(console->InputDescriptor(), slave);

  console->WriteLine("Ready.");
  Shown();
  console->Restore();
  shown = Shown();
  EXPECT_NE(shown.find("\x1b[r"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[3;1H"), std::string::npos);  // below "Ready."
  termios back = Attributes();
  EXPECT_NE(back.c_lflag & ICANON, 0u);
  EXPECT_NE(back.c_lflag & ECHO, 0u);
  EXPECT_NE(back.c_iflag & ICRNL, 0u);
  EXPECT_EQ(console->InputDescriptor(), -1);
  console->Restore();
  EXPECT_EQ(Shown(), "");
  console->WriteLine("after the screen");  // plain lines from now on
  EXPECT_EQ(Shown(), "after the screen\r\n");
}

TEST_F(TerminalConsoleTest, UnchangedBarAndPromptCostNoWrite) {
  console->SetUp(25);
  Shown();
  console->DrawBar(Bar("15:53:27"));
  std::string shown = Shown();
  EXPECT_NE(shown.find("\x1b[1;1H\x1b[0;97;44m Kelpvane for DOS"), std::string::npos);
  console->DrawBar(Bar("15:53:27"));
  EXPECT_EQ(Shown(), "");
  console->DrawBar(Bar("15:53:28"));
  shown = Shown();
  EXPECT_EQ(shown.find("Kelpvane"), std::string::npos);  // only the changed second
  EXPECT_NE(shown.find("\x1b[1;79H\x1b[0;97;44m8"), std::string::npos);

  console->DrawPrompt(Padded(">ab"), 4);
  shown = Shown();
  EXPECT_NE(shown.find("\x1b[2;1H>ab\x1b[2;4H"), std::string::npos);
  console->DrawPrompt(Padded(">ab"), 4);
  EXPECT_EQ(Shown(), "");
  console->DrawPrompt(Padded(">abc"), 5);
  EXPECT_EQ(Shown(), "\x1b[2;4Hc\x1b[2;5H");
  console->DrawPrompt(Padded(">a"), 3);
  EXPECT_EQ(Shown(), "\x1b[2;3H  \x1b[2;3H");
}

TEST_F(TerminalConsoleTest, OutputScrollsBelowTheBarAndLongLinesAreCut) {
  console->SetUp(25);
  console->DrawPrompt(Padded(">show"), 6);
  console->EndPrompt();
  Shown();
  console->WriteLine(std::string(120, 'x'));
  std::string shown = Shown();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 'x'), 80);
  // The prompt goes where output has reached: row 2 had ">show", row 3 the x's.
  console->DrawPrompt(Padded(">"), 2);
  EXPECT_NE(Shown().find("\x1b[4;1H>\x1b[4;2H"), std::string::npos);
  // Output on the prompt's row replaces it.
  console->WriteLine("Unrecognized command.");
  EXPECT_EQ(Shown(), "\x1b[4;1H\x1b[2KUnrecognized command.\r\n");
  for (int i = 0; i < 40; ++i) console->WriteLine("line");
  Shown();
  console->DrawPrompt(Padded(">"), 2);
  EXPECT_NE(Shown().find("\x1b[25;1H>"), std::string::npos);  // the last row, not beyond
}

// What waits for a line's start (the event log's lines) learns when output stands
// half-written on its row, and is told each time a line has been ended.
TEST_F(TerminalConsoleTest, TheLineStartIsKnownAndEachLineEndIsTold) {
  console->SetUp(25);
  int ends = 0;
  console->SetLineEndHook([&ends] { ++ends; });
  EXPECT_TRUE(console->AtLineStart());
  console->Write("Caching MOTD to RAM... ");
  EXPECT_FALSE(console->AtLineStart());
  EXPECT_EQ(ends, 0);
  console->WriteLine("OK! (0 bytes)");
  EXPECT_TRUE(console->AtLineStart());
  EXPECT_EQ(ends, 1);
  console->DrawPrompt(Padded(">kill 3"), 8);
  EXPECT_TRUE(console->AtLineStart()) << "a prompt is no output";
  console->EndPrompt();
  EXPECT_EQ(ends, 2);
  console->SetLineEndHook(nullptr);
  console->WriteLine("after");
  EXPECT_EQ(ends, 2);
}

TEST_F(TerminalConsoleTest, KeysAreRawBytesWithEscapeSequencesSkipped) {
  console->SetUp(25);
  Press("\x7f\r\x1b[A\x1b[15~\x1bOPq\xe9");
  std::vector<int> keys;
  for (int key = console->ReadKey(); key != kKeyNone; key = console->ReadKey()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<int>{8, 13, 'q', 0xe9}));
  Press("\x1b");
  EXPECT_EQ(console->ReadKey(), 27);  // nothing followed it
  EXPECT_EQ(console->ReadKey(), kKeyNone);
  Press("\x1bx");
  EXPECT_EQ(console->ReadKey(), 27);
  EXPECT_EQ(console->ReadKey(), 'x');
}

// Keys that arrive while a batch is being handled belong to the same round: a round ends
// only when no key is waiting. A lone Esc at the end still waits for what may follow.
TEST_F(TerminalConsoleTest, KeysTypedDuringARoundAreTakenInTheSameRound) {
  console->SetUp(25);
  Press("a");
  EXPECT_EQ(console->ReadKey(), 'a');
  Press("b\x1b");
  EXPECT_EQ(console->ReadKey(), 'b');
  EXPECT_EQ(console->ReadKey(), kKeyEscape);
  EXPECT_EQ(console->ReadKey(), kKeyNone);
}

TEST(PlainConsoleTest, LinesThatArriveDuringARoundAreTakenInTheSameRound) {
  PipeConsole p;
  p.Type("show\n");
  std::string keys;
  for (int i = 0; i < 5; ++i) keys.push_back(static_cast<char>(p.console->ReadKey()));
  EXPECT_EQ(keys, "show\r");
  p.Type("kill 3\nsp");
  EXPECT_EQ(OneRound(*p.console), "kill 3\r") << "the half line waits for its end";
  p.Type("am\n");
  EXPECT_EQ(OneRound(*p.console), "spam\r");
}

TEST_F(TerminalConsoleTest, ReadLineUsesLineModeWithEchoThenRawAgain) {
  console->SetUp(25);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteAll(master, "spam\r");
  });
  std::optional<std::string> reason = console->ReadLine("Enter kill reason: ");
  typist.join();
  EXPECT_EQ(reason, std::optional<std::string>("spam"));
  EXPECT_EQ(Attributes().c_lflag & (ICANON | ECHO), 0u);
  std::string shown = Shown();
  EXPECT_NE(shown.find("Enter kill reason: "), std::string::npos);
  console->DrawPrompt(Padded(">"), 2);
  EXPECT_NE(Shown().find("\x1b[3;1H>"), std::string::npos);  // below the answer
}

// A terminal whose output nobody reads (a stopped terminal program, a lost connection
// that has not hung up yet) costs the server nothing, however much it writes; once it
// shows output again, the whole screen is drawn again as it now stands.
TEST_F(TerminalConsoleTest, AStalledTerminalLosesOutputAndIsDrawnAgainOnceItReads) {
  console->SetUp(25);
  console->DrawBar(Bar("15:53:27"));
  Shown();
  constexpr int kLines = 4000;  // 290 kB, more than a terminal holds
  EXPECT_TRUE(EndsWhileUnread(master, [&] {
    for (int n = 0; n < kLines; ++n) {
      console->WriteLine(NumberedLine(n));
      console->DrawPrompt(Padded(">"), 2);
    }
    console->DrawBar(Bar("15:53:28"));
  })) << "the console waited for its terminal";
  std::string lost = Shown();
  EXPECT_EQ(lost.find(NumberedLine(kLines - 1)), std::string::npos);

  console->WriteLine("Ready.");
  std::string shown = Shown();
  EXPECT_NE(shown.find("\x1b[2J\x1b[2;25r"), std::string::npos) << "no repaint";
  EXPECT_NE(shown.find(" 0 clients online | 15:53:28 "), std::string::npos);
  // The rows as they now stand: the last lines, "Ready." where the prompt was.
  EXPECT_NE(shown.find("\x1b[2;1H" + NumberedLine(kLines - 22)), std::string::npos);
  EXPECT_NE(shown.find("\x1b[23;1H" + NumberedLine(kLines - 1)), std::string::npos);
  EXPECT_NE(shown.find("\x1b[24;1HReady.\x1b[25;1H"), std::string::npos);
  console->WriteLine("Ready again.");
  EXPECT_EQ(Shown().find("\x1b[2J"), std::string::npos) << "drawn again once only";
}

TEST_F(TerminalConsoleTest, DetachStopsAllUseAndAContinueRedraws) {
  static volatile std::sig_atomic_t shutdownFlag = 0;
  InstallSignalHandlers(&shutdownFlag, nullptr, &*console);
  console->SetUp(25);
  console->DrawBar(Bar("15:53:27"));
  console->WriteLine("Ready.");
  console->DrawPrompt(Padded(">ki"), 4);
  Shown();
  console->RestoreFromSignal();  // as a stop by another signal would leave it
  EXPECT_NE(Shown().find("\x1b[r"), std::string::npos);
  EXPECT_NE(Attributes().c_lflag & ICANON, 0u);
  raise(SIGCONT);
  console->DrawPrompt(Padded(">ki"), 4);  // unchanged, yet the screen is drawn again
  EXPECT_EQ(Attributes().c_lflag & ICANON, 0u);
  std::string shown = Shown();
  EXPECT_NE(shown.find("\x1b[2J\x1b[2;25r"), std::string::npos);
  EXPECT_NE(shown.find(" Kelpvane for DOS"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[2;1HReady."), std::string::npos);
  EXPECT_NE(shown.find("\x1b[3;1H>ki"), std::string::npos);
  console->DrawPrompt(Padded(">ki"), 4);
  EXPECT_EQ(Shown(), "") << "one continue, one redraw";

  console->Detach();
  EXPECT_NE(Attributes().c_lflag & ICANON, 0u);
  EXPECT_EQ(console->InputDescriptor(), -1);
  WriteAll(master, "quit\r");
  Shown();  // the terminal's own echo, now that it is back in line mode
  EXPECT_EQ(console->ReadKey(), kKeyNone);
  console->WriteLine("nobody sees this");
  console->DrawBar(Bar("15:53:28"));
  console->EndPrompt();
  EXPECT_EQ(console->ReadLine(">"), std::optional<std::string>(""));
  console->Restore();
  EXPECT_EQ(Shown(), "");
}

// A SIGHUP means that the terminal went away only when there is one. Without one (a
// service manager's null device, pipes) nothing is detached: the shutdown dialogue and
// the closing texts still come, and the signal counts as a reload request.
TEST_F(TerminalConsoleTest, AHangUpDetachesATerminalAndAsksAPlainConsoleForAReload) {
  static volatile std::sig_atomic_t shutdownFlag = 0;
  static volatile std::sig_atomic_t reloadRequests = 0;
  {
    PipeConsole p;
    InstallSignalHandlers(&shutdownFlag, &reloadRequests, &*p.console);
    raise(SIGHUP);
    raise(SIGHUP);
    EXPECT_EQ(reloadRequests, 2);
    EXPECT_EQ(p.console->InputDescriptor(), p.input[0]);
    p.Type("closing time\n");
    EXPECT_EQ(p.console->ReadLine(">"), std::optional<std::string>("closing time"));
    p.console->WriteLine("Thank you for using Kelpvane.");
    EXPECT_EQ(p.Output(), ">closing time\nThank you for using Kelpvane.\n");
  }
  InstallSignalHandlers(&shutdownFlag, &reloadRequests, &*console);
  console->SetUp(25);
  console->WriteLine("Ready.");
  Shown();
  raise(SIGHUP);
  EXPECT_EQ(reloadRequests, 2) << "a terminal's hang-up is no reload request";
  EXPECT_EQ(console->InputDescriptor(), -1);
  console->WriteLine("nobody sees this");
  EXPECT_EQ(Shown(), "");
  EXPECT_EQ(shutdownFlag, 0);
  reloadRequests = 0;
}

// Ctrl-Z in a child process of its own group, on the test's pseudo-terminal. The child
// exits 0 once the console operation that carried out (or dropped) the stop returns.
class StopTest : public TerminalConsoleTest {
 protected:
  pid_t child = -1;

  // `beforeOperation` runs in the child between the SIGTSTP and the console operation
  // that carries the stop out.
  void StartChild(void (*beforeOperation)()) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child != 0) return;
    setpgid(0, 0);  // not an orphaned group: its stops are not discarded
    static volatile std::sig_atomic_t shutdownFlag = 0;
    InstallSignalHandlers(&shutdownFlag, nullptr, &*console);
    console->SetUp(25);
    console->WriteLine("Ready.");
    raise(SIGTSTP);  // taken note of, not yet carried out
    beforeOperation();
    console->ReadKey();  // the stop happens in here
    _exit(console->TerminalMode() ? 0 : 3);
  }
  // Waits up to two seconds for the child to stop (true) or end (false).
  bool ChildStops(int& status) {
    for (int i = 0; i < 200; ++i) {
      pid_t got = waitpid(child, &status, WNOHANG | WUNTRACED);
      if (got == child) return WIFSTOPPED(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child neither stopped nor ended";
    return false;
  }
  void TearDown() override {
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    TerminalConsoleTest::TearDown();
  }
};

TEST_F(StopTest, TheTerminalIsPutBackBeforeTheStopAndTakenAndRedrawnAfter) {
  StartChild([] {});
  int status = 0;
  ASSERT_TRUE(ChildStops(status));
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  std::string before = Shown();
  EXPECT_NE(before.find("\x1b[r"), std::string::npos) << "the whole screen scrolls again";
  EXPECT_NE(Attributes().c_lflag & ICANON, 0u);
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Attributes().c_lflag & ICANON, 0u) << "keys one by one again";
  std::string after = Shown();
  EXPECT_NE(after.find("\x1b[2J\x1b[2;25r"), std::string::npos);
  EXPECT_NE(after.find("\x1b[2;1HReady."), std::string::npos);
}

// The shell sees the job stopped as soon as its other processes are and may continue it
// before this process got round to stopping: the stop is then dropped, for nobody would
// continue it again.
TEST_F(StopTest, AContinueBeforeTheStopWasCarriedOutDropsIt) {
  StartChild([] { raise(SIGCONT); });
  int status = 0;
  EXPECT_FALSE(ChildStops(status)) << "stopped after it had been continued";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Attributes().c_lflag & ICANON, 0u);
  EXPECT_NE(Shown().find("\x1b[2;1HReady."), std::string::npos) << "redrawn all the same";
}

}  // namespace
}  // namespace kelpvane
