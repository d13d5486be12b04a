// Signal handlers. A handler can reach the server only through what is stored here,
// so these two pointers are the one place with process-wide state; they are set once
// before the handlers are installed.

#include "platform/signals.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

namespace kelpvane {

namespace {

volatile std::sig_atomic_t* shutdownTarget = nullptr;
TerminalConsole* volatile signalConsole = nullptr;
bool exitHookRegistered = false;

// Signals whose default action ends the process while the terminal is still raw.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT,
                                 SIGQUIT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};

void Handle(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;  // never SA_RESTART: a wait or blocking read must see the signal
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

void OnShutdownSignal(int number) {
  if (shutdownTarget != nullptr) *shutdownTarget = number;
  TerminalConsole* console = signalConsole;
  if (console != nullptr) console->NoteShutdownSignal();
}

void OnHangUp(int /*number*/) {
  int saved = errno;
  TerminalConsole* console = signalConsole;
  if (console != nullptr) console->Detach();
  errno = saved;
}

void OnContinue(int /*number*/) {
  int saved = errno;
  TerminalConsole* console = signalConsole;
  if (console != nullptr) console->Resume();
  errno = saved;
}

// The terminal is put back before the stop; SIGCONT takes it again.
void OnStop(int number) {
  int saved = errno;
  TerminalConsole* console = signalConsole;
  if (console != nullptr) console->Suspend();
  Handle(number, SIG_DFL, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, number);
  raise(number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the stop happens here
  Handle(number, OnStop, 0);
  errno = saved;
}

// Only async-signal-safe calls, then the signal's own ending (a core dump included).
void OnFatalSignal(int number) {
  TerminalConsole* console = signalConsole;
  if (console != nullptr) console->RestoreFromSignal();
  Handle(number, SIG_DFL, 0);
  raise(number);
}

}  // namespace

void InstallSignalHandlers(volatile std::sig_atomic_t* shutdownFlag, TerminalConsole* console) {
  shutdownTarget = shutdownFlag;
  signalConsole = console;
  Handle(SIGINT, OnShutdownSignal, 0);
  Handle(SIGTERM, OnShutdownSignal, 0);
  Handle(SIGHUP, OnHangUp, 0);
  Handle(SIGPIPE, SIG_IGN, 0);
  Handle(SIGTSTP, OnStop, 0);
  Handle(SIGCONT, OnContinue, 0);
  for (int number : kFatalSignals) Handle(number, OnFatalSignal, SA_NODEFER | SA_RESETHAND);
  if (!exitHookRegistered) exitHookRegistered = std::atexit(RestoreTerminalOnExit) == 0;
}

void RestoreTerminalOnExit() {
  TerminalConsole* console = signalConsole;
  if (console != nullptr) console->Restore();
}

void ForgetSignalConsole(const TerminalConsole* console) {
  if (signalConsole == console) signalConsole = nullptr;
}

}  // namespace kelpvane
