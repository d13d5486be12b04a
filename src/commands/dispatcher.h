#pragma once
// The command dispatcher, the splitting of a line's parameters, and the handlers of
// the commands that are not about channels.

#include <string>
#include <string_view>

namespace kelpvane {

struct Server;

// Takes at most one complete line out of connection n's recvBuffer, applies the
// flood limit and runs exactly one handler or one error reply for it.
void DispatchLine(Server& server, int n);

// Fills params 1..k (k <= count) with single-space-separated words of `text`,
// trimmed, and leaves the rest in `text`.
void SplitParams(Server& server, std::string& text, int count);
// `text` without its first ":" wherever it stands.
std::string StripColon(std::string_view text);
// The connection whose nick equals `name` (ASCII case-insensitive), or 0.
int FindNick(const Server& server, std::string_view name);

// --- server queries ---
void HandlePing(Server& server, int n);
void HandlePong(Server& server, int n);
void HandleVersion(Server& server, int n);
void HandleInfo(Server& server, int n);
void HandleMotd(Server& server, int n);
void HandleWho(Server& server, int n);
void HandleIson(Server& server, int n);
void HandleWhois(Server& server, int n);
void SendMotd(Server& server, int n);
void SendInfo(Server& server, int n);
void SendWhoisReply(Server& server, int asker, int target);

// --- AWAY, INVITE and OPER ---
void HandleAway(Server& server, int n);
void HandleInvite(Server& server, int n);
void HandleOper(Server& server, int n);

// --- USERHOST, LIST and KILL ---
void HandleUserhost(Server& server, int n);
void HandleList(Server& server, int n);
// The LIST reply: 321, one 322 for every channel whatever its modes, 323.
void SendChannelList(Server& server, int n);
void HandleKill(Server& server, int n);

// --- MODE head (the channel form lives with the channels) ---
void HandleMode(Server& server, int n);
void HandleUserMode(Server& server, int n, const std::string& target);

// --- PRIVMSG and NOTICE ---
void HandleMessage(Server& server, int n);
void SystemCommand(Server& server, int n, std::string_view text);

}  // namespace kelpvane
