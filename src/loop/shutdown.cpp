// Shutdown: the farewell notice to every connected client, then every socket handle
// given back and the closing texts.

#include <optional>
#include <string>

#include "base/lists.h"
#include "base/text.h"
#include "irc/replies.h"
#include "loop/main_loop.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

namespace {

constexpr char kDefaultFarewell[] =
    "Administrator manually shut down this server, you are being disconnected.";

// The administrator's farewell; a signal, or no answer, gives the default one.
std::string AskFarewell(Server& server) {
  TextConsole& console = server.console;
  std::string message = kDefaultFarewell;
  if (!server.quitBySignal) {
    console.WriteLine(
        "Please enter a message below explaining why the server is shutting down, or");
    console.WriteLine("leave it blank for the default shutdown message.");
    std::optional<std::string> typed = console.ReadLine(">");
    if (typed && !typed->empty()) message = *typed;
  }
  console.WriteLine("");
  return message;
}

// The notice to the client's nick and once more for each of its channels, to it alone.
void SendFarewell(Server& server, int n, const std::string& message) {
  const ClientRecord& client = server.clients[n];
  SendToClient(server, n, SystemNotice(server, client.nick, message));
  for (char entry : client.channelList) {
    int c = EntryNumber(entry);
    if (!IsChannel(server, c)) continue;
    SendToClient(server, n, SystemNotice(server, server.channels[c].name, message));
  }
  FlushSocket(server, client.socketHandle);
}

// Returns the farewell the clients were sent.
std::string TellConnectedClients(Server& server) {
  std::string message = AskFarewell(server);
  server.console.Write("Please wait, sending server shutdown message to" +
                       NumberText(server.onlineCount) + " connected users... ");
  for (int n = 1; n <= SlotCount(server); ++n) {
    if (server.clients[n].linkState == LinkState::kConnected) SendFarewell(server, n, message);
  }
  server.console.WriteLine("done!");
  return message;
}

// Every connection the log saw arrive leaves in it too, with the farewell as its reason.
void LogLeavingClients(Server& server, const std::string& farewell) {
  for (int n = 1; n <= SlotCount(server); ++n) {
    ClientRecord& client = server.clients[n];
    if (!client.connectRecorded) continue;
    client.connectRecorded = false;
    server.events.Log("quit",
                      {{"slot", std::to_string(n)}, {"nick", client.nick}, {"reason", farewell}});
  }
}

}  // namespace

void ShutDown(Server& server) {
  // Before the farewell question, which may wait for the administrator.
  server.serviceManager.Stopping();
  const std::string farewell =
      server.onlineCount > 0 ? TellConnectedClients(server) : std::string(kDefaultFarewell);
  TextConsole& console = server.console;
  console.Write("Releasing all socket handles... ");
  ReleaseAllSockets(server);
  console.WriteLine("done!");
  console.WriteLine("");
  console.WriteLine("Thank you for using " + server.settings.version + ".");
  console.WriteLine("You are now back in the mundane world of DOS.");
  LogLeavingClients(server, farewell);
  server.events.Log("stop", {});
}

}  // namespace kelpvane
