#pragma once
// The shapes of outgoing lines: numeric replies and the error text table, a
// client's prefix, the prefix of the pseudo-user System, and sending to one client.

#include <string>
#include <string_view>

#include "irc/numerics.h"

namespace kelpvane {

struct Server;

// The byte that switches bold text on and off in IRC clients.
inline constexpr char kBold = '\x02';

// The text of an error code with `param` in its place; ":Unknown error" for codes
// not in the table.
std::string ErrorText(int code, std::string_view param);
// ":" hostname, the code with its leading space, " ", the text, CR LF, to connection n.
void SendErrorReply(Server& server, int n, int code, std::string_view param);
// nick "!" userName "@" hostName, without a leading colon.
std::string UserPrefix(const Server& server, int n);
// The same, appended to `out`.
void AppendUserPrefix(std::string& out, const Server& server, int n);
// ":System!Kelpvane@" and the hostname setting.
std::string SystemPrefix(const Server& server);
// A NOTICE from System to `target` (a nick or a channel name) carrying `text`, CR LF
// included.
std::string SystemNotice(const Server& server, std::string_view target, std::string_view text);
// Sends connection n a NOTICE from System addressed to its own nick.
void SendSystemNotice(Server& server, int n, std::string_view text);
// ":" hostname " " code " " nick: the head of a numeric reply to connection n.
std::string NumericHead(const Server& server, int code, int n);
// Sends `line` (its own CR LF included) to connection n's socket.
void SendToClient(Server& server, int n, std::string_view line);

}  // namespace kelpvane
