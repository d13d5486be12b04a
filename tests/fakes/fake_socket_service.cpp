/*
 * Plays both ends of a socket service in memory: tests act as the peers, and the server works
 * through handles. Peers are numbered from 1 by their place in peers_, handles index handles_
 * directly, and each side stores the other's number, with 0 for none. Connect queues a peer until
 * Poll on a listening handle accepts it, and that same handle then becomes the connection. Bytes
 * move through the peer's inbound and received strings. Queued failure codes are used up one per
 * call, by whichever handle calls next.
 */
#include "fakes/fake_socket_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelpvane::testing {

namespace {
std::string Call(std::string_view name, int handle) {
  return std::string(name) + " " + std::to_string(handle);
}
}  // namespace

bool FakeSocketService::NewsByDefault() {
  // Read once: the mode is the whole run's, not something a test may flip halfway.
  static const bool news = [] {
    const char* value = std::getenv("KELPVANE_FAKE_NEWS");
    // Only the exact value "1" turns news on; unset or anything else means off.
    return value != nullptr && std::string_view(value) == "1";
  }();
  return news;
}

int FakeSocketService::Connect(const IpAddress& address) {
  Peer peer;
  peer.address = address;
  peers_.push_back(peer);
  // Taken after the push, so the first peer is 1 and 0 stays free to mean no peer.
  int id = static_cast<int>(peers_.size());
  waiting_.push_back(id);
  return id;
}

int FakeSocketService::ConnectTls(const IpAddress& address) {
  int id = Connect(address);
  peers_.back().tls = true;
  return id;
}

void FakeSocketService::Feed(int peer, std::string_view bytes) {
  peers_.at(peer - 1).inbound.append(bytes);
}

void FakeSocketService::PeerClose(int peer) {
  peers_.at(peer - 1).closed = true;
}

// Poll holds this end back until a Receive has returned zero bytes, whereas after a plain
// PeerClose it reports the end once the input is empty.
void FakeSocketService::PeerCloseSeenByReceive(int peer) {
  PeerClose(peer);
  peers_.at(peer - 1).endNeedsReceive = true;
}

void FakeSocketService::PeerReset(int peer) {
  Peer& p = peers_.at(peer - 1);
  p.reset = true;
  p.inbound.clear();
  // A peer not yet accepted has no handle to mark; Poll finds its reset flag when it accepts it.
  if (p.handle != 0) handles_[p.handle].state = HandleState::kReset;
}

const std::string& FakeSocketService::Received(int peer) const {
  return peers_.at(peer - 1).received;
}

std::string FakeSocketService::TakeReceived(int peer) {
  Peer& p = peers_.at(peer - 1);
  // Only the offset moves, so Received still returns everything. With "abcde" received and 3
  // taken, this returns "de".
  std::string fresh = p.received.substr(p.taken);
  p.taken = p.received.size();
  return fresh;
}

int FakeSocketService::HandleOf(int peer) const {
  return peers_.at(peer - 1).handle;
}

bool FakeSocketService::ClosedByServer(int peer) const {
  return peers_.at(peer - 1).closedByServer;
}

bool FakeSocketService::EndedByReset(int peer) const {
  return peers_.at(peer - 1).reset;
}

void FakeSocketService::PeerStopsReading(int peer, bool stopped) {
  Peer& p = peers_.at(peer - 1);
  p.notReading = stopped;
  if (!stopped) p.unread = 0;
}

void FakeSocketService::HideAddress(int peer, int receives) {
  peers_.at(peer - 1).hiddenReceives = receives;
}

HandleState FakeSocketService::StateOf(int handle) const {
  if (handle < 1 || handle > HandleCount()) return HandleState::kFree;
  return handles_[handle].state;
}

int FakeSocketService::LiveHandles() const {
  // Element 0 is skipped because handle numbers start at 1.
  return static_cast<int>(std::count_if(handles_.begin() + 1, handles_.end(), [](const Handle& h) {
    return h.state != HandleState::kFree;
  }));
}

std::vector<std::string> FakeSocketService::CallsMatching(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    // A plain text prefix: "send 1" also matches "send 12 40", while "send 1 " with the space
    // matches handle 1 alone.
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
  }
  return out;
}

bool FakeSocketService::Live(int handle) const {
  return handle >= 1 && handle <= HandleCount() && handles_[handle].state != HandleState::kFree;
}

FakeSocketService::Peer* FakeSocketService::PeerOf(int handle) {
  if (!Live(handle) || handles_[handle].peer == 0) return nullptr;
  return &peers_[handles_[handle].peer - 1];
}

void FakeSocketService::Free(int handle) {
  // The peer is found through the handle's record, so it must be updated before that record is
  // overwritten. The peer itself stays in peers_, and its received bytes can still be read after
  // the close.
  if (Peer* peer = PeerOf(handle)) {
    peer->closedByServer = true;
    peer->handle = 0;
  }
  handles_[handle] = Handle{};
}

ServiceAnswer FakeSocketService::ReleaseHandle(int handle) {
  // Recorded before the check, so calls on dead handles show in the log too.
  if (recordCalls) calls.push_back(Call("release", handle));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  Free(handle);
  return {true, 0};
}

ServiceAnswer FakeSocketService::ReleaseAll() {
  if (recordCalls) calls.push_back("release-all");
  // Peers still waiting to be accepted are not touched and stay queued.
  for (int h = 1; h <= HandleCount(); ++h) {
    if (Live(h)) Free(h);
  }
  return {true, 0};
}

ServiceAnswer FakeSocketService::Close(int handle) {
  if (recordCalls) calls.push_back(Call("close", handle));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  Free(handle);
  return {true, 0};
}

ServiceAnswer FakeSocketService::EndUse(int handle) {
  if (recordCalls) calls.push_back(Call("end-use", handle));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  // A queued failure leaves the handle live and its peer attached, so the handle is freed only by
  // a later call.
  if (!endUseFailures.empty()) {
    int code = endUseFailures.front();
    endUseFailures.pop_front();
    return {false, code};
  }
  Free(handle);
  return {true, 0};
}

ServiceAnswer FakeSocketService::Send(int handle, std::string_view bytes) {
  if (recordCalls) calls.push_back(Call("send", handle) + " " + std::to_string(bytes.size()));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  HandleState state = handles_[handle].state;
  // A connection whose peer has closed still takes bytes; a reset one is refused here.
  if (state != HandleState::kConnected && state != HandleState::kClosedByPeer)
    return {false, kCodeWrongState};
  // Comes before the append, so a failed send delivers nothing to the peer.
  if (!sendFailures.empty()) {
    int code = sendFailures.front();
    sendFailures.pop_front();
    return {false, code};
  }
  Peer* p = PeerOf(handle);
  p->received.append(bytes);
  if (p->notReading) p->unread += bytes.size();
  // Exactly kOutputBound unread bytes still pass; one more resets the connection. The bytes that
  // crossed the bound are already in received, though the caller is told the send failed.
  if (p->unread > kOutputBound) {
    // As the POSIX service: the connection is reset and its unread input discarded.
    p->reset = true;
    p->inbound.clear();
    handles_[handle].state = HandleState::kReset;
    return {false, kCodeReset};
  }
  return {true, static_cast<int>(bytes.size())};
}

ServiceAnswer FakeSocketService::Receive(int handle, char* buffer, int size, IpAddress& peer) {
  if (recordCalls) calls.push_back(Call("receive", handle));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  HandleState state = handles_[handle].state;
  if (state != HandleState::kConnected && state != HandleState::kClosedByPeer)
    return {false, kCodeWrongState};
  Peer* p = PeerOf(handle);
  // Counts down even when a queued failure follows. With 2 set, two receives give an empty address
  // and the third gives the real one.
  if (p->hiddenReceives > 0) {
    --p->hiddenReceives;
    peer = IpAddress{};
  } else {
    peer = p->address;
  }
  if (!receiveFailures.empty()) {
    int code = receiveFailures.front();
    receiveFailures.pop_front();
    return {false, code};
  }
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), p->inbound.size());
  std::memcpy(buffer, p->inbound.data(), count);
  p->inbound.erase(0, count);
  // Zero bytes is a success whether the peer is idle or closed; the end itself is told by Poll,
  // which may be waiting for this flag.
  if (count == 0 && p->closed) p->endReceived = true;
  return {true, static_cast<int>(count)};
}

ServiceAnswer FakeSocketService::Poll(int handle, AddressRecord& record) {
  if (recordCalls) calls.push_back(Call("poll", handle));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  Handle& h = handles_[handle];
  switch (h.state) {
    case HandleState::kListening:
      // An idle listener returns here without using up a queued poll failure.
      if (waiting_.empty()) return {false, kCodeListeningNoPeer};
      h.peer = waiting_.front();
      waiting_.pop_front();
      peers_[h.peer - 1].handle = handle;
      h.state = HandleState::kConnected;
      // As the real service: the accept tells the address and the port it came in on.
      record.address = peers_[h.peer - 1].address;
      record.localPort = peers_[h.peer - 1].tls ? static_cast<std::uint16_t>(tlsPort) : h.port;
      // The new connection is checked in the same call, so a peer that closed or reset while
      // waiting is accepted and reported as ended at once, with the record already filled in.
      [[fallthrough]];
    case HandleState::kConnected:
    case HandleState::kClosedByPeer: {
      Peer& p = peers_[h.peer - 1];
      if (p.reset) {
        h.state = HandleState::kReset;
        return {false, kCodeReset};
      }
      // Unread input hides the end: after Feed and then PeerClose, Poll keeps succeeding until
      // Receive has drained the bytes.
      if (p.closed && p.inbound.empty() && (!p.endNeedsReceive || p.endReceived)) {
        h.state = HandleState::kClosedByPeer;
        return {false, kCodeClosedByPeer};
      }
      // Checked last, so a connection that is reset or has ended reports that and leaves the
      // queued code for a later poll.
      if (!pollFailures.empty()) {
        int code = pollFailures.front();
        pollFailures.pop_front();
        return {false, code};
      }
      return {true, 0};
    }
    case HandleState::kReset:
      return {false, kCodeReset};
    case HandleState::kCreated:
      return {false, kCodeWrongState};
    case HandleState::kFree:
      break;
  }
  return {false, kCodeNotLiveSocket};
}

ServiceAnswer FakeSocketService::Flush(int handle) {
  if (recordCalls) calls.push_back(Call("flush", handle));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  // Send hands bytes to the peer at once, so there is nothing held to push out.
  return {true, 0};
}

ServiceAnswer FakeSocketService::SetOption(int handle, int option, int value) {
  if (recordCalls)
    calls.push_back(Call("option", handle) + " " + std::to_string(option) + " " +
                    std::to_string(value));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  return {true, 0};
}

ServiceAnswer FakeSocketService::Create() {
  if (recordCalls) calls.push_back("create");
  // The lowest free handle wins, so a number just released can come back for a different
  // connection.
  for (int h = 1; h <= HandleCount(); ++h) {
    if (handles_[h].state == HandleState::kFree) {
      handles_[h].state = HandleState::kCreated;
      return {true, h};
    }
  }
  return {false, kCodeNoHandleFree};
}

ServiceAnswer FakeSocketService::Listen(int handle, const AddressRecord& record) {
  if (recordCalls) calls.push_back(Call("listen", handle) + " " + std::to_string(record.localPort));
  if (!Live(handle)) return {false, kCodeNotLiveSocket};
  // On failure the handle stays live in its present state, and the caller still has to release it.
  if (failListen || handles_[handle].state != HandleState::kCreated)
    return {false, kCodeWrongState};
  handles_[handle].state = HandleState::kListening;
  handles_[handle].port = record.localPort;
  return {true, handle};
}

bool FakeSocketService::TakeNews(std::vector<int>& handles) {
  // A waiting peer or a queued failure belongs to no particular handle, so no list could name
  // where it will show. False then leaves the caller's list untouched.
  if (!reportNews || !waiting_.empty() || !sendFailures.empty() || !endUseFailures.empty() ||
      !pollFailures.empty() || !receiveFailures.empty()) {
    return false;
  }
  for (int h = 1; h <= HandleCount(); ++h) {
    const Handle& handle = handles_[h];
    // A handle released behind the server's back is news to the slot that held it.
    if (handle.state == HandleState::kClosedByPeer || handle.state == HandleState::kReset ||
        handle.state == HandleState::kFree) {
      handles.push_back(h);
    } else if (handle.state == HandleState::kConnected && handle.peer != 0) {
      const Peer& p = peers_[handle.peer - 1];
      // A closed peer counts even while Poll still holds its end back, since a Receive is needed
      // to bring it out. Idle connections, listeners and handles merely created are left out.
      if (!p.inbound.empty() || p.closed || p.reset || p.hiddenReceives > 0) handles.push_back(h);
    }
  }
  return true;
}

}  // namespace kelpvane::testing
