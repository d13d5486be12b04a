/*
 * Lets a test set up and inspect the server's console, clock and files through plain fields. The
 * test fills queues, sets and maps, the server calls the port methods, and those methods read the
 * fields or record into them. Nothing touches a real terminal, clock or disk.
 */
#include "fakes/fake_platform.h"

#include <cmath>
#include <cstdio>

#include "net/address_time.h"

namespace kelpvane::testing {

void FakeConsole::Type(const std::string& text) {
  // Going through unsigned char keeps bytes above 127 positive as keys: 0xE9 is queued as 233.
  for (unsigned char c : text) keys.push_back(c);
}

std::string FakeConsole::Output() const {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out + partial;
}

void FakeConsole::DrawBar(std::string_view text) {
  bar = std::string(text);
  ++barDraws;
}

void FakeConsole::WriteLine(std::string_view text) {
  partial.append(text);
  lines.push_back(partial);
  partial.clear();
}

void FakeConsole::DrawPrompt(std::string_view text, int cursorColumn) {
  prompt = std::string(text);
  promptColumn = cursorColumn;
}

void FakeConsole::EndPrompt() {
  lines.push_back(prompt);
}

int FakeConsole::ReadKey() {
  if (keys.empty()) return kKeyNone;
  int key = keys.front();
  keys.pop_front();
  return key;
}

std::optional<std::string> FakeConsole::ReadLine(std::string_view promptText) {
  readPrompts.emplace_back(promptText);
  // An empty queue answers with an empty line; nullopt is returned only when a test queued it.
  if (answers.empty()) return std::string();
  std::optional<std::string> answer = answers.front();
  answers.pop_front();
  return answer;
}

ClockReading FakeClock::Read() {
  // The default 57207.0 gives 15:53:27. Hours wrap at 24 but the date does not: 90000 reads
  // 01:00:00 on the same date, while the milliseconds run on past midnight.
  long whole = static_cast<long>(std::floor(seconds));
  char text[16];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600 % 24, whole / 60 % 60,
                whole % 60);
  // The fake's local time is UTC.
  const std::int64_t midnight = MakeTimeStamp(date, 0.0, 0);
  return ClockReading{date, text, seconds, midnight * 1000 + std::llround(seconds * 1000.0)};
}

bool FakeFiles::ReadFile(const std::string& path, std::string& content) {
  auto it = contents.find(path);
  if (it == contents.end() || unreadable.count(path) != 0) return false;
  content = it->second;
  return true;
}

bool FakeFiles::CreateIfMissing(const std::string& path, bool ownerOnlyFile) {
  if (unreadable.count(path) != 0) return false;
  if (contents.count(path) == 0) {
    contents[path] = "";
    created.push_back(path);
    // Only a new file gets the mark; one that exists keeps its content and its marks.
    if (ownerOnlyFile) ownerOnly.insert(path);
  }
  return true;
}

bool FakeFiles::ReplaceFile(const std::string& path, const std::string& content) {
  if (unwritable.count(path) != 0) return false;
  contents[path] = content;
  ownerOnly.insert(path);
  openToOthers.erase(path);
  replaced.push_back(path);
  return true;
}

}  // namespace kelpvane::testing
