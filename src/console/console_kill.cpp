// The console's kill: a connection chosen by its number, ended with a reason that the
// administrator types while the server stands still.

#include <optional>
#include <string>

#include "base/number.h"
#include "base/text.h"
#include "commands/disconnect.h"
#include "console/console_commands.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

void KillFromConsole(Server& server, std::string_view argument) {
  // The number at the start of the argument, rounded; no number counts as 0.
  const double number = ReadNumber(argument);
  if (number < 1 || number > server.settings.maxConnections) {
    server.console.WriteLine("You did not supply a valid connection number to kill.");
    return;
  }
  const int n = static_cast<int>(number);
  if (!IsConnection(server, n) || server.clients[n].linkState != LinkState::kConnected) {
    server.console.WriteLine("There is no active client on connection" + NumberText(n) + ".");
    return;
  }
  std::optional<std::string> reason = server.console.ReadLine("Enter kill reason: ");
  // Time went by while the server stood still, and a kill frees a slot: the next pass
  // runs at once rather than after a wait.
  server.passWasBusy = true;
  // A shutdown signal during the read: the kill is called off, the shutdown follows.
  if (!reason) return;
  if (reason->empty()) *reason = "No reason specified.";
  server.events.Log("kill",
                    {{"by", "console"}, {"nick", server.clients[n].nick}, {"reason", *reason}});
  DisconnectClient(server, n, "Local kill from the admin console - " + *reason);
}

}  // namespace kelpvane
