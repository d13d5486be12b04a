#pragma once
// The event log over POSIX: each line gets the ISO 8601 local time with its offset and
// goes to standard error when standard input is no terminal (a service manager keeps it
// apart from the console's lines on standard output), to the file `logfile` names, and,
// with `showevents 1` on a terminal, to the console's message area. A line for the
// console waits while the console is inside a text it writes in pieces. Standard error
// never holds the server up: lines its reader does not take are lost, and a `lost`
// line counts them once it takes lines again.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ports/event_log.h"
#include "ports/text_console.h"
#include "posix/unblocked_output.h"

namespace kelpvane {

class PosixEventLog : public EventLog {
 public:
  // `console` takes the reports of a log file that fails, and the events when shown;
  // `consoleIsTerminal` allows showing them. Standard error is written when standard
  // input is no terminal.
  PosixEventLog(TextConsole& console, bool consoleIsTerminal);
  // As above, with `errorFd` in place of standard error (-1: none), for tests.
  PosixEventLog(TextConsole& console, bool consoleIsTerminal, int errorFd);
  ~PosixEventLog() override;
  PosixEventLog(const PosixEventLog&) = delete;
  PosixEventLog& operator=(const PosixEventLog&) = delete;

  // Asked before a line goes to the console: false while a text is half written. Unset,
  // the console is taken to be at a line's start.
  void SetConsoleAtLineStart(std::function<bool()> atLineStart) {
    atLineStart_ = std::move(atLineStart);
  }
  // The console has reached the start of a line: the lines held for it go out.
  void WriteHeldLines();

  void Configure(std::string_view logfile, bool showOnConsole) override;
  bool Wanted() const override;
  void Record(std::string_view event) override;
  void Reopen() override;

 private:
  void OpenFile();
  void CloseFile();
  void WriteFile(const std::string& line);
  void WriteError(const std::string& stamp, const std::string& line);
  void ToConsole(std::string text);

  TextConsole& console_;
  bool consoleIsTerminal_;
  int errorFd_;
  std::unique_ptr<UnblockedOutput> errorOutput_;  // on errorFd_, when there is one
  std::function<bool()> atLineStart_;
  std::string path_;
  int fileFd_ = -1;
  bool showOnConsole_ = false;
  bool failureReported_ = false;  // until the file is opened or written again
  std::deque<std::string> held_;  // for the console, until it is at a line's start
};

// "2026-12-25T11:30:05+01:00": `seconds` since the epoch in the local time zone.
std::string LocalTimeStamp(long long seconds);

}  // namespace kelpvane
