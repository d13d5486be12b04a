// The numeric error texts, kept together as data, the text of a code, and the prefixes of
// outgoing lines.

#include "irc/replies.h"

#include <array>
#include <string>

#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// One error text. It may begin with the parameter, and names it (again) where "%"
// stands; a text that does neither ignores the parameter.
struct ErrorTextEntry {
  int code;
  bool startsWithParam;
  const char* text;
};

constexpr std::array<ErrorTextEntry, 23> kErrorTexts{{
    {kErrNoSuchNick, true, " :No such nick/channel"},
    {kErrNoSuchServer, true, " :No such server"},
    {kErrNoSuchChannel, true, " :No such channel"},
    {kErrCannotSendToChan, true,
     " :Cannot send to channel (no voice, no joined +n channel, or you are +b in channel)"},
    {kErrTooManyChannels, true,
     " :You have joined too many channels, or the server's channel global limit has been met"},
    {kErrInvalidCapCmd, true, " :Invalid CAP command"},
    {kErrNoRecipient, false, ":No recipient given (%)"},
    {kErrNoTextToSend, false, ":No text to send"},
    {kErrUnknownCommand, true, " :Unknown command (%)"},
    {kErrNoNicknameGiven, false, ":No nickname given"},
    {kErrNickNameInUse, true, " :Nickname is already in use"},
    {kErrUserNotInChannel, true, " :They aren't on that channel"},
    {kErrNotOnChannel, true, " :You're not on that channel"},
    {kErrUserOnChannel, true, " :is already on channel"},
    {kErrNotRegistered, false, ":You have not registered"},
    {kErrNeedMoreParams, true, " :Not enough parameters"},
    {kErrAlreadyRegistered, false, ":You may not reregister"},
    {kErrPasswdMismatch, false, ":Password incorrect"},
    {kErrUnknownMode, true, " :is unknown mode char to me"},
    {kErrBannedFromChan, true, " :Cannot join channel (+b)"},
    {kErrNoPrivileges, false, ":Permission Denied- You're not an IRC operator"},
    {kErrChanOpPrivsNeeded, true, " :You're not channel operator"},
    {kErrUsersDontMatch, false, ":Can't change mode for other users"},
}};

constexpr const char* kUnknownError = ":Unknown error";

// A numeric code as lines carry it: three digits, zero-padded ("001"), for 0 to 999.
std::string CodeText(int code) {
  return {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
          static_cast<char>('0' + code % 10)};
}

}  // namespace

std::string ErrorText(int code, std::string_view param) {
  for (const ErrorTextEntry& entry : kErrorTexts) {
    if (entry.code != code) continue;
    std::string text = entry.startsWithParam ? std::string(param) : std::string();
    for (const char* p = entry.text; *p != '\0'; ++p) {
      if (*p == '%') {
        text.append(param);
      } else {
        text.push_back(*p);
      }
    }
    return text;
  }
  return kUnknownError;
}

void SendErrorReply(Server& server, int n, int code, std::string_view param) {
  if (!IsConnection(n)) return;
  SendToClient(server, n,
               ":" + server.settings.hostname + " " + CodeText(code) + " " +
                   ErrorText(code, param) + "\r\n");
}

std::string UserPrefix(const Server& server, int n) {
  std::string prefix;
  AppendUserPrefix(prefix, server, n);
  return prefix;
}

void AppendUserPrefix(std::string& out, const Server& server, int n) {
  if (!IsConnection(n)) return;
  const ClientRecord& client = server.clients[n];
  out.reserve(out.size() + client.nick.size() + client.userName.size() + client.hostName.size() +
              2);
  out.append(client.nick).append(1, '!').append(client.userName).append(1, '@');
  out.append(client.hostName);
}

std::string SystemPrefix(const Server& server) {
  return ":System!Kelpvane@" + server.settings.hostname;
}

std::string SystemNotice(const Server& server, std::string_view target, std::string_view text) {
  return SystemPrefix(server) + " NOTICE " + std::string(target) + " :" + std::string(text) +
         "\r\n";
}

void SendSystemNotice(Server& server, int n, std::string_view text) {
  SendToClient(server, n, SystemNotice(server, server.clients[n].nick, text));
}

std::string NumericHead(const Server& server, int code, int n) {
  std::string nick = IsConnection(n) ? server.clients[n].nick : std::string();
  return ":" + server.settings.hostname + " " + CodeText(code) + " " + nick;
}

void SendToClient(Server& server, int n, std::string_view line) {
  SendLine(server, server.clients[n].socketHandle, line);
}

}  // namespace kelpvane
