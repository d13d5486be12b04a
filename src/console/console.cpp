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

// The reload writes its own result line; before the start-up made it ready, nothing runs.
void Rehash(Server& server, std::string_view) {
  if (server.reload) server.reload();
}

// What show lists, under each word that asks for it, and its line in help (none for a
// second word of the same listing).
struct Listing {
  std::string_view word;
  void (*show)(Server& server);
  std::string_view summary;
};

constexpr Listing kListings[] = {
    {"status", ShowSlotList, "list the slots of the scanned range and their state"},
    {"status used", ShowUsedSlotList, "list only the slots with a client"},
    {"chan", ShowChannelList, "list the channels and their numbers of members"},
    {"channel", ShowChannelList, ""},
    {"channels", ShowChannelList, ""},
    {"bans", ShowBanList, "list the bans in force and the time they have left"},
};

// show with any argument it does not know does nothing.
void Show(Server& server, std::string_view argument) {
  for (const Listing& listing : kListings) {
    if (argument == listing.word) listing.show(server);
  }
}

void Help(Server& server, std::string_view);

// A command word, what it does with the rest of the line, and its line in help: the
// arguments it takes and what it does.
struct ConsoleCommand {
  std::string_view word;
  void (*run)(Server& server, std::string_view argument);
  std::string_view arguments;
  std::string_view summary;
};

constexpr ConsoleCommand kConsoleCommands[] = {
    {"quit", Quit, "", "shut the server down, asking for a farewell message"},
    {"show", Show, "", ""},  // a line for each listing
    {"kill", KillFromConsole, "N", "disconnect the client on slot N, asking for a reason"},
    {"ban", BanFromConsole, "MASK [MINUTES]", "ban an address or block, dropping its clients"},
    {"unban", UnbanFromConsole, "MASK", "lift the ban on exactly that address or block"},
    {"rehash", Rehash, "", "read the configuration files again and apply them"},
    {"help", Help, "", "list the console commands"},
};

// The column the summaries start in: past the longest command with its arguments.
constexpr std::size_t kHelpColumn = 23;

void WriteHelpLine(Server& server, std::string command, std::string_view summary) {
  command.insert(0, "  ");
  command.resize(std::max(command.size() + 1, kHelpColumn), ' ');
  server.console.WriteLine(command + std::string(summary));
}

// One line a command, from the table that runs them, so none can be left out; show has
// one for each of its listings.
void Help(Server& server, std::string_view) {
  server.console.WriteLine("Console commands:");
  for (const ConsoleCommand& command : kConsoleCommands) {
    if (command.run == Show) {
      for (const Listing& listing : kListings) {
        if (!listing.summary.empty()) {
          WriteHelpLine(server, "show " + std::string(listing.word), listing.summary);
        }
      }
      continue;
    }
    std::string usage(command.word);
    if (!command.arguments.empty()) usage += " " + std::string(command.arguments);
    WriteHelpLine(server, usage, command.summary);
  }
}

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
