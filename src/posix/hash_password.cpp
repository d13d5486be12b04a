#include "posix/hash_password.h"

#include <crypt.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "posix/crypt_text.h"
#include "posix/signals.h"

namespace kelpvane {
namespace {

// The terminal's settings before echo went off, for the signal handlers to put back.
termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreEcho() {
  if (echoIsOff != 0) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void EchoOff() {
  termios quiet = savedTerminal;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  echoIsOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0 ? 1 : 0;
}

// The signal is not held back while its handler runs, so the handler's own raise acts
// at once: it stops the process or ends it there.
constexpr int kNotHeldBack = SA_NODEFER;

// Ends the process as the signal would, with echo back on first.
void OnEndingSignal(int signalNumber) {
  RestoreEcho();
  HandleSignal(signalNumber, SIG_DFL, kNotHeldBack);
  raise(signalNumber);
}

// Stopped with echo back on; quiet again when continued.
void OnStop(int signalNumber) {
  RestoreEcho();
  HandleSignal(signalNumber, SIG_DFL, kNotHeldBack);
  raise(signalNumber);
  // Here once continued.
  HandleSignal(SIGTSTP, OnStop, kNotHeldBack);
  if (echoIsOff != 0) EchoOff();
}

// Keeps echo off for as long as it lives, on a terminal.
class QuietTerminal {
 public:
  QuietTerminal() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    for (int s : kEndingSignals) HandleSignal(s, OnEndingSignal, kNotHeldBack);
    HandleSignal(SIGTSTP, OnStop, kNotHeldBack);
    EchoOff();
  }
  ~QuietTerminal() {
    RestoreEcho();
    echoIsOff = 0;
    for (int s : kEndingSignals) HandleSignal(s, SIG_DFL, kNotHeldBack);
    HandleSignal(SIGTSTP, SIG_DFL, kNotHeldBack);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
};

// One line of standard input without its line end; nothing at end of input before any
// byte or on a read error.
std::optional<std::string> ReadInputLine() {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      explicit_bzero(line.data(), line.size());
      return std::nullopt;
    }
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

std::optional<std::string> AskOnTerminal(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  std::optional<std::string> line = ReadInputLine();
  std::fputs("\n", stderr);  // Enter was not echoed
  return line;
}

int Fail(const char* message) {
  std::fprintf(stderr, "kelpvane: %s\n", message);
  return 1;
}

std::string HashWith(const std::string& password, const char* prefix) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libcrypt draws them from the kernel.
  if (crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  std::string hash = CryptText(password, setting);
  return !hash.empty() && hash[0] == '$' ? hash : "";
}

}  // namespace

std::string MakePasswordHash(const std::string& password) {
  std::string hash = HashWith(password, "$y$");
  if (hash.empty()) hash = HashWith(password, "$6$");
  return hash;
}

int RunHashPassword() {
  std::optional<std::string> password;
  if (isatty(STDIN_FILENO) != 0) {
    QuietTerminal quiet;
    password = AskOnTerminal("Password: ");
    if (password && !password->empty()) {
      std::optional<std::string> again = AskOnTerminal("Again: ");
      bool same = again && *again == *password;
      if (again) Wipe(*again);
      if (!same) {
        Wipe(*password);
        return Fail("the two passwords differ; nothing hashed.");
      }
    }
  } else {
    password = ReadInputLine();
  }
  if (!password) return Fail("no password read; nothing hashed.");
  if (password->empty()) return Fail("the password is empty; nothing hashed.");
  if (password->find('\0') != std::string::npos) {
    Wipe(*password);
    return Fail("the password holds a NUL byte; nothing hashed.");
  }
  // OPER takes its password as one word.
  if (password->find(' ') != std::string::npos) {
    Wipe(*password);
    return Fail("the password holds a space, which OPER cannot take; nothing hashed.");
  }
  std::string hash = MakePasswordHash(*password);
  Wipe(*password);
  if (hash.empty()) return Fail("libcrypt could make no yescrypt or SHA-512 hash.");
  std::printf("%s\n", hash.c_str());
  return std::fflush(stdout) == 0 ? 0 : Fail("the hash could not be written.");
}

}  // namespace kelpvane
