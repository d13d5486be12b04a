// PASS: the standard dialect's server password. The check is the OPER check (a crypt(3)
// hash or a plain text) and is spaced and refused for a waiting address as OPER's is
// (oper_throttle.h), so guesses cannot stall the loop. The text is never kept or logged.

#include <string>
#include <string_view>

#include "commands/commands.h"
#include "commands/disconnect.h"
#include "commands/oper_throttle.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {

void HandlePass(Server& server, int n) {
  std::string_view text = server.argumentText;
  // The password is the first parameter, a trailing one whole.
  text = !text.empty() && text[0] == ':' ? text.substr(1) : text.substr(0, text.find(' '));
  if (text.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "PASS");
    return;
  }
  const std::string& stored = server.settings.password;
  ClientRecord& client = server.clients[n];
  if (stored.empty()) return;  // no password asked for: PASS changes nothing
  // During the wait even the right password fails: a guess sent too soon learns nothing.
  if (OperAddressWaits(server, n)) {
    client.passwordMatched = false;
    return;
  }
  client.passwordMatched = server.secrets.CheckPassword(std::string(text), stored);
  NoteOperCheck(server, n, client.passwordMatched);
}

bool PasswordAccepted(Server& server, int n) {
  if (server.settings.password.empty() || server.clients[n].passwordMatched) return true;
  server.events.Log("pass-failed",
                    {{"slot", std::to_string(n)}, {"addr", server.clients[n].peerAddress}});
  SendErrorReply(server, n, kErrPasswdMismatch, "");
  DisconnectClient(server, n, "Password incorrect");
  return false;
}

}  // namespace kelpvane
