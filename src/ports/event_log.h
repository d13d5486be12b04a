#pragma once
// The event log: one line per thing an administrator wants to find afterwards (a
// connect, a registration, a quit, a refusal, an OPER, a kill, a ban, the start and
// the stop). The server hands over the line without its time stamp; where it goes
// (standard error, a file, the console) is the platform's affair.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/event_text.h"

namespace kelpvane {

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Takes the settings' destinations: the file `logfile` names (empty: none) and whether
  // the console's message area shows events. Called once the settings are read.
  virtual void Configure(std::string_view logfile, bool showOnConsole) = 0;
  // False when no destination would take a line, so nothing needs formatting.
  virtual bool Wanted() const = 0;
  // Writes `event` (EventText's shape) with its time stamp to every destination.
  virtual void Record(std::string_view event) = 0;
  // Closes the log file and opens it again under its name (after it was rotated).
  virtual void Reopen() = 0;

  // Formats and records an event when anybody takes it.
  void Log(std::string_view word, std::initializer_list<EventField> fields) {
    if (Wanted()) Record(EventText(word, fields));
  }
};

}  // namespace kelpvane
