#pragma once
// The process's signals: the orderly shutdown on SIGINT and SIGTERM, a console that
// survives its terminal going away, a stop and continue that leave the terminal usable,
// and a terminal put back on every way out.

#include <csignal>

#include "posix/terminal_console.h"

namespace kelpvane {

// SIGINT and SIGTERM store their number in *shutdownFlag and end a blocking console
// read (they do not restart interrupted calls). SIGHUP detaches `console`; SIGPIPE is
// ignored. SIGTSTP asks `console`, while it holds a terminal, to put it back and stop
// the process at its next operation (see StopAsRequested); without one the process
// stops at once. SIGCONT is counted for the console to take its terminal again. Every
// one of these also wakes the wait (SignalWakeDescriptor). Fatal signals put the
// terminal back and end the process as they would have. Also registers
// RestoreTerminalOnExit to run at exit. `console` may be null; both must outlive the
// handlers (the console's destructor withdraws itself).
void InstallSignalHandlers(volatile std::sig_atomic_t* shutdownFlag, TerminalConsole* console);
// Puts the terminal of the console given to InstallSignalHandlers back; idempotent.
void RestoreTerminalOnExit();
// The handlers no longer reach `console` (called as it is destroyed).
void ForgetSignalConsole(const TerminalConsole* console);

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
