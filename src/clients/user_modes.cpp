// Adding user modes, which every source of modes (registration, OPER, MODE) shares.

#include <string>
#include <string_view>

#include "clients/clients.h"
#include "irc/dialect.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {

void AddUserModes(Server& server, int target, int setter, std::string_view letters) {
  if (!IsConnection(server, target)) return;
  ClientRecord& client = server.clients[target];
  std::string added;
  for (char letter : letters) {
    if (client.userModes.find(letter) == std::string::npos) added.push_back(letter);
  }
  if (added.empty()) return;
  client.userModes += added;
  // The standard dialect names a setting user by its whole prefix, as every other line a
  // user causes does.
  std::string source = server.settings.hostname;
  if (IsConnection(server, setter)) {
    source = Standard(server) ? UserPrefix(server, setter) : server.clients[setter].nick;
  }
  const std::string line = ":" + source + " MODE " + client.nick + " :+" + added + "\r\n";
  if (IsConnection(server, setter)) SendToClient(server, setter, line);
  if (setter != target) SendToClient(server, target, line);
}

}  // namespace kelpvane
