// The admin console of the running server in plain mode: commands come as lines on
// standard input, and their listings and the kill reach the real slots and channels.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"

namespace kelpvane::e2e {
namespace {

using Lines = std::vector<std::string>;

// Types `command` and returns what it printed: the lines after its echo up to the empty
// line that ends every command. Nothing when that end does not come within the bound.
std::optional<Lines> RunCommand(ServerProcess& server, const std::string& command,
                                const std::string& followingInput = "") {
  const std::size_t before = server.OutputLines().size();
  if (!server.Type(command + "\n" + followingInput)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kReplyBound;
  while (std::chrono::steady_clock::now() < deadline) {
    Lines lines = server.OutputLines();
    for (std::size_t echo = before; echo < lines.size(); ++echo) {
      if (lines[echo] != ">" + command) continue;
      for (std::size_t end = echo + 1; end < lines.size(); ++end) {
        if (lines[end].empty()) return Lines(lines.begin() + echo + 1, lines.begin() + end);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// How often `text` occurs in `output`.
std::size_t Occurrences(const std::string& output, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = output.find(text); at != std::string::npos;
       at = output.find(text, at + text.size()))
    ++count;
  return count;
}

// Waits until `text` occurs `count` times in the output, ended line or not.
bool WaitForOutput(ServerProcess& server, const std::string& text, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Occurrences(server.Output(), text) >= count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The slot number of `nick` in a show status listing, or 0.
int SlotOfNick(const Lines& listing, const std::string& nick) {
  const std::regex online(R"( *(\d+): Online \()" + nick + R"(!\S+@\S+ - True IP: 127\.0\.0\.1\))");
  for (const std::string& line : listing) {
    std::smatch match;
    if (std::regex_match(line, match, online)) return std::stoi(match[1]);
  }
  return 0;
}

// The reason in the closing line a killed client receives.
std::string ClosingLineReason(const std::string& line) {
  const std::regex closing(R"(ERROR :Closing Link: \[[0-9A-F]*\] \((.*)\))");
  std::smatch match;
  return std::regex_match(line, match, closing) ? std::string(match[1]) : "(not a closing line)";
}

TEST(PlainConsole, ListsTheRealSlotsAndChannelsAndKillsAConnection) {
  ServerProcess server;
  ASSERT_TRUE(server.StartAndWaitReady());
  Client alice(server.port());
  Client bob(server.port());
  Client carol(server.port());
  ASSERT_TRUE(Register(alice, "alice"));
  ASSERT_TRUE(Register(bob, "bob"));
  ASSERT_TRUE(Register(carol, "carol"));
  alice.Send("JOIN #room\r\n");
  bob.Send("JOIN #room\r\n");
  carol.Send("JOIN #room\r\nJOIN #side\r\n");
  ASSERT_TRUE(carol.WaitForLine(Contains(" 366 carol #side ")));
  alice.ReadLinesUntilQuiet(200ms);
  bob.ReadLinesUntilQuiet(200ms);

  std::optional<Lines> status = RunCommand(server, "show status");
  ASSERT_TRUE(status) << server.Output();
  ASSERT_FALSE(status->empty());
  const std::regex heading(R"(Monitoring connections 1 through (\d+) of 30 max:)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(status->front(), match, heading)) << status->front();
  const int scanLimit = std::stoi(match[1]);
  EXPECT_GE(scanLimit, 4);
  ASSERT_EQ(status->size(), static_cast<std::size_t>(scanLimit) + 1) << server.Output();
  const int a = SlotOfNick(*status, "alice");
  const int b = SlotOfNick(*status, "bob");
  const int c = SlotOfNick(*status, "carol");
  EXPECT_TRUE(a != 0 && b != 0 && c != 0 && a != b && b != c && a != c) << server.Output();
  int waiting = 0;
  for (int n = 1; n <= scanLimit; ++n) {
    const std::string& line = (*status)[static_cast<std::size_t>(n)];
    const std::string number = (n < 10 ? "  " : " ") + std::to_string(n) + ": ";
    EXPECT_EQ(line.compare(0, number.size(), number), 0) << line;
    if (line == number + "Waiting for connection...") ++waiting;
  }
  EXPECT_GE(waiting, 1) << "a listening slot is shown";

  for (const char* command : {"show chan", "show channels"}) {
    EXPECT_EQ(RunCommand(server, command), (Lines{"Full channel list: #room (3), #side (1)"}));
  }

  // The reason is read as a line of its own, and the server waits for it: once the
  // command's echo shows, the console is reading the reason and serves nobody, so a PING
  // from carol stays unanswered, and the only line she gets is the closing one, which
  // names the reason typed afterwards (a kill made before it could not).
  const std::string kill = "kill " + std::to_string(c);
  ASSERT_TRUE(carol.Send("PING :ready\r\n"));  // its PONG comes after her JOIN replies
  ASSERT_TRUE(carol.WaitForLine(Contains(" PONG irc.e2e.test :ready")));
  const std::size_t carolBefore = carol.Transcript().size();
  const std::size_t echoesBefore = Occurrences(server.Output(), ">" + kill);
  ASSERT_TRUE(server.Type(kill + "\n"));
  ASSERT_TRUE(WaitForOutput(server, ">" + kill, echoesBefore + 1)) << server.Output();
  ASSERT_TRUE(carol.Send("PING :waiting\r\n"));
  ASSERT_TRUE(server.Type("flooding the room\n"));
  const std::string reason = "Local kill from the admin console - flooding the room";
  std::optional<std::string> closing = carol.WaitForLine(Contains("ERROR :Closing Link"));
  ASSERT_TRUE(closing) << carol.Transcript();
  EXPECT_EQ(ClosingLineReason(*closing), reason);
  EXPECT_EQ(carol.Transcript().substr(carolBefore), *closing + "\r\n")
      << "carol heard something while the console waited for the reason";
  EXPECT_TRUE(carol.WaitForEnd());
  for (Client* peer : {&alice, &bob}) {
    std::optional<std::string> quit = peer->WaitForLine(Contains(" QUIT "));
    ASSERT_TRUE(quit) << peer->Transcript();
    EXPECT_EQ(quit->substr(0, 13), ":carol!carol@");
    EXPECT_EQ(quit->substr(quit->find(" QUIT ")), " QUIT :" + reason);
  }
  EXPECT_TRUE(server.WaitForOutputLine(
      [&](std::string_view line) { return line == "Enter kill reason: flooding the room"; }));

  EXPECT_EQ(RunCommand(server, "show chan"), (Lines{"Full channel list: #room (2)"}));
  std::optional<Lines> after = RunCommand(server, "show status");
  ASSERT_TRUE(after);
  EXPECT_EQ(SlotOfNick(*after, "carol"), 0) << server.Output();
  EXPECT_NE(SlotOfNick(*after, "alice"), 0) << server.Output();
  EXPECT_EQ(RunCommand(server, kill),
            (Lines{"There is no active client on connection " + std::to_string(c) + "."}))
      << server.Output();
  EXPECT_EQ(RunCommand(server, "kill 31"),
            (Lines{"You did not supply a valid connection number to kill."}));
  EXPECT_TRUE(alice.StillOpen());
  EXPECT_TRUE(bob.StillOpen());
}

}  // namespace
}  // namespace kelpvane::e2e
