#pragma once
// The shapes of outgoing lines: numeric error replies with their text table, a
// client's prefix, the prefix of the pseudo-user System, and sending to one client.

#include <string>
#include <string_view>

namespace kelpvane {

struct Server;

// The numeric error replies, by their names in the IRC protocol.
inline constexpr int kErrNoSuchNick = 401;
inline constexpr int kErrNoSuchServer = 402;
inline constexpr int kErrNoSuchChannel = 403;
inline constexpr int kErrCannotSendToChan = 404;
inline constexpr int kErrTooManyChannels = 405;
inline constexpr int kErrNoRecipient = 411;
inline constexpr int kErrNoTextToSend = 412;
inline constexpr int kErrUnknownCommand = 421;
inline constexpr int kErrNoNicknameGiven = 431;
inline constexpr int kErrNickNameInUse = 436;
inline constexpr int kErrUserNotInChannel = 441;
inline constexpr int kErrNotOnChannel = 442;
inline constexpr int kErrUserOnChannel = 443;
inline constexpr int kErrNotRegistered = 451;
inline constexpr int kErrNeedMoreParams = 461;
inline constexpr int kErrAlreadyRegistered = 462;
inline constexpr int kErrPasswdMismatch = 464;
inline constexpr int kErrUnknownMode = 472;
inline constexpr int kErrBannedFromChan = 474;
inline constexpr int kErrNoPrivileges = 481;
inline constexpr int kErrChanOpPrivsNeeded = 482;
inline constexpr int kErrUsersDontMatch = 502;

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
std::string NumericHead(const Server& server, std::string_view code, int n);
// Sends `line` (its own CR LF included) to connection n's socket.
void SendToClient(Server& server, int n, std::string_view line);

}  // namespace kelpvane
