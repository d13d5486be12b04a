#pragma once
// The console's commands that do more than set a flag: the two listings and the kill
// dialogue. Each writes its own lines; the caller adds the empty line after it.

#include <string_view>

namespace kelpvane {

struct Server;

// show status: every slot of the scanned range with the state of its link.
void ShowSlotList(Server& server);
// show chan: every channel with its number of members, on one line.
void ShowChannelList(Server& server);
// kill: disconnects the connection the argument names, after asking for a reason.
void KillFromConsole(Server& server, std::string_view argument);

}  // namespace kelpvane
