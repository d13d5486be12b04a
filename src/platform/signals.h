#pragma once
// The process's signals: the orderly shutdown on SIGINT and SIGTERM, a console that
// survives its terminal going away, and a terminal put back on every way out.

#include <csignal>

#include "platform/terminal_console.h"

namespace kelpvane {

// SIGINT and SIGTERM store their number in *shutdownFlag and end a blocking console
// read (they do not restart interrupted calls). SIGHUP detaches `console`; SIGPIPE is
// ignored. SIGTSTP/SIGCONT put the terminal back around a stop and take it again after.
// Fatal signals put the terminal back and end the process as they would have. Also
// registers RestoreTerminalOnExit to run at exit. `console` may be null; both must
// outlive the handlers (the console's destructor withdraws itself).
void InstallSignalHandlers(volatile std::sig_atomic_t* shutdownFlag, TerminalConsole* console);
// Puts the terminal of the console given to InstallSignalHandlers back; idempotent.
void RestoreTerminalOnExit();
// The handlers no longer reach `console` (called as it is destroyed).
void ForgetSignalConsole(const TerminalConsole* console);

}  // namespace kelpvane
