#pragma once
// The console's input: on a terminal in its raw mode, bytes as keys with the sequences
// of arrow and function keys skipped and a lone Esc as the Esc key; without one (a
// pipe), whole lines handed out as keys followed by Enter; and a whole line read while
// blocking, for a question the console asks.

#include <csignal>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelpvane {

// An input line longer than this is cut; the rest of it up to its end is dropped.
inline constexpr std::size_t kConsoleInputLineLimit = 4096;
// The most bytes one round of key reads (until one answers "no key") reads from the
// input, so a flood of input cannot hold up a pass; also the size of one read.
inline constexpr std::size_t kConsoleReadChunk = 4096;

class ConsoleKeys {
 public:
  // Reads `inputFd`, a terminal in raw mode when `terminal`, else plain lines.
  ConsoleKeys(int inputFd, bool terminal);

  // The input ended or failed: no more keys will come.
  bool Ended() const { return inputEnded_; }

  // The next key of a terminal in raw mode, or kKeyNone.
  int RawKey();
  // The next key of the plain line being handed out, or kKeyNone when no whole line
  // has come (the input's end ends a last line).
  int PlainKey();
  // A key read answered kKeyNone: the round ends, the next may read afresh.
  void EndRound() { readThisRound_ = 0; }
  // Asked with the input descriptor before a key read looks for new input: false when
  // the caller already knows that none is waiting, which spares the system call.
  void SetInputHint(std::function<bool(int)> mayHaveInput) {
    mayHaveInput_ = std::move(mayHaveInput);
  }

  // A whole line for a question: the rest of a plain line being handed out as keys, else
  // a plain line already read, else what came of the next line so far and its rest read
  // while blocking (see BlockingLine), which may give nothing.
  std::optional<std::string> PlainLine(const volatile std::sig_atomic_t& endSignals,
                                       const std::function<bool()>& carryOn);
  // Terminal input typed ahead of a question: into `ahead`, up to a line end if one has
  // come, which is taken out too. True when that completed the line.
  bool TakeTypedAhead(std::string& ahead);
  // Blocks for the rest of the line that starts with `line`. Nothing when a shutdown
  // signal changed `endSignals`, or `carryOn` (asked between reads, after any signal
  // was acted on) says to give up.
  std::optional<std::string> BlockingLine(std::string line,
                                          const volatile std::sig_atomic_t& endSignals,
                                          const std::function<bool()>& carryOn);

 private:
  bool MayReadMore() const;
  void ReadAvailable();
  bool WaitForInput(int milliseconds);
  void TakeInput(std::string_view bytes);
  int SkipEscapeSequence();
  bool TakePlainLine(std::string& line);

  int in_;
  bool terminal_;
  bool inputEnded_ = false;
  std::string input_;              // bytes read and not yet handed out
  bool dropping_ = false;          // plain input: the rest of an over-long line is dropped
  std::deque<int> keys_;           // plain input: the keys of the line being handed out
  std::size_t readThisRound_ = 0;  // bytes read since a key read last answered "no key"
  std::function<bool(int)> mayHaveInput_;
};

}  // namespace kelpvane
