#pragma once
// The administrator's console on a POSIX terminal: raw keys, ANSI colours, the bar on
// row 1 above a scroll region, and a prompt row drawn only when it changes. Without a
// terminal (a pipe, a service manager, a test) it gives plain, flushed text lines and
// hands out each input line as keys followed by Enter.

#include <termios.h>

#include <csignal>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/text_console.h"

namespace kelpvane {

// An input line longer than this is cut; the rest of it up to its end is dropped.
inline constexpr std::size_t kConsoleInputLineLimit = 4096;
// The most bytes one round of ReadKey calls (until it answers "no key") reads from the
// input, so a flood of input cannot hold up a pass; also the size of one read.
inline constexpr std::size_t kConsoleReadChunk = 4096;

// `text` as the console writes it: bytes below 32 and 127 as "?", a B3h outside a UTF-8
// character as the box-drawing vertical line (UTF-8) or "|". With `utf8`, well-formed
// characters pass and other bytes above 127 (and the C1 controls) show as "?"; without,
// the bytes 80h..9Fh show as "?". Cut to `width` columns when `width` >= 0, where a
// character that takes two columns shows as "?".
std::string ScreenText(std::string_view text, bool utf8, int width);
// Whether a locale name such as "en_GB.UTF-8" or "C.utf8" names the UTF-8 character set.
bool NamesUtf8(std::string_view localeName);

class TerminalConsole : public TextConsole {
 public:
  // Standard input and output: terminal mode when both are terminals, plain otherwise.
  TerminalConsole();
  // The given descriptors (a pseudo-terminal or pipes), which stay open when done.
  TerminalConsole(int inputFd, int outputFd);
  // Puts the terminal back (Restore).
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // True when keys, colours and the bar go to a terminal.
  bool TerminalMode() const { return terminal_; }
  // The descriptor the wait between passes watches for keys, or -1 when there is none
  // to watch: input ended or failed, the console detached, or the screen not in use.
  int InputDescriptor() const;
  // Puts the terminal back as it was found: attributes, scroll region, colours, cursor
  // shown and below the output. Output afterwards is plain lines. Idempotent.
  void Restore();

  // The operations below are async-signal-safe, for the signal handlers.
  // The terminal went away: no more reads or writes to it; the server carries on.
  void Detach();
  // The terminal as it was found, at once (before a fatal end).
  void RestoreFromSignal();
  // The console has the terminal in its own mode, so a stop must put it back first.
  bool HoldsTerminal() const { return tookTerminal_ != 0 && detached_ == 0; }
  // A shutdown signal arrived: a blocking ReadLine in progress ends with nothing.
  void NoteShutdownSignal() { shutdownSignals_ = shutdownSignals_ + 1; }

  void SetUp(int rows) override;
  void DrawBar(std::string_view text) override;
  void Write(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void DrawPrompt(std::string_view text, int cursorColumn) override;
  void EndPrompt() override;
  int ReadKey() override;
  std::optional<std::string> ReadLine(std::string_view prompt) override;

 private:
  using Cells = std::vector<std::string>;

  bool Screen() const { return screenActive_ && detached_ == 0; }
  void CatchUp();
  void TakeStop();
  void TakeTerminalBack();
  bool InForeground() const;
  std::string PutBackText() const;
  void Repaint();
  void Emit(std::string_view bytes);

  // Screen output.
  void TakeScreen(int rows);
  void ReachOutput(std::string& out);
  void AppendOutput(std::string& out, std::string_view text);
  void NewLine(std::string& out);
  std::string CursorBack() const;
  void WritePromptCells(std::string& out, const Cells& cells, int column);
  void AdvanceAfterEcho(std::string_view typed);

  // Plain output.
  void WritePlainLine(std::string_view text);

  // Input.
  bool MayReadMore() const;
  void ReadAvailable();
  bool WaitForInput(int milliseconds);
  void TakeInput(std::string_view bytes);
  int RawKey();
  int SkipEscapeSequence();
  int PlainKey();
  bool TakePlainLine(std::string& line);
  std::optional<std::string> ReadLineOnScreen(std::string_view prompt);
  std::optional<std::string> ReadLinePlain(std::string_view prompt);
  std::optional<std::string> BlockingLine(std::string line);
  void SetTerminalMode(bool lineMode);

  int in_;
  int out_;
  bool terminal_ = false;
  bool utf8_ = false;
  bool inputEnded_ = false;
  bool outputLost_ = false;
  bool restored_ = false;

  // Written by signal handlers or read by them.
  volatile std::sig_atomic_t detached_ = 0;
  volatile std::sig_atomic_t tookTerminal_ = 0;  // attributes changed; must be put back
  volatile std::sig_atomic_t lineMode_ = 0;      // in the ordinary line mode for ReadLine
  volatile std::sig_atomic_t shutdownSignals_ = 0;
  std::sig_atomic_t continuesSeen_ = 0;  // the SIGCONTs the console has acted on
  termios saved_{};                      // as found
  termios raw_{};                        // keys one by one, no echo
  termios line_{};                       // ordinary line mode with echo

  // The screen: rows 1..rows_, the output position (row_, col_) in rows 2..rows_.
  bool screenActive_ = false;
  int rows_ = 25;
  int width_ = 80;
  int row_ = 2;
  int col_ = 0;
  bool cursorAtOutput_ = false;
  std::vector<std::string> lines_;  // what rows 2..rows_ show, for a redraw
  Cells bar_;                       // what row 1 shows
  bool barShown_ = false;
  Cells prompt_;  // what the prompt row shows while promptShown_
  int promptCursor_ = 1;
  bool promptShown_ = false;

  // As given, for plain mode and for EndPrompt without a drawn prompt.
  std::string promptText_;
  int promptColumn_ = 1;
  std::string partial_;  // plain output written without ending the line

  std::string input_;              // bytes read and not yet handed out
  bool dropping_ = false;          // plain input: the rest of an over-long line is dropped
  std::deque<int> keys_;           // plain input: the keys of the line being handed out
  std::size_t readThisRound_ = 0;  // bytes read since ReadKey last answered "no key"
};

}  // namespace kelpvane
