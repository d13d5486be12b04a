#pragma once
// The operations on the channel table: lookups, creation and removal, membership,
// sending to members, and the mode, status and ban tests that every command shares.

#include <string>
#include <string_view>

#include "base/settings.h"

namespace kelpvane {

struct Server;

// Channel number of `name` (ASCII case-insensitive), or 0; an empty name gives 0.
int FindChannel(const Server& server, std::string_view name);
// The first free slot set up for `name` with modes "n"; 0 when the table is full.
int CreateChannel(Server& server, const std::string& name);
// Frees a channel that has no member left; sends nothing. Nothing for c below 1.
void DestroyChannel(Server& server, int c);
// Removes connection n from channel c without telling anybody; an emptied channel goes.
void DropMembership(Server& server, int n, int c);
// Sends `line` to every member of c in joining order except `skip` (0 = nobody); members
// with server-time get it behind one time tag made for them all.
void SendToChannel(Server& server, int skip, int c, std::string_view line);
// Every other member of connection n's channels, once each, in the order of n's
// channel list and then of each member list; one char per connection number.
std::string ChannelPeers(const Server& server, int n);
// True when any of `letters` is among the channel's modes.
bool ChannelHasAnyMode(const Server& server, int c, std::string_view letters);
// True when any of `letters` is in connection n's status for channel c.
bool MemberHasAnyStatus(const Server& server, int n, int c, std::string_view letters);
// True when any of `letters` is among connection n's user modes.
bool UserHasAnyMode(const Server& server, int n, std::string_view letters);
// "~", "@", "+" for the member's highest status letter, or empty.
std::string StatusSymbol(const Server& server, int n, int c);
// The status symbols of `member` in c as connection `viewer` is shown them: every one,
// highest first, when the viewer has multi-prefix; else StatusSymbol's one.
std::string MemberPrefixes(const Server& server, int member, int c, int viewer);
// A member's NAMES entry for `viewer`: MemberPrefixes, then the nick, or with
// userhost-in-names nick!user@host.
std::string NamesEntry(const Server& server, int member, int c, int viewer);
// Tells connection n's channel peers that have away-notify of its away text as it now is
// (set, changed or cleared). Standard dialect only.
void NotifyAwayChange(Server& server, int n);
// Tells the members of c that have away-notify the away text of n, which has just
// joined; nothing when n is not away. Standard dialect only.
void NotifyAwayJoiner(Server& server, int n, int c);
void AddStatusLetter(Server& server, int n, int c, char letter);
void RemoveStatusLetter(Server& server, int n, int c, char letter);
// The kept channel characters with "#" in front when needed, cut to 50.
std::string CleanChannelName(const ServerSettings& settings, std::string_view name);
// True when the whole `text` matches `mask` ("*" is any run, every other character
// is itself). Both are compared as given; callers lower-case them.
bool WildcardMatch(std::string_view text, std::string_view mask);
// A ban mask made complete: "m" as "m!*@*", "m@h" as "*!m@h", "n!u" as "n!u@*".
std::string CompleteBanMask(std::string_view mask);
// True when connection n's prefix matches one of channel c's bans.
bool IsBanned(const Server& server, int n, int c);

}  // namespace kelpvane
