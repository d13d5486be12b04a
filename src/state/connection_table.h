#pragma once
// The connection table: client slots numbered 1..count (maxclients, 30 when absent), as
// records, sized at start-up. Connection number 0 means "none" everywhere; a number
// outside the table reaches only the unused slot 0. The operations on the slots live in
// clients/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "state/capabilities.h"
#include "state/link_state.h"
#include "state/status_letters.h"

namespace kelpvane {

// The longest line a command sees, CR LF aside; the rest of a longer line is dropped.
inline constexpr std::size_t kLineLimit = 510;

// How far a slot's registration has come.
enum class RegState {
  kNew,         // accepted; the AUTH notices are not out yet
  kAuthSent,    // the AUTH notices are out; waiting for NICK and USER
  kRegistered,  // welcomed
};

struct ClientRecord {
  int socketHandle = 0;                           // 0 never held a socket, -1 a failed listener
  LinkState linkState = LinkState::kNeverPolled;  // the last answer of PollLinkState
  bool linkClosed = false;                        // keeps DisconnectClient from acting twice
  std::string recvBuffer;                         // no LF, no two CRs in a row
  bool discardingLine = false;  // the line being received is over kLineLimit: its tail is dropped
  std::int64_t signOnTime = 0;
  bool pongReceived = false;  // no PING outstanding
  std::int64_t nextPingAt = 0;
  std::int64_t pingSentAt = 0;
  RegState regState = RegState::kNew;
  std::string nick;
  std::string userName;
  std::string realName;
  std::string hostName;
  std::string userModes;
  std::string channelList;  // one char per channel number, in join order
  std::string peerAddress;
  // By channel number 1..the channel table's count; sized with the tables.
  std::vector<StatusLetters> memberStatus = std::vector<StatusLetters>(kDefaultChannels + 1);
  std::string awayMessage;
  int floodCount = 0;
  std::int64_t lastCommandAt = 0;
  // Still registering past the first seconds: counted against maxunregperaddress.
  bool countedUnregistered = false;
  // Over a per-address limit at its first look (as a newcomer, or when it would start to
  // count as lingering): looked at once more at its next pass, when the links whose end
  // that pass read are gone.
  bool limitLookDeferred = false;
  // Its connect is in the event log and its quit is not yet: the one call of
  // DisconnectClient that ends it records the quit.
  bool connectRecorded = false;
  // The standard dialect's capability negotiation is open (CAP LS or REQ without END
  // yet): registration waits for it to end.
  bool capNegotiating = false;
  CapSet caps = 0;             // the capabilities CAP REQ turned on
  bool capVersion302 = false;  // it sent CAP LS 302 (or higher): cap-notify is implied
  // The standard dialect's server password: the last PASS before the welcome matched it.
  bool passwordMatched = false;
};

struct ConnectionTable {
  // Slot 0 unused; kDefaultConnections slots until SizeTables sizes the table.
  std::vector<ClientRecord> slots = std::vector<ClientRecord>(kDefaultConnections + 1);

  // The number of slots, 1..kSlotCeiling.
  int Count() const { return static_cast<int>(slots.size()) - 1; }
  // Slot n (1..Count()); any other number gives the unused slot 0.
  ClientRecord& operator[](int n);
  const ClientRecord& operator[](int n) const;
};

// A number outside the table reaches the unused slot 0 rather than memory beyond it;
// every operation checks its numbers before it gets here. Inline: every pass asks for
// every slot many times.
inline ClientRecord& ConnectionTable::operator[](int n) {
  const bool inside = n >= 1 && static_cast<std::size_t>(n) < slots.size();
  return slots[inside ? static_cast<std::size_t>(n) : 0];
}

inline const ClientRecord& ConnectionTable::operator[](int n) const {
  const bool inside = n >= 1 && static_cast<std::size_t>(n) < slots.size();
  return slots[inside ? static_cast<std::size_t>(n) : 0];
}

}  // namespace kelpvane
