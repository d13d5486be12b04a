#pragma once
// The handlers of the commands that are not about channels, and the replies that
// more than one command sends.

namespace kelpvane {

struct Server;

// --- NICK and USER (registration.cpp), QUIT (disconnect.cpp) ---
void HandleNick(Server& server, int n);
void HandleUser(Server& server, int n);
void HandleQuit(Server& server, int n);
// PASS (password.cpp), standard dialect only, before the welcome.
void HandlePass(Server& server, int n);
// False when a server password is set and client n's PASS did not match it: 464 and the
// closing line have been sent. Registration ends there.
bool PasswordAccepted(Server& server, int n);

// --- CAP, the capability negotiation of the standard dialect (cap.cpp) ---
void HandleCap(Server& server, int n);

// --- server queries ---
void HandlePing(Server& server, int n);
void HandlePong(Server& server, int n);
void HandleVersion(Server& server, int n);
void HandleInfo(Server& server, int n);
void HandleMotd(Server& server, int n);
void HandleLusers(Server& server, int n);  // standard_welcome.cpp
void HandleWho(Server& server, int n);
void HandleIson(Server& server, int n);
void HandleWhois(Server& server, int n);
void SendMotd(Server& server, int n);

// --- AWAY, INVITE and OPER ---
void HandleAway(Server& server, int n);
void HandleInvite(Server& server, int n);
void HandleOper(Server& server, int n);

// --- USERHOST, LIST and KILL ---
void HandleUserhost(Server& server, int n);
void HandleList(Server& server, int n);
void HandleKill(Server& server, int n);

// --- MODE head (the channel form lives with the channels) ---
void HandleMode(Server& server, int n);

// --- PRIVMSG and NOTICE ---
void HandleMessage(Server& server, int n);

}  // namespace kelpvane
