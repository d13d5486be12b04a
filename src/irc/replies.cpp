// The numeric error texts, kept together as data, the text of a code, and the prefixes of
// outgoing lines.

#include "irc/replies.h"

#include <array>
#include <initializer_list>
#include <span>
#include <string>

#include "irc/dialect.h"
#include "irc/line_room.h"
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

constexpr std::array<ErrorTextEntry, 22> kErrorTexts{{
    {kErrNoSuchNick, true, " :No such nick/channel"},
    {kErrNoSuchServer, true, " :No such server"},
    {kErrNoSuchChannel, true, " :No such channel"},
    {kErrCannotSendToChan, true,
     " :Cannot send to channel (no voice, no joined +n channel, or you are +b in channel)"},
    {kErrTooManyChannels, true,
     " :You have joined too many channels, or the server's channel global limit has been met"},
    {kErrNoRecipient, false, ":No recipient given (%)"},
    {kErrNoTextToSend, false, ":No text to send"},
    {kErrUnknownCommand, true, " :Unknown command (%)"},
    {kErrNoNicknameGiven, false, ":No nickname given"},
    {kErrNickCollision, true, " :Nickname is already in use"},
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

// Where the standard dialect's texts differ (RFC 2812's parameters, the customary
// wording, the codes only it sends); every other code reads as in the table above. The
// recipient goes before each of them (SendErrorReply).
constexpr std::array<ErrorTextEntry, 8> kStandardErrorTexts{{
    {kErrCannotSendToChan, true, " :Cannot send to channel"},
    {kErrTooManyChannels, true, " :You have joined too many channels"},
    {kErrNoOrigin, false, ":No origin specified"},
    {kErrInvalidCapCmd, true, " :Invalid CAP command"},
    {kErrUnknownCommand, true, " :Unknown command"},
    {kErrErroneusNickname, true, " :Erroneous nickname"},
    {kErrNickNameInUse, true, " :Nickname is already in use"},
    {kErrChannelIsFull, true, " :Cannot join channel (+l)"},
}};

constexpr const char* kUnknownError = ":Unknown error";

// The longest line the standard dialect sends, its CR LF included.
constexpr std::size_t kStandardLineBound = 512;

// A numeric code as lines carry it: three digits, zero-padded ("001"), for 0 to 999.
std::string CodeText(int code) {
  return {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
          static_cast<char>('0' + code % 10)};
}

// The text of `code` in the first of `tables` that has it.
std::string TextFromTables(std::initializer_list<std::span<const ErrorTextEntry>> tables, int code,
                           std::string_view param) {
  for (std::span<const ErrorTextEntry> table : tables) {
    for (const ErrorTextEntry& entry : table) {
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
  }
  return kUnknownError;
}

// The bytes of a line's tag section ("@" to the space after it), which the bound does
// not count; 0 for a line without one.
std::size_t TagLength(std::string_view line) {
  if (line.empty() || line[0] != '@') return 0;
  std::size_t space = line.find(' ');
  return space == std::string_view::npos ? 0 : space + 1;
}

// Where a line (tags aside) of more than kStandardLineBound bytes is cut: its first 510
// bytes, less the bytes of a character that would be split there.
std::size_t BoundedLength(std::string_view line) {
  std::size_t tags = TagLength(line);
  return tags + CutToRoom(line.substr(tags), kStandardLineBound - 2).size();
}

bool IsOverlong(std::string_view line) {
  return line.size() > kStandardLineBound && line.size() - TagLength(line) > kStandardLineBound;
}

// True when some line of `text` (each ended by LF) would pass kStandardLineBound.
bool HasOverlongLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (IsOverlong(text.substr(start, end - start))) return true;
    start = end;
  }
  return false;
}

// `text` with every overlong line cut to its bound and ended by CR LF again.
std::string BoundLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, end - start);
    if (IsOverlong(line)) {
      out.append(line.substr(0, BoundedLength(line))).append("\r\n");
    } else {
      out.append(line);
    }
    start = end;
  }
  return out;
}

}  // namespace

std::string ErrorText(int code, std::string_view param) {
  return TextFromTables({kErrorTexts}, code, param);
}

std::string StandardErrorText(int code, std::string_view param) {
  return TextFromTables({kStandardErrorTexts, kErrorTexts}, code, param);
}

std::string_view Recipient(const Server& server, int n) {
  const std::string& nick = server.clients[n].nick;
  return nick.empty() ? std::string_view("*") : std::string_view(nick);
}

void SendErrorReply(Server& server, int n, int code, std::string_view param) {
  if (!IsConnection(server, n)) return;
  if (Standard(server)) {
    SendToClient(server, n,
                 ":" + server.settings.hostname + " " + CodeText(code) + " " +
                     std::string(Recipient(server, n)) + " " + StandardErrorText(code, param) +
                     "\r\n");
    return;
  }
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
  if (!IsConnection(server, n)) return;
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
  std::string nick = IsConnection(server, n) ? server.clients[n].nick : std::string();
  if (nick.empty() && Standard(server)) nick = "*";
  return ":" + server.settings.hostname + " " + CodeText(code) + " " + nick;
}

void SendToClient(Server& server, int n, std::string_view line) {
  // Every line goes through here, so the standard dialect's bound is kept in one place.
  if (Standard(server) && line.size() > kStandardLineBound && HasOverlongLine(line)) {
    SendLine(server, server.clients[n].socketHandle, BoundLines(line));
    return;
  }
  SendLine(server, server.clients[n].socketHandle, line);
}

std::string BoundedLines(std::string_view text) {
  return HasOverlongLine(text) ? BoundLines(text) : std::string(text);
}

}  // namespace kelpvane
