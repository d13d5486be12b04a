#pragma once
// The console's commands that do more than set a flag: the listings, the kill dialogue
// and the address bans. Each writes its own lines; the caller adds the empty line after
// it. The arguments come trimmed and in lower case.

#include <string_view>

namespace kelpvane {

struct Server;

// show status: every slot of the scanned range with the state of its link.
void ShowSlotList(Server& server);
// show status used: only the slots with a client (online or being closed), and their count.
void ShowUsedSlotList(Server& server);
// show chan: every channel with its number of members, on one line.
void ShowChannelList(Server& server);
// kill: disconnects the connection the argument names, after asking for a reason.
void KillFromConsole(Server& server, std::string_view argument);
// ban MASK [minutes]: bans an address or block, for the minutes or until unbanned,
// disconnects its clients that are not exempt and writes conf/bans.txt.
void BanFromConsole(Server& server, std::string_view argument);
// unban MASK: lifts the ban on exactly that block and writes conf/bans.txt.
void UnbanFromConsole(Server& server, std::string_view argument);
// show bans: every ban in force, in the order they were made, with the time it has left.
void ShowBanList(Server& server);

}  // namespace kelpvane
