// The admin console: key editing at the prompt and the commands carried out on Enter.

#include "console/console.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "base/text.h"
#include "console/console_commands.h"
#include "ports/text_console.h"
#include "state/server.h"

namespace kelpvane {

namespace {

// One short of the row, so it never scrolls.
constexpr std::size_t kPromptWidth = kScreenColumns - 1;

void Quit(Server& server, std::string_view) {
  server.quitRequested = true;
}

// What show lists, under each word that asks for it.
struct Listing {
  std::string_view word;
  void (*show)(Server& server);
};

constexpr Listing kListings[] = {
    {"status", ShowSlotList},      {"chan", ShowChannelList}, {"channel", ShowChannelList},
    {"channels", ShowChannelList}, {"bans", ShowBanList},
};

// show with any argument it does not know does nothing.
void Show(Server& server, std::string_view argument) {
  for (const Listing& listing : kListings) {
    if (argument == listing.word) listing.show(server);
  }
}

// A command word and what it does with the rest of the line.
struct ConsoleCommand {
  std::string_view word;
  void (*run)(Server& server, std::string_view argument);
};

constexpr ConsoleCommand kConsoleCommands[] = {
    {"quit", Quit},
    {"show", Show},
    {"kill", KillFromConsole},
    {"ban", BanFromConsole},
    {"unban", UnbanFromConsole},
};

void CarryOutCommand(Server& server, std::string_view word, std::string_view argument) {
  for (const ConsoleCommand& command : kConsoleCommands) {
    if (word == command.word) {
      command.run(server, argument);
      return;
    }
  }
  server.console.WriteLine("Unrecognized command.");
}

// Enter: the line stays on the screen and its command runs below it.
void CarryOutLine(Server& server) {
  DrawPromptLine(server);
  server.console.EndPrompt();
  std::string_view line = server.consoleLine;
  std::size_t blank = line.find(' ');
  std::string_view word = line.substr(0, blank);
  std::string_view argument = blank == std::string_view::npos ? "" : line.substr(blank + 1);
  CarryOutCommand(server, ToLower(TrimSpaces(word)), ToLower(TrimSpaces(argument)));
  server.consoleLine.clear();
  server.console.WriteLine("");
}

void HandleKey(Server& server, int key) {
  std::string& line = server.consoleLine;
  switch (key) {
    case kKeyTab:
    case kKeyLineFeed:
      break;
    case kKeyBackspace:
      if (!line.empty()) line.pop_back();
      break;
    case kKeyEscape:
      line.clear();
      break;
    case kKeyEnter:
      CarryOutLine(server);
      break;
    default:
      if (key >= 0 && key <= 255 && line.size() < kConsoleLineLimit) {
        line.push_back(static_cast<char>(key));
      }
      break;
  }
}

}  // namespace

void PollConsole(Server& server) {
  // Once quit is asked for, what follows it is the shutdown's to read: the farewell.
  while (!server.quitRequested) {
    int key = server.console.ReadKey();
    if (key == kKeyNone) break;
    HandleKey(server, key);
  }
  DrawPromptLine(server);
}

void DrawPromptLine(Server& server) {
  // Drawn twice a pass: made on the stack, not on the heap.
  std::array<char, kPromptWidth> text;
  text.fill(' ');
  text[0] = '>';
  std::string_view line = server.consoleLine;
  line = line.substr(0, kPromptWidth - 1);
  std::copy(line.begin(), line.end(), text.begin() + 1);
  server.console.DrawPrompt(std::string_view(text.data(), text.size()),
                            static_cast<int>(server.consoleLine.size()) + 2);
}

}  // namespace kelpvane
