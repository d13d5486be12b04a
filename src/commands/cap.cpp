// CAP, the capability negotiation of the standard dialect (the classic one has no such
// command). LS or REQ before registration hold it until END; after registration every
// subcommand is answered and nothing is held.

#include <string>
#include <string_view>

#include "base/text.h"
#include "commands/commands.h"
#include "irc/capabilities.h"
#include "irc/params.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {
namespace {

// The lowest CAP LS version that implies cap-notify.
constexpr int kCapVersion302 = 302;

// ":server CAP <recipient> <subcommand> :<list>" with its line end.
void SendCapLine(Server& server, int n, std::string_view subcommand, std::string_view list) {
  SendToClient(server, n,
               ":" + server.settings.hostname + " CAP " + std::string(Recipient(server, n)) + " " +
                   std::string(subcommand) + " :" + std::string(list) + "\r\n");
}

// A negotiation begun before the welcome holds it until CAP END.
void HoldRegistration(Server& server, int n) {
  ClientRecord& client = server.clients[n];
  if (client.regState != RegState::kRegistered) client.capNegotiating = true;
}

// True for a version word of digits worth kCapVersion302 or more.
bool Implies302(std::string_view version) {
  if (version.empty()) return false;
  int value = 0;
  for (char digit : version) {
    if (digit < '0' || digit > '9') return false;
    if (value < kCapVersion302) value = value * 10 + (digit - '0');
  }
  return value >= kCapVersion302;
}

void CapLs(Server& server, int n, std::string_view version) {
  HoldRegistration(server, n);
  // The highest version ever sent counts; a later plain LS does not lower it.
  if (Implies302(version)) server.clients[n].capVersion302 = true;
  // No capability here has a value and the list fits one line, so both versions read
  // the same reply.
  SendCapLine(server, n, "LS", CapabilityNames(OfferedCapabilities()));
}

// The whole list is granted or nothing is: one name the server does not offer refuses
// it all. Names count from left to right; "-name" turns one off.
void CapReq(Server& server, int n, std::string words) {
  HoldRegistration(server, n);
  ClientRecord& client = server.clients[n];
  CapSet on = 0;
  CapSet off = 0;
  bool granted = true;
  std::string asked;
  while (!words.empty()) {
    std::string word = TakeWord(words);
    if (word.empty()) continue;
    const bool remove = word[0] == '-';
    CapSet bit = CapabilityBit(std::string_view(word).substr(remove ? 1 : 0));
    // A client of version 302 has cap-notify for good.
    if (bit == 0 || (remove && bit == kCapCapNotify && client.capVersion302)) granted = false;
    if (remove) {
      off |= bit;
      on &= static_cast<CapSet>(~bit);
    } else {
      on |= bit;
      off &= static_cast<CapSet>(~bit);
    }
    if (!asked.empty()) asked.push_back(' ');
    asked += word;
  }
  if (!granted || asked.empty()) {
    SendCapLine(server, n, "NAK", asked);
    return;
  }
  // The acknowledgement goes out before the change, so it never carries a new tag.
  SendCapLine(server, n, "ACK", asked);
  client.caps = static_cast<CapSet>((client.caps & ~off) | on);
}

}  // namespace

void HandleCap(Server& server, int n) {
  SplitParams(server, server.argumentText, 1);
  const std::string subcommand = server.params[1];
  const std::string upper = ToUpper(subcommand);
  if (subcommand.empty()) {
    SendErrorReply(server, n, kErrNeedMoreParams, "CAP");
  } else if (upper == "LS") {
    SplitParams(server, server.argumentText, 1);
    CapLs(server, n, server.params[1]);
  } else if (upper == "LIST") {
    SendCapLine(server, n, "LIST", CapabilityNames(server.clients[n].caps));
  } else if (upper == "REQ") {
    CapReq(server, n, StripColon(server.argumentText));
  } else if (upper == "END") {
    // After the welcome there is nothing to end: ignored without a word.
    if (server.clients[n].regState != RegState::kRegistered) {
      server.clients[n].capNegotiating = false;
    }
  } else {
    SendErrorReply(server, n, kErrInvalidCapCmd, subcommand);
  }
}

}  // namespace kelpvane
