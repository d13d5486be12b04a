// The console on a POSIX terminal, or as plain text lines without one.

#include "posix/terminal/terminal_console.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "posix/signals.h"

namespace kelpvane {

namespace {

bool LocaleUsesUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return NamesUtf8(value);
  }
  // No locale chosen by name: the C library's default decides. The process locale is
  // put back, so nothing else in the server sees a changed character classification.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string previous = current == nullptr ? "C" : current;
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) utf8 = NamesUtf8(nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

}  // namespace

TerminalConsole::TerminalConsole() : TerminalConsole(0, 1) {}

TerminalConsole::TerminalConsole(int inputFd, int outputFd)
    : in_(inputFd),
      out_(outputFd),
      terminal_(IsTerminal(in_) && IsTerminal(out_) && tcgetattr(in_, &saved_) == 0),
      utf8_(LocaleUsesUtf8()),
      screen_(out_, utf8_, detached_),
      keys_(in_, terminal_) {
  continuesSeen_ = ContinueCount();
}

TerminalConsole::~TerminalConsole() {
  Restore();
  ForgetSignalConsole(this);
}

int TerminalConsole::InputDescriptor() const {
  if (detached_ != 0 || keys_.Ended()) return -1;
  if (terminal_ && !screen_.Active()) return -1;  // keys are read only while the screen is ours
  return in_;
}

// ---- The terminal's modes ----

// The screen's size: as many of `rows` as the terminal has, at most kScreenColumns wide.
void TerminalConsole::FitToTerminal(int& rows, int& width) const {
  winsize size{};
  int termRows = 0;
  int termColumns = 0;
  if (ioctl(out_, TIOCGWINSZ, &size) == 0) {
    termRows = size.ws_row;
    termColumns = size.ws_col;
  }
  rows = std::max(2, termRows > 0 ? std::min(rows, termRows) : rows);
  width = std::max(1, termColumns > 0 ? std::min(kScreenColumns, termColumns) : kScreenColumns);
}

void TerminalConsole::TakeTerminal() {
  if (tookTerminal_ == 0) {
    raw_ = saved_;
    raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw_.c_lflag |= ISIG;  // Ctrl-C still raises SIGINT
    // Enter arrives as 13; Ctrl-S is a key, never a stop of the output that would
    // block the whole server on its next write.
    raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // line ends are written as CR LF
    raw_.c_cc[VMIN] = 0;
    raw_.c_cc[VTIME] = 0;
    line_ = saved_;
    line_.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG;
    line_.c_iflag |= ICRNL;
    line_.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    // The handlers read these; they must be complete before the flag says so.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tookTerminal_ = 1;
  }
  SetTerminalMode(false);
}

void TerminalConsole::SetTerminalMode(bool lineMode) {
  lineMode_ = lineMode ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tcsetattr(in_, TCSADRAIN, lineMode ? &line_ : &raw_);
}

void TerminalConsole::Restore() {
  if (restored_) return;
  restored_ = true;
  if (tookTerminal_ != 0 && detached_ == 0) {
    screen_.Emit(screen_.PutBackText());
    tcsetattr(in_, TCSADRAIN, &saved_);
  }
  tookTerminal_ = 0;
  screen_.Stop();
  if (!partial_.empty()) WritePlainLine("");
}

// Runs in a signal handler: flags, tcsetattr and nothing else.
void TerminalConsole::Detach() {
  if (detached_ != 0) return;
  detached_ = 1;
  // A terminal that is still there (a HUP sent by hand) is left usable.
  if (tookTerminal_ != 0) tcsetattr(in_, TCSANOW, &saved_);
}

// Runs in a signal handler: tcsetattr and one write of a fixed text; the screen's
// shadow is not touched (it may be half-way through a change).
void TerminalConsole::RestoreFromSignal() {
  if (tookTerminal_ == 0 || detached_ != 0) return;
  tcsetattr(in_, TCSANOW, &saved_);
  ssize_t ignored = write(screen_.OutputDescriptor(), kSignalReset.data(), kSignalReset.size());
  (void)ignored;
}

// No other process group has the terminal (one that is not the controlling terminal
// belongs to nobody's job control).
bool TerminalConsole::InForeground() const {
  pid_t group = tcgetpgrp(in_);
  return group < 0 || group == getpgrp();
}

// The stop a SIGTSTP asked for: the terminal as it was found, then the stop.
void TerminalConsole::TakeStop() {
  if (HoldsTerminal()) {
    if (InForeground()) {
      screen_.Emit(screen_.PutBackText());
      tcsetattr(in_, TCSADRAIN, &saved_);
    } else {
      // The shell has already taken the terminal back and set its own modes; only the
      // scroll region and colours are left to undo, without moving its cursor.
      screen_.Emit(kResetInPlace);
    }
  }
  StopAsRequested();
}

// What signals asked for since the last console operation: a stop, and after the
// process continued (from this stop or any other) the terminal taken again.
void TerminalConsole::CatchUp() {
  if (StopRequested()) TakeStop();
  if (ContinueCount() != continuesSeen_) TakeTerminalBack();
}

// The console's own mode first, then the screen drawn again from what it showed (it may
// hold anything now). Continued in the background (`bg`), the attempt stops the process
// with SIGTTOU until it is brought to the foreground, where it succeeds.
void TerminalConsole::TakeTerminalBack() {
  continuesSeen_ = ContinueCount();
  if (!HoldsTerminal()) return;
  while (tcsetattr(in_, TCSANOW, lineMode_ != 0 ? &line_ : &raw_) != 0 && errno == EINTR) {
    if (detached_ != 0) return;
  }
  continuesSeen_ = ContinueCount();
  if (Screen()) screen_.Repaint();
}

// ---- Writing ----

void TerminalConsole::SetUp(int rows) {
  if (detached_ != 0 || !terminal_ || restored_) return;
  int width = kScreenColumns;
  FitToTerminal(rows, width);
  TakeTerminal();
  screen_.Start(rows, width);
}

void TerminalConsole::DrawBar(std::string_view text) {
  if (!Screen()) return;
  CatchUp();
  screen_.DrawBar(text);
}

void TerminalConsole::Write(std::string_view text) {
  if (detached_ != 0) return;
  if (!Screen()) {
    partial_ += ScreenText(text, utf8_, -1);
    return;
  }
  CatchUp();
  screen_.Write(text);
}

void TerminalConsole::WriteLine(std::string_view text) {
  if (detached_ != 0) return;
  if (!Screen()) {
    WritePlainLine(text);
  } else {
    CatchUp();
    screen_.WriteLine(text);
  }
  if (lineEnded_) lineEnded_();
}

void TerminalConsole::WritePlainLine(std::string_view text) {
  std::string line = partial_ + ScreenText(text, utf8_, -1) + "\n";
  partial_.clear();
  screen_.Emit(line);
}

void TerminalConsole::DrawPrompt(std::string_view text, int cursorColumn) {
  promptText_ = std::string(text);
  promptColumn_ = cursorColumn;
  if (!Screen()) return;
  CatchUp();
  screen_.DrawPrompt(text, cursorColumn);
}

void TerminalConsole::EndPrompt() {
  if (detached_ != 0) return;
  if (!Screen()) {
    std::string echo = TrimTrailingSpaces(promptText_);
    if (!partial_.empty()) WritePlainLine("");
    WritePlainLine(echo);
  } else {
    CatchUp();
    if (!screen_.PromptShown() && !promptText_.empty()) DrawPrompt(promptText_, promptColumn_);
    screen_.EndPrompt();
  }
  if (lineEnded_) lineEnded_();
}

// ---- Reading ----

int TerminalConsole::ReadKey() {
  CatchUp();  // a stop is carried out even for a console that has just been detached
  if (detached_ != 0) return kKeyNone;
  int key = terminal_ ? (Screen() ? keys_.RawKey() : kKeyNone) : keys_.PlainKey();
  if (key == kKeyNone) keys_.EndRound();
  return key;
}

bool TerminalConsole::CarryOn() {
  CatchUp();
  return detached_ == 0;
}

std::optional<std::string> TerminalConsole::ReadLine(std::string_view prompt) {
  CatchUp();
  if (detached_ != 0) return std::string();
  if (terminal_ && Screen()) return ReadLineOnScreen(prompt);
  return ReadLinePlain(prompt);
}

std::optional<std::string> TerminalConsole::ReadLinePlain(std::string_view prompt) {
  std::optional<std::string> line = keys_.PlainLine(shutdownSignals_, [this] { return CarryOn(); });
  if (detached_ == 0) WritePlainLine(std::string(prompt) + line.value_or(std::string()));
  return line;
}

std::optional<std::string> TerminalConsole::ReadLineOnScreen(std::string_view prompt) {
  Write(prompt);
  // Keys typed ahead of the question are the start of the answer.
  std::string ahead;
  bool complete = keys_.TakeTypedAhead(ahead);
  screen_.WriteOn(ahead);
  if (complete) {
    screen_.EndLine();
    return ahead;
  }
  SetTerminalMode(true);
  std::optional<std::string> line =
      keys_.BlockingLine(ahead, shutdownSignals_, [this] { return CarryOn(); });
  SetTerminalMode(false);
  if (detached_ != 0) return std::nullopt;
  if (line) {
    screen_.AdvanceAfterEcho(std::string_view(*line).substr(ahead.size()));
  } else {
    screen_.EndLine();  // leaves an interrupted answer on its own line
  }
  CatchUp();
  return line;
}

}  // namespace kelpvane
