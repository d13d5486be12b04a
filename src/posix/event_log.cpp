#include "posix/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "base/event_text.h"

namespace kelpvane {
namespace {

// Read by the owner's group at most: the lines hold addresses.
constexpr mode_t kLogFileMode = 0640;
// Lines waiting for the console beyond this are dropped: the file and standard error
// still have them.
constexpr std::size_t kMostHeld = 256;

// Writes all of `text`; false on an error.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string LocalTimeStamp(long long seconds) {
  time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return "0000-00-00T00:00:00+00:00";
  char text[40];
  std::size_t size = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string stamp(text, size);
  // strftime writes the offset as +0100; ISO 8601's extended form has +01:00.
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, 1, ':');
  return stamp;
}

PosixEventLog::PosixEventLog(TextConsole& console, bool consoleIsTerminal)
    : PosixEventLog(console, consoleIsTerminal, consoleIsTerminal ? -1 : STDERR_FILENO) {}

PosixEventLog::PosixEventLog(TextConsole& console, bool consoleIsTerminal, int errorFd)
    : console_(console), consoleIsTerminal_(consoleIsTerminal), errorFd_(errorFd) {
  if (errorFd_ >= 0) errorOutput_ = std::make_unique<UnblockedOutput>(errorFd_);
}

PosixEventLog::~PosixEventLog() {
  CloseFile();
}

void PosixEventLog::Configure(std::string_view logfile, bool showOnConsole) {
  showOnConsole_ = showOnConsole;
  if (logfile == path_) {
    if (fileFd_ < 0) OpenFile();  // a failure already reported stays unreported
    return;
  }
  CloseFile();
  path_ = std::string(logfile);
  failureReported_ = false;
  OpenFile();
}

bool PosixEventLog::Wanted() const {
  return errorFd_ >= 0 || fileFd_ >= 0 || (showOnConsole_ && consoleIsTerminal_);
}

void PosixEventLog::Record(std::string_view event) {
  std::string stamp = LocalTimeStamp(static_cast<long long>(time(nullptr)));
  std::string line = stamp + ' ';
  line.append(event);
  if (showOnConsole_ && consoleIsTerminal_) ToConsole(line);
  line.push_back('\n');
  if (errorOutput_) WriteError(stamp, line);
  if (fileFd_ >= 0) WriteFile(line);
}

// A service manager that stopped reading must not stop the server; the console is no
// place to say so, since under one it is the same journal. Once the reader takes lines
// again, the first says how many it missed, after the end of one it got only in part.
void PosixEventLog::WriteError(const std::string& stamp, const std::string& line) {
  UnblockedOutput& out = *errorOutput_;
  if (!out.Stalled()) {
    out.Offer(line);
  } else if (!out.Ready()) {
    out.Drop();
  } else {
    std::string lost = out.Cut() ? "\n" : "";
    lost += stamp + ' ' + EventText("lost", {{"lines", std::to_string(out.TakeDroppedPieces())}});
    out.Offer(lost + '\n' + line);
  }
}

void PosixEventLog::Reopen() {
  CloseFile();
  OpenFile();
}

void PosixEventLog::OpenFile() {
  if (path_.empty()) return;
  fileFd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kLogFileMode);
  if (fileFd_ >= 0) {
    failureReported_ = false;  // the next failure is news again
    return;
  }
  const int error = errno;
  if (failureReported_) return;
  failureReported_ = true;
  ToConsole("Cannot open the log file " + path_ + ": " + strerror(error) + ".");
}

void PosixEventLog::CloseFile() {
  if (fileFd_ >= 0) close(fileFd_);
  fileFd_ = -1;
}

// A failed write is said once; the next success (the disk has room again) re-arms it.
void PosixEventLog::WriteFile(const std::string& line) {
  if (WriteAll(fileFd_, line)) {
    failureReported_ = false;
    return;
  }
  const int error = errno;
  if (failureReported_) return;
  failureReported_ = true;
  ToConsole("Cannot write the log file " + path_ + ": " + strerror(error) + ".");
}

void PosixEventLog::ToConsole(std::string text) {
  if (atLineStart_ && !atLineStart_()) {
    if (held_.size() < kMostHeld) held_.push_back(std::move(text));
    return;
  }
  WriteHeldLines();
  console_.WriteLine(text);
}

void PosixEventLog::WriteHeldLines() {
  // Taken first: each line written ends at a line's start, which calls this again.
  std::deque<std::string> lines = std::exchange(held_, {});
  for (const std::string& line : lines) console_.WriteLine(line);
}

}  // namespace kelpvane
