#pragma once
// The shapes of outgoing lines: numeric error replies with their text table, a
// client's prefix, the prefix of the pseudo-user System, and sending to one client.

#include <string>
#include <string_view>

namespace kelpvane {

struct Server;

// The text of an error code with `param` in its place; ":Unknown error" for codes
// not in the table.
std::string ErrorText(int code, std::string_view param);
// ":" hostname, the code with its leading space, " ", the text, CR LF, to connection n.
void SendErrorReply(Server& server, int n, int code, std::string_view param);
// nick "!" userName "@" hostName, without a leading colon.
std::string UserPrefix(const Server& server, int n);
// ":System!Kelpvane@" and the hostname setting.
std::string SystemPrefix(const Server& server);
// ":" hostname " " code " " nick: the head of a numeric reply to connection n.
std::string NumericHead(const Server& server, std::string_view code, int n);
// Sends `line` (its own CR LF included) to connection n's socket.
void SendToClient(Server& server, int n, std::string_view line);

}  // namespace kelpvane
