#pragma once
// Fakes of the console, clock, files, secrets, waiting, the event log and the service
// manager, for whole-server tests.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/clock.h"
#include "ports/event_log.h"
#include "ports/files.h"
#include "ports/secrets.h"
#include "ports/service_manager.h"
#include "ports/text_console.h"
#include "ports/waiter.h"

namespace kelpvane::testing {

class FakeConsole : public TextConsole {
 public:
  int rows = 0;
  std::string bar;  // the latest bar drawn
  int barDraws = 0;
  std::string prompt;  // the latest prompt line drawn
  int promptColumn = 0;
  std::vector<std::string> lines;                  // ended output lines, an ended prompt included
  std::string partial;                             // output written without ending the line yet
  std::deque<int> keys;                            // keys ReadKey hands out
  std::deque<std::optional<std::string>> answers;  // lines ReadLine hands out
  std::vector<std::string> readPrompts;

  // Queues every byte of `text` as a key.
  void Type(const std::string& text);
  // All output as one text, lines joined with "\n" (the unended part last).
  std::string Output() const;

  void SetUp(int screenRows) override { rows = screenRows; }
  void DrawBar(std::string_view text) override;
  void Write(std::string_view text) override { partial.append(text); }
  void WriteLine(std::string_view text) override;
  void DrawPrompt(std::string_view text, int cursorColumn) override;
  void EndPrompt() override;
  int ReadKey() override;
  std::optional<std::string> ReadLine(std::string_view promptText) override;
};

class FakeClock : public Clock {
 public:
  std::string date = "12-21-2026";
  double seconds = 57207.0;  // 15:53:27

  // Moves the time of day on; whole days are not rolled over. Local time is UTC: the
  // reading's milliseconds since 1970 agree with the date and the seconds.
  void Advance(double by) { seconds += by; }
  ClockReading Read() override;
};

class FakeFiles : public Files {
 public:
  std::map<std::string, std::string> contents;
  std::set<std::string> unreadable;  // paths that cannot be opened or created
  std::vector<std::string> created;
  std::set<std::string> ownerOnly;     // created readable by their owner alone
  std::set<std::string> openToOthers;  // readable by other users
  std::set<std::string> unwritable;    // paths that ReplaceFile cannot write
  std::vector<std::string> replaced;   // paths in the order ReplaceFile wrote them
  std::string workingDirectory = "/srv/kelpvane";

  bool ReadFile(const std::string& path, std::string& content) override;
  bool Exists(const std::string& path) override { return contents.count(path) != 0; }
  bool CreateIfMissing(const std::string& path, bool ownerOnly) override;
  bool ReplaceFile(const std::string& path, const std::string& content) override;
  bool ReadableByOthers(const std::string& path) override {
    return contents.count(path) != 0 && openToOthers.count(path) != 0;
  }
  std::string WorkingDirectory() override { return workingDirectory; }
};

class FakeSecrets : public Secrets {
 public:
  CloakKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  CloakKey RandomKey() override { return key; }
  std::vector<std::string> checked;  // the stored passwords each check was given
  // The check itself; plain equality when unset.
  std::function<bool(const std::string&, const std::string&)> check;
  bool CheckPassword(const std::string& typed, const std::string& stored) override {
    checked.push_back(stored);
    return check ? check(typed, stored) : typed == stored;
  }
};

class FakeWaiter : public Waiter {
 public:
  int waits = 0;
  int finishedPasses = 0;
  int heldWrites = 0;
  int lastMilliseconds = -1;
  void FinishPass() override { ++finishedPasses; }
  void WriteHeldOutput() override { ++heldWrites; }
  void WaitForActivity(int maxMilliseconds) override {
    ++waits;
    lastMilliseconds = maxMilliseconds;
  }
};

// Keeps every recorded event line, without a time stamp.
class FakeEventLog : public EventLog {
 public:
  std::vector<std::string> lines;
  bool wanted = true;  // false: as when no destination takes a line
  std::string logfile;
  bool showOnConsole = false;
  int configures = 0;
  int reopens = 0;

  // The lines recorded since the last call.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }

  void Configure(std::string_view file, bool show) override {
    logfile = std::string(file);
    showOnConsole = show;
    ++configures;
  }
  bool Wanted() const override { return wanted; }
  void Record(std::string_view event) override { lines.emplace_back(event); }
  void Reopen() override { ++reopens; }
};

// Keeps every message as the notification protocol would send it ("READY=1",
// "STATUS=...", "RELOADING=1", "STOPPING=1"), in order.
class FakeServiceManager : public ServiceManager {
 public:
  std::vector<std::string> told;
  void Ready() override { told.push_back("READY=1"); }
  void Status(std::string_view text) override { told.push_back("STATUS=" + std::string(text)); }
  void Reloading() override { told.push_back("RELOADING=1"); }
  void Stopping() override { told.push_back("STOPPING=1"); }
};

}  // namespace kelpvane::testing
