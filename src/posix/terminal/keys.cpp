// The console's keys and lines, read from a terminal or a pipe.

#include "posix/terminal/keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ports/text_console.h"

namespace kelpvane {

namespace {

constexpr int kKeyDelete = 127;
constexpr int kEscapeWaitMs = 50;  // a lone Esc: nothing else follows within this

}  // namespace

ConsoleKeys::ConsoleKeys(int inputFd, bool terminal) : in_(inputFd), terminal_(terminal) {}

void ConsoleKeys::TakeInput(std::string_view bytes) {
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
void ConsoleKeys::ReadAvailable() {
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
bool ConsoleKeys::WaitForInput(int milliseconds) {
  pollfd p{in_, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return false;
  std::size_t before = input_.size();
  ReadAvailable();
  return input_.size() > before;
}

// Keys are read until none is waiting, so keys typed while a batch is handled are
// taken in the same round; a flood beyond kConsoleReadChunk bytes waits for the next.
bool ConsoleKeys::MayReadMore() const {
  if (mayHaveInput_ && !mayHaveInput_(in_)) return false;
  return !inputEnded_ && readThisRound_ < kConsoleReadChunk;
}

int ConsoleKeys::RawKey() {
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
int ConsoleKeys::SkipEscapeSequence() {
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
bool ConsoleKeys::TakePlainLine(std::string& line) {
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

int ConsoleKeys::PlainKey() {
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

std::optional<std::string> ConsoleKeys::PlainLine(const volatile std::sig_atomic_t& endSignals,
                                                  const std::function<bool()>& carryOn) {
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
    line =
        inputEnded_ ? std::optional<std::string>(start) : BlockingLine(start, endSignals, carryOn);
  }
  return line;
}

bool ConsoleKeys::TakeTypedAhead(std::string& ahead) {
  std::size_t end = input_.find_first_of("\r\n");
  ahead = input_.substr(0, end);
  input_.erase(0, end == std::string::npos ? input_.size() : end + 1);
  return end != std::string::npos;
}

// The signals it acts on are held back except while waiting, so one arriving just
// before the wait still ends it (or, for a stop and continue, is carried out at once).
std::optional<std::string> ConsoleKeys::BlockingLine(std::string line,
                                                     const volatile std::sig_atomic_t& endSignals,
                                                     const std::function<bool()>& carryOn) {
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&held, number);
  sigprocmask(SIG_BLOCK, &held, &previous);
  std::sig_atomic_t signalsBefore = endSignals;
  std::optional<std::string> result;
  char buffer[kConsoleReadChunk];
  while (true) {
    if (!carryOn() || endSignals != signalsBefore) break;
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
