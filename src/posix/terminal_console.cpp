// The console on a POSIX terminal, or as plain text lines without one.

#include "posix/terminal_console.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "posix/signals.h"

namespace kelpvane {

namespace {

constexpr int kKeyDelete = 127;
constexpr int kEscapeWaitMs = 50;  // a lone Esc: nothing else follows within this
constexpr int kOutputStallMs = 1000;

constexpr char kOutputColours[] = "\x1b[0;37;40m";  // light grey on black
constexpr char kBarColours[] = "\x1b[0;97;44m";     // bright white on blue
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
// Wherever the cursor is: the whole screen scrolls again, plain colours, cursor shown.
constexpr char kResetInPlace[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0m\x1b[?25h";
// The same on a line of its own. Written from signal handlers, so it is fixed.
constexpr char kSignalReset[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0m\x1b[?25h\r\n";

std::string MoveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The length of the well-formed UTF-8 character at `text[i]`, or 0. C1 controls are
// not characters the screen may be given.
std::size_t Utf8Length(std::string_view text, std::size_t i, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code <= 0x9F) return 0;
  return length;
}

// Characters that take two columns on a terminal (the common wide ranges).
bool IsWide(char32_t code) {
  static constexpr char32_t kRanges[][2] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& range : kRanges) {
    if (code >= range[0] && code <= range[1]) return true;
  }
  return false;
}

// The screen cells of `text` (one per column) and, for each byte, the cell it starts
// in (one more entry for the end).
struct Rendering {
  std::vector<std::string> cells;
  std::vector<int> cellOfByte;
};

// One character of `text` at `i` as a cell; `length` becomes the bytes it used.
std::string Cell(std::string_view text, std::size_t i, bool utf8, bool limited,
                 std::size_t& length) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  length = 1;
  if (b < 32 || b == 127) return "?";
  if (b < 128) return std::string(1, static_cast<char>(b));
  if (utf8) {
    char32_t code = 0;
    std::size_t n = Utf8Length(text, i, code);
    if (n == 0) return b == 0xB3 ? "\u2502" : "?";
    length = n;
    if (limited && IsWide(code)) return "?";
    return std::string(text.substr(i, n));
  }
  if (b == 0xB3) return "|";
  if (b <= 0x9F) return "?";
  return std::string(1, static_cast<char>(b));
}

Rendering Render(std::string_view text, bool utf8, int width) {
  Rendering r;
  r.cellOfByte.assign(text.size() + 1, 0);
  std::size_t i = 0;
  while (i < text.size() && (width < 0 || r.cells.size() < static_cast<std::size_t>(width))) {
    std::size_t length = 1;
    std::string cell = Cell(text, i, utf8, width >= 0, length);
    for (std::size_t k = i; k < i + length; ++k) r.cellOfByte[k] = static_cast<int>(r.cells.size());
    r.cells.push_back(std::move(cell));
    i += length;
  }
  for (; i <= text.size(); ++i) r.cellOfByte[i] = static_cast<int>(r.cells.size());
  return r;
}

std::string Joined(const std::vector<std::string>& cells, std::size_t from = 0,
                   std::size_t to = std::string::npos) {
  std::string out;
  to = std::min(to, cells.size());
  for (std::size_t k = from; k < to; ++k) out += cells[k];
  return out;
}

// The first and one past the last cell that differ; a missing cell counts as blank.
bool ChangedSpan(const std::vector<std::string>& before, const std::vector<std::string>& after,
                 std::size_t& first, std::size_t& end) {
  std::size_t count = std::max(before.size(), after.size());
  auto at = [](const std::vector<std::string>& cells, std::size_t k) -> std::string_view {
    return k < cells.size() ? std::string_view(cells[k]) : std::string_view(" ");
  };
  first = 0;
  while (first < count && at(before, first) == at(after, first)) ++first;
  if (first == count) return false;
  end = count;
  while (end > first && at(before, end - 1) == at(after, end - 1)) --end;
  return true;
}

std::string TrimTrailingSpaces(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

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

std::string ScreenText(std::string_view text, bool utf8, int width) {
  return Joined(Render(text, utf8, width).cells);
}

bool NamesUtf8(std::string_view localeName) {
  std::string lower;
  for (char c : localeName) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

TerminalConsole::TerminalConsole() : TerminalConsole(0, 1) {}

TerminalConsole::TerminalConsole(int inputFd, int outputFd) : in_(inputFd), out_(outputFd) {
  terminal_ = IsTerminal(in_) && IsTerminal(out_) && tcgetattr(in_, &saved_) == 0;
  utf8_ = LocaleUsesUtf8();
  continuesSeen_ = ContinueCount();
}

TerminalConsole::~TerminalConsole() {
  Restore();
  ForgetSignalConsole(this);
}

int TerminalConsole::InputDescriptor() const {
  if (detached_ != 0 || inputEnded_) return -1;
  if (terminal_ && !screenActive_) return -1;  // keys are read only while the screen is ours
  return in_;
}

// ---- The terminal's modes ----

void TerminalConsole::TakeScreen(int rows) {
  winsize size{};
  int termRows = 0;
  int termColumns = 0;
  if (ioctl(out_, TIOCGWINSZ, &size) == 0) {
    termRows = size.ws_row;
    termColumns = size.ws_col;
  }
  rows_ = std::max(2, termRows > 0 ? std::min(rows, termRows) : rows);
  width_ = std::max(1, termColumns > 0 ? std::min(80, termColumns) : 80);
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
    Emit(PutBackText());
    tcsetattr(in_, TCSADRAIN, &saved_);
  }
  tookTerminal_ = 0;
  screenActive_ = false;
  if (!partial_.empty()) WritePlainLine("");
}

// The whole screen scrolling again, plain colours and the cursor shown below the output.
std::string TerminalConsole::PutBackText() const {
  if (!screenActive_) return {};
  std::string out = MoveTo(row_, col_ + 1) +
                    "\x1b"
                    "7\x1b[r\x1b"
                    "8\x1b[0m" +
                    kShowCursor;
  if (col_ > 0 || promptShown_) out += "\r\n";
  return out;
}

void TerminalConsole::Detach() {
  if (detached_ != 0) return;
  detached_ = 1;
  // A terminal that is still there (a HUP sent by hand) is left usable.
  if (tookTerminal_ != 0) tcsetattr(in_, TCSANOW, &saved_);
}

void TerminalConsole::RestoreFromSignal() {
  if (tookTerminal_ == 0 || detached_ != 0) return;
  tcsetattr(in_, TCSANOW, &saved_);
  ssize_t ignored = write(out_, kSignalReset, sizeof kSignalReset - 1);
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
      Emit(PutBackText());
      tcsetattr(in_, TCSADRAIN, &saved_);
    } else {
      // The shell has already taken the terminal back and set its own modes; only the
      // scroll region and colours are left to undo, without moving its cursor.
      Emit(kResetInPlace);
    }
  }
  StopAsRequested();
}

// ---- Writing ----

void TerminalConsole::Emit(std::string_view bytes) {
  while (!bytes.empty() && !outputLost_ && detached_ == 0) {
    ssize_t n = write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{out_, POLLOUT, 0};
      if (poll(&p, 1, kOutputStallMs) > 0) continue;
      return;  // a stalled reader loses this piece rather than stopping the server
    }
    outputLost_ = true;  // the reader is gone; writing more would only fail again
  }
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
  if (Screen()) Repaint();
}

void TerminalConsole::Repaint() {
  std::string out =
      std::string(kHideCursor) + kOutputColours + "\x1b[2J\x1b[2;" + std::to_string(rows_) + "r";
  if (barShown_) out += MoveTo(1, 1) + kBarColours + Joined(bar_) + kOutputColours;
  for (int r = 2; r <= rows_; ++r) {
    const std::string& text = lines_[static_cast<std::size_t>(r - 2)];
    if (!text.empty()) out += MoveTo(r, 1) + text;
  }
  out += CursorBack() + kShowCursor;
  cursorAtOutput_ = !promptShown_;
  Emit(out);
}

void TerminalConsole::SetUp(int rows) {
  if (detached_ != 0 || !terminal_ || restored_) return;
  TakeScreen(rows);
  lines_.assign(static_cast<std::size_t>(rows_ - 1), std::string());
  row_ = 2;
  col_ = 0;
  bar_.clear();
  barShown_ = false;
  prompt_.clear();
  promptShown_ = false;
  screenActive_ = true;
  cursorAtOutput_ = true;
  Emit(std::string(kOutputColours) + "\x1b[2J\x1b[2;" + std::to_string(rows_) + "r" + MoveTo(2, 1));
}

// Where the visible cursor belongs: on the prompt, or where output goes on.
std::string TerminalConsole::CursorBack() const {
  return promptShown_ ? MoveTo(row_, promptCursor_) : MoveTo(row_, col_ + 1);
}

void TerminalConsole::DrawBar(std::string_view text) {
  if (!Screen()) return;
  CatchUp();
  Cells cells = Render(text, utf8_, width_).cells;
  cells.resize(static_cast<std::size_t>(width_), " ");  // the bar fills its row
  std::size_t first = 0;
  std::size_t end = 0;
  bool changed = !barShown_ || ChangedSpan(bar_, cells, first, end);
  if (!changed) return;
  if (!barShown_) {
    first = 0;
    end = cells.size();
  }
  std::string out = std::string(kHideCursor) + MoveTo(1, static_cast<int>(first) + 1) +
                    kBarColours + Joined(cells, first, end) + kOutputColours + CursorBack() +
                    kShowCursor;
  bar_ = std::move(cells);
  barShown_ = true;
  cursorAtOutput_ = !promptShown_;
  Emit(out);
}

// Output goes on where it stands; a prompt on the output's row gives way to it.
void TerminalConsole::ReachOutput(std::string& out) {
  if (promptShown_) {
    out += MoveTo(row_, 1) + "\x1b[2K";
    lines_[static_cast<std::size_t>(row_ - 2)].clear();
    promptShown_ = false;
    prompt_.clear();
    col_ = 0;
  } else if (!cursorAtOutput_) {
    out += MoveTo(row_, col_ + 1);
  }
  cursorAtOutput_ = true;
}

void TerminalConsole::AppendOutput(std::string& out, std::string_view text) {
  if (col_ >= width_) return;  // the rest of a long line is cut
  Rendering r = Render(text, utf8_, width_ - col_);
  std::string bytes = Joined(r.cells);
  out += bytes;
  lines_[static_cast<std::size_t>(row_ - 2)] += bytes;
  col_ += static_cast<int>(r.cells.size());
}

// The bottom row scrolls rows 2..rows_ up; the bar stays.
void TerminalConsole::NewLine(std::string& out) {
  out += "\r\n";
  if (row_ < rows_) {
    ++row_;
  } else {
    lines_.erase(lines_.begin());
    lines_.emplace_back();
  }
  col_ = 0;
}

void TerminalConsole::Write(std::string_view text) {
  if (detached_ != 0) return;
  if (!Screen()) {
    partial_ += ScreenText(text, utf8_, -1);
    return;
  }
  CatchUp();
  std::string out;
  ReachOutput(out);
  AppendOutput(out, text);
  Emit(out);
}

void TerminalConsole::WriteLine(std::string_view text) {
  if (detached_ != 0) return;
  if (!Screen()) {
    WritePlainLine(text);
    return;
  }
  CatchUp();
  std::string out;
  ReachOutput(out);
  AppendOutput(out, text);
  NewLine(out);
  Emit(out);
}

void TerminalConsole::WritePlainLine(std::string_view text) {
  std::string line = partial_ + ScreenText(text, utf8_, -1) + "\n";
  partial_.clear();
  Emit(line);
}

void TerminalConsole::WritePromptCells(std::string& out, const Cells& cells, int column) {
  std::size_t first = 0;
  std::size_t end = 0;
  if (ChangedSpan(promptShown_ ? prompt_ : Cells(), cells, first, end)) {
    Cells shown = cells;
    shown.resize(std::max(cells.size(), prompt_.size()), " ");
    out += MoveTo(row_, static_cast<int>(first) + 1) + Joined(shown, first, end);
  }
  out += MoveTo(row_, column);
  prompt_ = cells;
  promptCursor_ = column;
  promptShown_ = true;
  cursorAtOutput_ = false;
  lines_[static_cast<std::size_t>(row_ - 2)] = Joined(cells);
}

void TerminalConsole::DrawPrompt(std::string_view text, int cursorColumn) {
  promptText_ = std::string(text);
  promptColumn_ = cursorColumn;
  if (!Screen()) return;
  CatchUp();
  Rendering r = Render(text, utf8_, width_);
  std::size_t byte =
      static_cast<std::size_t>(std::clamp(cursorColumn - 1, 0, static_cast<int>(text.size())));
  int column = std::min(r.cellOfByte[byte] + 1, width_);
  if (promptShown_ && r.cells == prompt_ && column == promptCursor_) return;  // unchanged
  std::string out;
  if (!promptShown_ && col_ > 0) {
    // Output without a line end stays; the prompt takes the next row.
    if (!cursorAtOutput_) out += MoveTo(row_, col_ + 1);
    NewLine(out);
  }
  WritePromptCells(out, r.cells, column);
  Emit(out);
}

void TerminalConsole::EndPrompt() {
  if (detached_ != 0) return;
  if (!Screen()) {
    std::string echo = TrimTrailingSpaces(promptText_);
    if (!partial_.empty()) WritePlainLine("");
    WritePlainLine(echo);
    return;
  }
  CatchUp();
  if (!promptShown_ && !promptText_.empty()) DrawPrompt(promptText_, promptColumn_);
  std::string out = MoveTo(row_, 1);
  NewLine(out);
  promptShown_ = false;
  prompt_.clear();
  cursorAtOutput_ = true;
  Emit(out);
}

// ---- Reading keys ----

void TerminalConsole::TakeInput(std::string_view bytes) {
  if (terminal_) {
    input_.append(bytes);
    return;
  }
  // Plain input: an over-long line keeps its first part only, so memory stays bounded.
  for (char c : bytes) {
    if (c == '\n') {
      dropping_ = false;
    } else if (dropping_) {
      continue;
    } else {
      std::size_t lineStart = input_.rfind('\n');
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      if (input_.size() - lineStart >= kConsoleInputLineLimit) {
        dropping_ = true;
        continue;
      }
    }
    input_.push_back(c);
  }
}

// One read of whatever is waiting, without blocking.
void TerminalConsole::ReadAvailable() {
  pollfd p{in_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  if ((p.revents & POLLNVAL) != 0) {
    inputEnded_ = true;
    return;
  }
  char buffer[kConsoleReadChunk];
  ssize_t n = read(in_, buffer, sizeof buffer);
  if (n > 0) {
    readThisRound_ += static_cast<std::size_t>(n);
    TakeInput(std::string_view(buffer, static_cast<std::size_t>(n)));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    inputEnded_ = true;  // end of input, or the terminal is gone
  }
}

// More bytes within `milliseconds`: the rest of an escape sequence.
bool TerminalConsole::WaitForInput(int milliseconds) {
  pollfd p{in_, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return false;
  std::size_t before = input_.size();
  ReadAvailable();
  return input_.size() > before;
}

// Keys are read until none is waiting, so keys typed while a batch is handled are
// taken in the same round; a flood beyond kConsoleReadChunk bytes waits for the next.
bool TerminalConsole::MayReadMore() const {
  return !inputEnded_ && readThisRound_ < kConsoleReadChunk;
}

int TerminalConsole::ReadKey() {
  CatchUp();  // a stop is carried out even for a console that has just been detached
  if (detached_ != 0) return kKeyNone;
  int key = terminal_ ? (Screen() ? RawKey() : kKeyNone) : PlainKey();
  if (key == kKeyNone) readThisRound_ = 0;
  return key;
}

int TerminalConsole::RawKey() {
  while (true) {
    if (input_.empty()) {
      if (!MayReadMore()) return kKeyNone;
      ReadAvailable();
      if (input_.empty()) return kKeyNone;
    }
    int byte = static_cast<unsigned char>(input_.front());
    if (byte != kKeyEscape) {
      input_.erase(0, 1);
      return byte == kKeyDelete ? kKeyBackspace : byte;
    }
    int key = SkipEscapeSequence();
    if (key != kKeyNone) return key;
  }
}

// At an Esc in the input: a lone Esc is the Esc key; the sequences of arrow and
// function keys are taken out and give nothing.
int TerminalConsole::SkipEscapeSequence() {
  if (input_.size() < 2 && !WaitForInput(kEscapeWaitMs)) {
    input_.erase(0, 1);
    return kKeyEscape;
  }
  char kind = input_[1];
  if (kind != '[' && kind != 'O') {
    input_.erase(0, 1);
    return kKeyEscape;
  }
  std::size_t i = 2;
  while (true) {
    while (i < input_.size()) {
      unsigned char c = static_cast<unsigned char>(input_[i]);
      if (kind == 'O' || (c >= 0x40 && c <= 0x7E)) {
        input_.erase(0, i + 1);  // the final byte ends it
        return kKeyNone;
      }
      if (c < 0x20 || c > 0x3F) {
        input_.erase(0, i);  // not part of a sequence: it is a key of its own
        return kKeyNone;
      }
      ++i;
    }
    if (!WaitForInput(kEscapeWaitMs)) {
      input_.erase(0, i);  // cut short: what came of it is dropped
      return kKeyNone;
    }
  }
}

// A complete line of plain input (its line end taken off), or the rest at the end.
bool TerminalConsole::TakePlainLine(std::string& line) {
  std::size_t end = input_.find('\n');
  if (end == std::string::npos) {
    if (!inputEnded_ || input_.empty()) return false;
    end = input_.size();
  }
  line = input_.substr(0, end);
  input_.erase(0, std::min(end + 1, input_.size()));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int TerminalConsole::PlainKey() {
  if (keys_.empty()) {
    std::string line;
    while (!TakePlainLine(line)) {
      if (!MayReadMore()) return kKeyNone;
      std::size_t before = input_.size();
      bool endedBefore = inputEnded_;
      ReadAvailable();
      if (input_.size() == before && inputEnded_ == endedBefore) return kKeyNone;
    }
    for (unsigned char c : line) keys_.push_back(c);
    keys_.push_back(kKeyEnter);
  }
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

// ---- Reading a whole line ----

std::optional<std::string> TerminalConsole::ReadLine(std::string_view prompt) {
  CatchUp();
  if (detached_ != 0) return std::string();
  if (terminal_ && Screen()) return ReadLineOnScreen(prompt);
  return ReadLinePlain(prompt);
}

std::optional<std::string> TerminalConsole::ReadLinePlain(std::string_view prompt) {
  std::optional<std::string> line;
  if (!keys_.empty()) {
    // The rest of a line being handed out as keys.
    line.emplace();
    for (int key : keys_) {
      if (key != kKeyEnter) line->push_back(static_cast<char>(key));
    }
    keys_.clear();
  } else if (!terminal_ && TakePlainLine(line.emplace())) {
    // A line that was read already.
  } else {
    // The start of the line may have been read already.
    std::string start = input_;
    input_.clear();
    line = inputEnded_ ? std::optional<std::string>(start) : BlockingLine(start);
  }
  if (detached_ == 0) WritePlainLine(std::string(prompt) + line.value_or(std::string()));
  return line;
}

std::optional<std::string> TerminalConsole::ReadLineOnScreen(std::string_view prompt) {
  Write(prompt);
  // Keys typed ahead of the question are the start of the answer.
  std::string ahead;
  std::size_t end = input_.find_first_of("\r\n");
  ahead = input_.substr(0, end);
  input_.erase(0, end == std::string::npos ? input_.size() : end + 1);
  std::string out;
  AppendOutput(out, ahead);
  Emit(out);
  std::optional<std::string> line;
  if (end != std::string::npos) {
    line = ahead;
    std::string newline;
    NewLine(newline);
    Emit(newline);
    return line;
  }
  SetTerminalMode(true);
  line = BlockingLine(ahead);
  SetTerminalMode(false);
  if (detached_ != 0) return std::nullopt;
  if (line) {
    AdvanceAfterEcho(line->substr(ahead.size()));
  } else {
    std::string newline;
    NewLine(newline);
    Emit(newline);  // leaves an interrupted answer on its own line
  }
  CatchUp();
  return line;
}

// The terminal echoed the typed text and the line end; output goes on below them.
void TerminalConsole::AdvanceAfterEcho(std::string_view typed) {
  int columns = static_cast<int>(Render(typed, utf8_, -1).cells.size());
  std::string& text = lines_[static_cast<std::size_t>(row_ - 2)];
  text += ScreenText(typed, utf8_, std::max(0, width_ - col_));
  int total = col_ + columns;
  int wraps = total > 0 ? (total - 1) / width_ : 0;
  std::string ignored;
  for (int k = 0; k <= wraps; ++k) NewLine(ignored);
}

// Blocks for the rest of a line. The signals it acts on are held back except while
// waiting, so one arriving just before the wait still ends it (or, for a stop and
// continue, is carried out at once).
std::optional<std::string> TerminalConsole::BlockingLine(std::string line) {
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&held, number);
  sigprocmask(SIG_BLOCK, &held, &previous);
  std::sig_atomic_t signalsBefore = shutdownSignals_;
  std::optional<std::string> result;
  char buffer[kConsoleReadChunk];
  while (true) {
    CatchUp();
    if (detached_ != 0 || shutdownSignals_ != signalsBefore) break;
    pollfd p{in_, POLLIN, 0};
    int ready = ppoll(&p, 1, nullptr, &previous);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & POLLNVAL) != 0) {
      inputEnded_ = !terminal_;
      result = line;
      break;
    }
    ssize_t n = read(in_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // End of input; on a terminal only Ctrl-D on an empty line, which ends the answer.
      if (!terminal_ || n < 0) inputEnded_ = true;
      result = line;
      break;
    }
    std::string_view got(buffer, static_cast<std::size_t>(n));
    // A terminal's line ends at CR or LF (typed ahead in raw mode, CR stays CR); plain
    // input's at LF, a CR before it dropped.
    std::size_t end = got.find_first_of(terminal_ ? "\r\n" : "\n");
    std::string_view part = got.substr(0, end);
    line.append(
        part.substr(0, kConsoleInputLineLimit - std::min(line.size(), kConsoleInputLineLimit)));
    if (end != std::string_view::npos) {
      std::size_t rest = end + 1;
      if (got[end] == '\r' && rest < got.size() && got[rest] == '\n') ++rest;
      dropping_ = false;  // an over-long line ends here too
      TakeInput(got.substr(rest));
      if (!terminal_ && !line.empty() && line.back() == '\r') line.pop_back();
      result = line;
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace kelpvane
