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
// The standard dialect's text of an error code with `param` in its place, without the
// recipient; ":Unknown error" for codes not in its table.
std::string StandardErrorText(int code, std::string_view param);
// Who a numeric to connection n is for: its nick, or "*" while it has none.
std::string_view Recipient(const Server& server, int n);
// ":" hostname, the code with its leading space, " ", the text, CR LF, to connection n;
// in the standard dialect the recipient comes before the text.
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
// ":" hostname " " code " " nick: the head of a numeric reply to connection n (in the
// standard dialect "*" stands for a nick not yet chosen).
std::string NumericHead(const Server& server, int code, int n);
// Sends `line` (its own CR LF included; it may hold several lines) to connection n's
// socket. In the standard dialect a line of more than 512 bytes with its CR LF (a
// leading tag section not counted) is cut to fit, at a character boundary.
void SendToClient(Server& server, int n, std::string_view line);
// `text` (lines each ended by CR LF) with every line cut as SendToClient cuts it in the
// standard dialect.
std::string BoundedLines(std::string_view text);

}  // namespace kelpvane
