// Signal handlers. A handler can reach the server only through what is stored here,
// so this file is the one place with process-wide state: three pointers set once before
// the handlers are installed, the wake pipe, and the counts of stops and continues.

#include "posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kelpvane {

namespace {

volatile std::sig_atomic_t* shutdownTarget = nullptr;
volatile std::sig_atomic_t* reloadTarget = nullptr;
SignalConsole* volatile signalConsole = nullptr;
bool exitHookRegistered = false;
int wakeRead = -1;
volatile std::sig_atomic_t wakeWrite = -1;

// A stop asked for and not yet carried out when the two counts differ.
volatile std::sig_atomic_t stopRequests = 0;
volatile std::sig_atomic_t stopsTaken = 0;
volatile std::sig_atomic_t continues = 0;
volatile std::sig_atomic_t continuesAtStopRequest = 0;

// Signals whose default action ends the process while the terminal is still raw.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT,
                                 SIGQUIT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};

// A full pipe already wakes the wait, so a byte that does not fit is not missed.
void Wake() {
  int fd = wakeWrite;
  if (fd < 0) return;
  char byte = 0;
  ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;
}

void OnStop(int number);

// The stop itself. SIGTSTP is raised while held back, so a SIGCONT that comes from then
// on discards it (the kernel drops pending stops on SIGCONT); one that came before is
// seen in the count, and the held stop is then discarded by ignoring it for a moment.
void StopUnlessContinuedSince(std::sig_atomic_t continuesBefore) {
  sigset_t stop;
  sigset_t resume;
  sigset_t previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigemptyset(&resume);
  sigaddset(&resume, SIGCONT);
  sigprocmask(SIG_BLOCK, &stop, &previous);
  sigprocmask(SIG_UNBLOCK, &resume, nullptr);  // a SIGCONT held back is counted now
  HandleSignal(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);
  if (continues != continuesBefore) HandleSignal(SIGTSTP, SIG_IGN, 0);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the stop happens here
  HandleSignal(SIGTSTP, OnStop, 0);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void OnShutdownSignal(int number) {
  int saved = errno;
  if (shutdownTarget != nullptr) *shutdownTarget = number;
  SignalConsole* console = signalConsole;
  if (console != nullptr) console->NoteShutdownSignal();
  Wake();
  errno = saved;
}

// On a terminal the hang-up is the terminal going away. Without one nothing is detached,
// so the shutdown dialogue and the closing texts still reach standard output (the
// journal, under a service manager): the signal is the usual reload request there.
void OnHangUp(int /*number*/) {
  int saved = errno;
  SignalConsole* console = signalConsole;
  if (console != nullptr && console->OnTerminal()) {
    console->Detach();
  } else if (reloadTarget != nullptr) {
    *reloadTarget = *reloadTarget + 1;
  }
  Wake();
  errno = saved;
}

void OnContinue(int /*number*/) {
  int saved = errno;
  continues = continues + 1;
  Wake();
  errno = saved;
}

// A console that holds the terminal puts it back and stops at its next operation, in
// the main flow of the program: never in the middle of one of its own writes, and
// never here, where the shell may already have taken the terminal back (a tcsetattr
// from the background stops the process with SIGTTOU, and a handler stopped like that
// went on to stop the process a second time after `fg`, for good).
void OnStop(int /*number*/) {
  int saved = errno;
  SignalConsole* console = signalConsole;
  if (console != nullptr && console->HoldsTerminal()) {
    continuesAtStopRequest = continues;
    stopRequests = stopRequests + 1;
    Wake();
  } else {
    StopUnlessContinuedSince(continues);
  }
  errno = saved;
}

// Only async-signal-safe calls, then the signal's own ending (a core dump included).
void OnFatalSignal(int number) {
  SignalConsole* console = signalConsole;
  if (console != nullptr) console->RestoreFromSignal();
  HandleSignal(number, SIG_DFL, 0);
  raise(number);
}

void OpenWakePipe() {
  if (wakeRead >= 0) return;
  int ends[2];
#ifdef KELPVANE_NO_PIPE2
  // Where pipe2 is missing: set the same flags after the fact (nothing forks meanwhile).
  if (pipe(ends) != 0) return;
  for (int end : ends) {
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    fcntl(end, F_SETFD, fcntl(end, F_GETFD) | FD_CLOEXEC);
  }
#else
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
#endif
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

}  // namespace

void HandleSignal(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

void InstallSignalHandlers(volatile std::sig_atomic_t* shutdownFlag,
                           volatile std::sig_atomic_t* reloadRequests, SignalConsole* console) {
  OpenWakePipe();
  shutdownTarget = shutdownFlag;
  reloadTarget = reloadRequests;
  signalConsole = console;
  HandleSignal(SIGINT, OnShutdownSignal, 0);
  HandleSignal(SIGTERM, OnShutdownSignal, 0);
  HandleSignal(SIGHUP, OnHangUp, 0);
  HandleSignal(SIGPIPE, SIG_IGN, 0);
  HandleSignal(SIGTSTP, OnStop, 0);
  HandleSignal(SIGCONT, OnContinue, 0);
  for (int number : kFatalSignals) HandleSignal(number, OnFatalSignal, SA_NODEFER | SA_RESETHAND);
  if (!exitHookRegistered) exitHookRegistered = std::atexit(RestoreTerminalOnExit) == 0;
}

void RestoreTerminalOnExit() {
  SignalConsole* console = signalConsole;
  if (console != nullptr) console->Restore();
}

void ForgetSignalConsole(const SignalConsole* console) {
  if (signalConsole == console) signalConsole = nullptr;
}

int SignalWakeDescriptor() {
  return wakeRead;
}

bool StopRequested() {
  return stopRequests != stopsTaken;
}

void StopAsRequested() {
  if (!StopRequested()) return;
  stopsTaken = stopRequests;
  StopUnlessContinuedSince(continuesAtStopRequest);
}

std::sig_atomic_t ContinueCount() {
  return continues;
}

}  // namespace kelpvane
