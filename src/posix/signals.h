#pragma once
// The process's signals: the orderly shutdown on SIGINT and SIGTERM, a console that
// survives its terminal going away, a reload request on SIGHUP without one, a stop and
// continue that leave the terminal usable, and a terminal put back on every way out.

#include <csignal>

namespace kelpvane {

// What the handlers ask of the console, so that they reach it without knowing the
// terminal console (which implements this and uses the stop and continue counts
// below). Every operation but Restore runs inside a signal handler and must be
// async-signal-safe; Restore runs at exit, in the main flow.
class SignalConsole {
 public:
  // The console runs on a terminal (settled when it was made), so a SIGHUP means that
  // the terminal went away; without one a SIGHUP asks for a reload.
  virtual bool OnTerminal() const = 0;
  // The terminal went away: no more reads or writes to it; the server carries on.
  virtual void Detach() = 0;
  // The terminal as it was found, at once (before a fatal end).
  virtual void RestoreFromSignal() = 0;
  // The console has the terminal in its own mode, so a stop must put it back first.
  virtual bool HoldsTerminal() const = 0;
  // A shutdown signal arrived: a blocking line read in progress ends with nothing.
  virtual void NoteShutdownSignal() = 0;
  // Puts the terminal back as it was found; idempotent.
  virtual void Restore() = 0;

 protected:
  ~SignalConsole() = default;
};

// SIGINT and SIGTERM store their number in *shutdownFlag and end a blocking console
// read (they do not restart interrupted calls). SIGHUP detaches `console` when it runs
// on a terminal; otherwise (no terminal, or no console) it adds one to *reloadRequests
// and changes nothing else. SIGPIPE is ignored. SIGTSTP asks `console`, while it holds a
// terminal, to put it back and stop the process at its next operation (see
// StopAsRequested); without one the process stops at once. SIGCONT is counted for the
// console to take its terminal again. Every one of these also wakes the wait
// (SignalWakeDescriptor). Fatal signals put the terminal back and end the process as
// they would have. Also registers RestoreTerminalOnExit to run at exit.
// `reloadRequests` and `console` may be null; all three must outlive the handlers (the
// console's destructor withdraws itself).
void InstallSignalHandlers(volatile std::sig_atomic_t* shutdownFlag,
                           volatile std::sig_atomic_t* reloadRequests, SignalConsole* console);
// Puts the terminal of the console given to InstallSignalHandlers back; idempotent.
void RestoreTerminalOnExit();
// The handlers no longer reach `console` (called as it is destroyed).
void ForgetSignalConsole(const SignalConsole* console);

// Sets `handler` (or SIG_DFL, SIG_IGN) for signal `number` with sigaction's `flags`
// (SA_NODEFER, SA_RESETHAND), holding no other signal back while it runs. Never
// SA_RESTART: a wait or a blocking read that a signal interrupts must see it.
// Async-signal-safe, so a handler may call it.
void HandleSignal(int number, void (*handler)(int), int flags);

// The read end of a pipe that every handled signal writes a byte to, so that a wait
// watching it (and emptying it when it wakes) ends at once, also for a signal that came
// after the loop last looked at its flags but before the wait began. -1 until
// InstallSignalHandlers has run.
int SignalWakeDescriptor();

// A SIGTSTP asked for a stop that has not been carried out yet.
bool StopRequested();
// Carries out a requested stop: the process stops here and returns once continued. If
// a SIGCONT came after the SIGTSTP (the shell sees the job stopped as soon as its other
// processes are, and may bring it back before this one got here), the stop is dropped:
// stopping now would leave the process stopped with nobody to continue it.
void StopAsRequested();
// The SIGCONTs received so far; a change means the process was stopped in between and
// the terminal may hold anything.
std::sig_atomic_t ContinueCount();

}  // namespace kelpvane
