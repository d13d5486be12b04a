// OPER: the mode letters of an entry of conf/opers.ini, read anew for every attempt
// so that a changed file counts at once. No password or hash leaves this function.
// An address that just failed is refused without a check (oper_throttle.h).

#include <string>

#include "base/conf_files.h"
#include "base/text.h"
#include "clients/clients.h"
#include "commands/commands.h"
#include "commands/oper_file.h"
#include "commands/oper_throttle.h"
#include "irc/dialect.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// The letters of the first entry that the name and the password both match; false
// when none does. The password is checked only for an entry whose name matched, so a
// slow hash costs nothing for the others.
bool FindOperEntry(Server& server, const std::string& text, const std::string& name,
                   const std::string& password, std::string& modes) {
  const std::string wanted = ToLower(name);
  for (const OperEntry& entry : ReadOperEntries(text)) {
    if (ToLower(entry.name) == wanted && server.secrets.CheckPassword(password, entry.password)) {
      modes = entry.modes;
      return true;
    }
  }
  return false;
}

// The name tried and the address; never the password. A guess refused unchecked during
// the wait counts too: to a ban filter it is one more guess.
void RecordOperFailure(Server& server, int n) {
  server.events.Log("oper-failed", {{"slot", std::to_string(n)},
                                    {"name", server.params[1]},
                                    {"addr", server.clients[n].peerAddress}});
}

}  // namespace

void HandleOper(Server& server, int n) {
  SplitParams(server, server.argumentText, 2);
  if (server.params[2].empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, server.commandWord);
    return;
  }
  // During the wait even the right password gets 464: a guess sent too soon learns nothing.
  if (OperAddressWaits(server, n)) {
    RecordOperFailure(server, n);
    SendErrorReply(server, n, kErrPasswdMismatch, "");
    return;
  }
  std::string text;
  // A missing file is created for the owner alone: it is meant to hold passwords.
  if (!server.files.CreateIfMissing(kOpersPath, true) || !server.files.ReadFile(kOpersPath, text)) {
    SendSystemNotice(server, n, "Sorry, there was an error accessing the CONF\\OPERS.INI file!");
    text.clear();
  }
  std::string modes;
  bool matched = FindOperEntry(server, text, server.params[1], server.params[2], modes);
  NoteOperCheck(server, n, matched);
  if (!matched) {
    RecordOperFailure(server, n);
    SendErrorReply(server, n, kErrPasswdMismatch, "");
    return;
  }
  // The standard dialect confirms with the numeric that clients and bots wait for, before
  // the MODE line that the new modes draw.
  if (Standard(server)) {
    SendToClient(server, n,
                 NumericHead(server, kRplYoureOper, n) + " :You are now an IRC operator\r\n");
  }
  AddUserModes(server, n, 0, modes);
  server.events.Log("oper", {{"slot", std::to_string(n)},
                             {"nick", server.clients[n].nick},
                             {"name", server.params[1]},
                             {"addr", server.clients[n].peerAddress},
                             {"modes", modes}});
  if (Standard(server)) return;
  SendSystemNotice(server, n, "You are now an e-god. Play nicely with the other children.");
}

}  // namespace kelpvane
