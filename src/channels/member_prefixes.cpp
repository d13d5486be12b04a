// How a member appears in NAMES (and in WHO's flags) to one viewer: the viewer's
// capabilities choose between the highest status symbol and all of them, and between
// the nick and the nick with its user and host.

#include <string>

#include "channels/channels.h"
#include "irc/capabilities.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {

std::string MemberPrefixes(const Server& server, int member, int c, int viewer) {
  if (!IsConnection(server, viewer) || !HasCap(server, viewer, kCapMultiPrefix)) {
    return StatusSymbol(server, member, c);
  }
  // Highest first, in the order PREFIX lists them.
  std::string symbols;
  if (MemberHasAnyStatus(server, member, c, "q")) symbols.push_back('~');
  if (MemberHasAnyStatus(server, member, c, "o")) symbols.push_back('@');
  if (MemberHasAnyStatus(server, member, c, "v")) symbols.push_back('+');
  return symbols;
}

std::string NamesEntry(const Server& server, int member, int c, int viewer) {
  std::string entry = MemberPrefixes(server, member, c, viewer);
  if (IsConnection(server, viewer) && HasCap(server, viewer, kCapUserhostInNames)) {
    AppendUserPrefix(entry, server, member);
  } else {
    entry += server.clients[member].nick;
  }
  return entry;
}

}  // namespace kelpvane
