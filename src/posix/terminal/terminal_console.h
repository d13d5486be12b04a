#pragma once
// The administrator's console on a POSIX terminal: raw keys, ANSI colours, the bar on
// row 1 above a scroll region, and a prompt row drawn only when it changes. Without a
// terminal (a pipe, a service manager, a test) it gives plain, flushed text lines and
// hands out each input line as keys followed by Enter. The screen (ConsoleScreen) and
// the input (ConsoleKeys) are its parts; it holds the terminal's modes and what the
// signal handlers reach.

#include <termios.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ports/text_console.h"
#include "posix/signals.h"
#include "posix/terminal/keys.h"
#include "posix/terminal/screen.h"

namespace kelpvane {

class TerminalConsole : public TextConsole, public SignalConsole {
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
  // Asked before a key read looks for new input on that descriptor (see ConsoleKeys).
  void SetInputHint(std::function<bool(int)> mayHaveInput) {
    keys_.SetInputHint(std::move(mayHaveInput));
  }
  // False while output written without a line end stands on its row (a text written
  // in pieces).
  bool AtLineStart() const { return Screen() ? screen_.AtLineStart() : partial_.empty(); }
  // Called whenever a line of output has just been ended, so what waited for a line's
  // start (the event log's lines) can go out.
  void SetLineEndHook(std::function<void()> lineEnded) { lineEnded_ = std::move(lineEnded); }
  // Puts the terminal back as it was found: attributes, scroll region, colours, cursor
  // shown and below the output. Output afterwards is plain lines. Idempotent.
  void Restore() override;

  // The operations below are async-signal-safe, for the signal handlers.
  // Terminal mode, settled by the constructor: a SIGHUP means the terminal went away.
  bool OnTerminal() const override { return terminal_; }
  // The terminal went away: no more reads or writes to it; the server carries on.
  void Detach() override;
  // The terminal as it was found, at once (before a fatal end).
  void RestoreFromSignal() override;
  // The console has the terminal in its own mode, so a stop must put it back first.
  bool HoldsTerminal() const override { return tookTerminal_ != 0 && detached_ == 0; }
  // A shutdown signal arrived: a blocking ReadLine in progress ends with nothing.
  void NoteShutdownSignal() override { shutdownSignals_ = shutdownSignals_ + 1; }

  void SetUp(int rows) override;
  void DrawBar(std::string_view text) override;
  void Write(std::string_view text) override;
  void WriteLine(std::string_view text) override;
  void DrawPrompt(std::string_view text, int cursorColumn) override;
  void EndPrompt() override;
  int ReadKey() override;
  std::optional<std::string> ReadLine(std::string_view prompt) override;

 private:
  bool Screen() const { return screen_.Active() && detached_ == 0; }
  void CatchUp();
  void TakeStop();
  void TakeTerminalBack();
  bool InForeground() const;
  void FitToTerminal(int& rows, int& width) const;
  void TakeTerminal();
  void SetTerminalMode(bool lineMode);
  // Gives up a blocking line read once the console detached; carries out signals first.
  bool CarryOn();

  void WritePlainLine(std::string_view text);
  std::optional<std::string> ReadLineOnScreen(std::string_view prompt);
  std::optional<std::string> ReadLinePlain(std::string_view prompt);

  int in_;
  int out_;
  // Declared before terminal_, which the constructor sets by reading it.
  termios saved_{};  // as found
  bool terminal_;
  bool utf8_;
  bool restored_ = false;

  // Written by signal handlers or read by them.
  volatile std::sig_atomic_t detached_ = 0;
  volatile std::sig_atomic_t tookTerminal_ = 0;  // attributes changed; must be put back
  volatile std::sig_atomic_t lineMode_ = 0;      // in the ordinary line mode for ReadLine
  volatile std::sig_atomic_t shutdownSignals_ = 0;
  std::sig_atomic_t continuesSeen_ = 0;  // the SIGCONTs the console has acted on
  termios raw_{};                        // keys one by one, no echo
  termios line_{};                       // ordinary line mode with echo

  ConsoleScreen screen_;
  ConsoleKeys keys_;

  // As given, for plain mode and for EndPrompt without a drawn prompt.
  std::string promptText_;
  int promptColumn_ = 1;
  std::string partial_;  // plain output written without ending the line
  std::function<void()> lineEnded_;
};

}  // namespace kelpvane
