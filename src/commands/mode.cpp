// MODE: the common head, and the nick form (user modes i and x).

#include <string>

#include "base/ip_address.h"
#include "base/text.h"
#include "channels/channel_commands.h"
#include "channels/channels.h"
#include "clients/clients.h"
#include "clients/cloak.h"
#include "commands/commands.h"
#include "irc/capabilities.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// Sends `line` to the asker and, when the target is somebody else, to the target too.
void TellAskerAndTarget(Server& server, int asker, int target, const std::string& line) {
  CausedLine caused{line, {}};
  SendCaused(server, asker, caused);
  if (target != asker) SendCaused(server, target, caused);
}

void RemoveUserMode(Server& server, int asker, int target, char letter) {
  // A letter that is not set sends nothing.
  if (!RemoveLetter(server.clients[target].userModes, letter)) return;
  TellAskerAndTarget(server, asker, target,
                     ":" + UserPrefix(server, asker) + " MODE " + server.clients[target].nick +
                         " -" + letter + "\r\n");
}

// One letter of a user mode change; the sign was read once, at the start.
void ChangeUserMode(Server& server, int asker, int target, char sign, char letter) {
  if (letter != 'i' && letter != 'x') {
    SendErrorReply(server, asker, kErrUnknownMode, std::string(1, letter));
    return;
  }
  ClientRecord& client = server.clients[target];
  if (letter == 'x' && sign == '+')
    client.hostName = MakeCloakedHost(server.cloakKey, client.peerAddress);
  if (letter == 'x' && sign == '-') client.hostName = HostForm(client.peerAddress);
  if (sign == '+') {
    AddUserModes(server, target, asker, std::string(1, letter));
  } else if (sign == '-') {
    RemoveUserMode(server, asker, target, letter);
  }
}

void HandleUserMode(Server& server, int n, const std::string& target) {
  // Permission comes before the lookup: a stranger's unknown nick also gets 502.
  if (ToLower(target) != ToLower(server.clients[n].nick) && !UserHasAnyMode(server, n, "a")) {
    SendErrorReply(server, n, kErrUsersDontMatch, "");
    return;
  }
  int t = FindNick(server, target);
  if (t == 0) {
    SendErrorReply(server, n, kErrNoSuchNick, target);
    return;
  }
  const std::string modeText = server.argumentText;
  if (modeText.empty()) {
    // An administrator may read anybody's modes; the reply names the asker.
    SendToClient(server, n,
                 NumericHead(server, kRplUModeIs, n) + " +" + server.clients[t].userModes + "\r\n");
    return;
  }
  // Everything after the sign counts as letters, blanks and further words included.
  for (char letter : modeText.substr(1)) ChangeUserMode(server, n, t, modeText[0], letter);
}

}  // namespace

void HandleMode(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  const std::string target = server.params[1];
  if (target.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, server.commandWord);
    return;
  }
  if (target[0] == '#') {
    HandleChannelMode(server, n, target);
  } else {
    HandleUserMode(server, n, target);
  }
}

}  // namespace kelpvane
