// Clearing a slot: what a client leaves behind goes before the next one comes.

#include <string>

#include "clients/clients.h"
#include "state/server.h"

namespace kelpvane {

void ClearIdentity(ClientRecord& client) {
  client.regState = RegState::kNew;
  client.countedUnregistered = false;
  client.limitLookDeferred = false;
  client.capNegotiating = false;
  client.caps = 0;
  client.capVersion302 = false;
  client.passwordMatched = false;
  // FindNick goes by this field, so clearing it frees the name for others.
  client.nick.clear();
  client.userName.clear();
  client.realName.clear();
  client.hostName.clear();
  client.userModes.clear();
  for (StatusLetters& status : client.memberStatus) status.clear();
  client.awayMessage.clear();
  client.channelList.clear();
}

void ClearReceiveState(ClientRecord& client) {
  client.recvBuffer.clear();
  client.discardingLine = false;
}

// Unread input is left alone here; ClearReceiveState drops that separately.
void ResetSlot(Server& server, int n) {
  if (!IsConnection(server, n)) return;
  ClientRecord& client = server.clients[n];
  ClearIdentity(client);
  client.linkClosed = false;
  // ReceiveInto asks for an address only while this is empty, so a leftover one would pass to the
  // slot's next client.
  client.peerAddress.clear();
}

}  // namespace kelpvane
