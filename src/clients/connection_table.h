#pragma once
// The connection table: 30 client slots numbered 1..30, and the operations of the
// client subsystem (service pass, registration, disconnection). Connection number 0
// means "none" everywhere; numbers outside 1..30 never reach the table.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cloak_key.h"
#include "base/settings.h"

namespace kelpvane {

struct Server;

// linkState values.
inline constexpr int kLinkNeverPolled = 0;
inline constexpr int kLinkListening = 1;
inline constexpr int kLinkClosedByPeer = 2;
inline constexpr int kLinkReset = 3;
inline constexpr int kLinkConnected = 4;
inline constexpr int kLinkNoSocket = -1;

// regState values.
inline constexpr int kRegNew = 0;
inline constexpr int kRegAuthSent = 1;
inline constexpr int kRegRegistered = 2;

struct ClientRecord {
  int socketHandle = 0;  // 0 never held a socket, -1 a failed listener
  int linkState = kLinkNeverPolled;
  int linkClosed = 0;
  std::string recvBuffer;       // no LF, no two CRs in a row
  bool discardingLine = false;  // the line being received is over 510: its tail is dropped
  std::int64_t signOnTime = 0;
  int pongReceived = 0;
  std::int64_t nextPingAt = 0;
  std::int64_t pingSentAt = 0;
  int regState = kRegNew;
  std::string nick;
  std::string userName;
  std::string realName;
  std::string hostName;
  std::string userModes;
  std::string channelList;  // one char per channel number, in join order
  std::string peerAddress;
  std::array<std::string, kMaxChannels + 1> memberStatus;  // by channel number 1..30
  std::string awayMessage;
  int floodCount = 0;
  std::int64_t lastCommandAt = 0;
};

struct ConnectionTable {
  std::array<ClientRecord, kMaxConnections + 1> slots;  // slot 0 unused

  // Slot n (1..30); any other number gives the unused slot 0.
  ClientRecord& operator[](int n);
  const ClientRecord& operator[](int n) const;
};

// True for a connection number 1..30.
inline bool IsConnection(int n) {
  return n >= 1 && n <= kMaxConnections;
}

// Clears who the client was: registration, names, modes, channels, status, away text.
void ClearIdentity(ClientRecord& client);
// Clears the client part of slot n; handles, link state, buffer and times stay.
void ResetSlot(Server& server, int n);

// One service pass of connected slot n: receive, one line, keep-alive, registration.
void ServiceClient(Server& server, int n);
// The PING token of a time of day: up to seven significant digits, no trailing zeros,
// no point without a fraction ("45296.72").
std::string PingToken(double secondsSinceMidnight);

// --- registration (NICK, USER, the welcome) ---

// The kept nick characters, cut to NICKLEN; a single space for a reserved name.
std::string CleanNick(const ServerSettings& settings, std::string_view requested);
// Tells the client and its channel peers (once each) and sets the nick.
void SetNick(Server& server, int n, const std::string& newNick);
// Adds the letters `target` lacks and announces them; setter 0 is the server.
void AddUserModes(Server& server, int target, int setter, std::string_view letters);
// The cloaked form of `peerAddress`: two upper-case hex digits (80..FF) per character.
std::string MakeCloakedHost(const CloakKey& key, std::string_view peerAddress);
// The registration step of a service pass: AUTH notices, then the welcome.
void RegistrationStep(Server& server, int n);
void HandleNick(Server& server, int n);
void HandleUser(Server& server, int n);

// --- leaving ---

// The single way a client leaves: closing line while the link is up, socket closed,
// channel peers told once each, identity cleared. Safe to call twice.
void DisconnectClient(Server& server, int n, std::string reason);
// Removes connection n from channel c without telling anybody; an emptied channel goes.
void DropMembership(Server& server, int n, int c);
void HandleQuit(Server& server, int n);

}  // namespace kelpvane
