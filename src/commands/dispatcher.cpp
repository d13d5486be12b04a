// The dispatcher: takes one line, applies the flood limit, and runs one handler or
// one of the three refusals (421, 451, 462) that only it sends.

#include "commands/dispatcher.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/text.h"
#include "channels/channel_commands.h"
#include "commands/commands.h"
#include "commands/disconnect.h"
#include "irc/dialect.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

using Handler = void (*)(Server&, int);

enum class Stage { kAny, kUnregistered, kRegistered };

struct Command {
  std::string_view word;
  Handler handler;  // nullptr: refused with 462
  Stage stage;
};

// Tested in this order; the first entry that fits the word and the stage wins.
constexpr Command kCommands[] = {
    {"NICK", HandleNick, Stage::kAny},
    {"QUIT", HandleQuit, Stage::kAny},
    {"PING", HandlePing, Stage::kAny},
    {"PONG", HandlePong, Stage::kAny},
    {"USER", HandleUser, Stage::kUnregistered},
    {"INFO", HandleInfo, Stage::kRegistered},
    {"VERSION", HandleVersion, Stage::kRegistered},
    {"WHO", HandleWho, Stage::kRegistered},
    {"ISON", HandleIson, Stage::kRegistered},
    {"INVITE", HandleInvite, Stage::kRegistered},
    {"AWAY", HandleAway, Stage::kRegistered},
    {"OPER", HandleOper, Stage::kRegistered},
    {"MOTD", HandleMotd, Stage::kRegistered},
    {"WHOIS", HandleWhois, Stage::kRegistered},
    {"USERHOST", HandleUserhost, Stage::kRegistered},
    {"LIST", HandleList, Stage::kRegistered},
    {"MODE", HandleMode, Stage::kRegistered},
    {"KILL", HandleKill, Stage::kRegistered},
    {"KICK", HandleKick, Stage::kRegistered},
    {"TOPIC", HandleTopic, Stage::kRegistered},
    {"NAMES", HandleNames, Stage::kRegistered},
    {"JOIN", HandleJoin, Stage::kRegistered},
    {"PART", HandlePart, Stage::kRegistered},
    {"PRIVMSG", HandleMessage, Stage::kRegistered},
    {"NOTICE", HandleMessage, Stage::kRegistered},
    {"USER", nullptr, Stage::kRegistered},  // a registered client may not re-register
};

// The commands only the standard dialect knows, looked up before kCommands; in the
// classic dialect these words stay unknown.
constexpr Command kStandardCommands[] = {
    {"PASS", HandlePass, Stage::kUnregistered},
    {"PASS", nullptr, Stage::kRegistered},  // the password counts only before the welcome
    {"LUSERS", HandleLusers, Stage::kRegistered},
    {"CAP", HandleCap, Stage::kAny},  // never 451: clients negotiate before they register
};

template <std::size_t N>
const Command* FindIn(const Command (&table)[N], std::string_view word, Stage stage) {
  for (const Command& command : table) {
    if (command.word == word && (command.stage == Stage::kAny || command.stage == stage)) {
      return &command;
    }
  }
  return nullptr;
}

const Command* FindCommand(const Server& server, std::string_view word, bool registered) {
  Stage stage = registered ? Stage::kRegistered : Stage::kUnregistered;
  if (Standard(server)) {
    if (const Command* command = FindIn(kStandardCommands, word, stage)) return command;
  }
  return FindIn(kCommands, word, stage);
}

// Takes the next complete line out of the buffer, counting it against the flood
// limit; false when there is none or the client was killed for flooding.
bool TakeLine(Server& server, int n, std::string& line) {
  ClientRecord& client = server.clients[n];
  std::size_t end = client.recvBuffer.find('\r');
  if (end == std::string::npos) {
    client.floodCount = 0;
    return false;
  }
  server.passWasBusy = true;
  if (++client.floodCount > server.settings.flood) {
    server.events.Log(
        "flood",
        {{"slot", std::to_string(n)}, {"nick", client.nick}, {"addr", client.peerAddress}});
    DisconnectClient(
        server, n,
        "User has been killed by the server for flooding. [" + server.settings.version + "]");
    return false;
  }
  line = client.recvBuffer.substr(0, std::min(end, kLineLimit));
  client.recvBuffer.erase(0, end + 1);
  return true;
}

// Cuts the line into commandWord and argumentText and clears params.
void SplitCommand(Server& server, const std::string& line) {
  std::size_t space = line.find(' ');
  server.commandWord = std::string(TrimSpaces(ToUpper(line.substr(0, space))));
  // Assigned in place, the text keeps its room from line to line.
  if (space == std::string::npos) {
    server.argumentText.clear();
  } else {
    server.argumentText.assign(line, space + 1);
  }
  for (std::string& param : server.params) param.clear();
}

void RunCommand(Server& server, int n) {
  bool registered = server.clients[n].regState == RegState::kRegistered;
  const Command* command = FindCommand(server, server.commandWord, registered);
  if (command == nullptr) {
    SendErrorReply(server, n, registered ? kErrUnknownCommand : kErrNotRegistered,
                   server.commandWord);
  } else if (command->handler == nullptr) {
    SendErrorReply(server, n, kErrAlreadyRegistered, "");
  } else {
    command->handler(server, n);
  }
}

// Kept out of line, so that a visit with no line pays for none of what a line needs.
[[gnu::noinline]] void DispatchWaitingLine(Server& server, int n) {
  std::string line;
  if (!TakeLine(server, n, line)) return;
  // The standard dialect ignores an empty line (or one of spaces) once it has been counted
  // against the flood limit; the classic one answers it as an unknown command.
  if (Standard(server) && TrimSpaces(line).empty()) return;
  SplitCommand(server, line);
  if (server.commandWord != "PING" && server.commandWord != "PONG") {
    server.clients[n].lastCommandAt = server.now;
  }
  RunCommand(server, n);
}

}  // namespace

void DispatchLine(Server& server, int n) {
  if (!IsConnection(server, n)) return;
  ClientRecord& client = server.clients[n];
  // Most visits find no complete line: the flood count starts again and nothing is made.
  if (client.recvBuffer.find('\r') == std::string::npos) {
    client.floodCount = 0;
    return;
  }
  DispatchWaitingLine(server, n);
}

}  // namespace kelpvane
