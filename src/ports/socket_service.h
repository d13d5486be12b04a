#pragma once
// The socket service: numbered TCP handles, one operation per request. Every request
// answers success with a value, or failure with a code; handles are 1..50 (1..the
// pool's size, which start-up sets as maxclients + 20) and 0 is never live.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ip_address.h"

namespace kelpvane {

// Handed to the service with every listen and poll of a handle.
struct AddressRecord {
  IpAddress address;  // IPv4 or IPv6; all zero: any (a listen) or unknown (a poll)
  std::uint16_t remotePort = 0;
  std::uint16_t localPort = 0;
  std::uint8_t kind = 4;
};

// What a handle is at a moment; every service answers a request by it.
enum class HandleState {
  kFree,          // not handed out: any request on it fails with kCodeNotLiveSocket
  kCreated,       // handed out by Create; it may be made to listen
  kListening,     // waits for a peer: the poll that finds one connects the handle to it
  kConnected,     // a peer's connection: sends, receives and polls succeed
  kClosedByPeer,  // the peer closed and all it sent is received; sends still succeed
  kReset,         // the connection broke, or its output passed its bound: polls say so
};

// With `ok`, `value` is the request's result; without, `value` is the failure code.
struct ServiceAnswer {
  bool ok = false;
  int value = 0;
};

// Failure codes the server relies on.
inline constexpr int kCodeNotLiveSocket = 4;     // handle 0, beyond the pool, or free
inline constexpr int kCodeClosedByPeer = 19;     // the peer closed, all it sent is received
inline constexpr int kCodeReset = 20;            // the connection is reset
inline constexpr int kCodeNotAcceptedNow = 21;   // nothing taken this time: offer it again
inline constexpr int kCodeResetOther = 22;       // reset, reported another way
inline constexpr int kCodeListeningNoPeer = 26;  // a listening handle with no peer waiting
// Failure codes the server takes as any failure.
inline constexpr int kCodeWrongState = 2;    // the handle's state does not allow the request
inline constexpr int kCodeNoHandleFree = 8;  // every handle is in use

// The handles beside the connection slots: the pool was 50 handles for 30 slots, and
// keeps those 20 over the slots at every size. The loop needs none of them today (a
// slot gives its handle back before it takes another, and a newcomer turned away never
// gets one); they are slack for a handle held a moment longer.
inline constexpr int kHandlesBesideSlots = 20;
// The handle pool of a service that no start-up has sized: 30 slots' worth.
inline constexpr int kMaxHandles = 30 + kHandlesBesideSlots;
// The largest pool any start-up asks for: the most slots a setting allows.
inline constexpr int kHandleCeiling = 255 + kHandlesBesideSlots;

// The pool a server of `slots` connection slots needs.
inline constexpr int HandleCountFor(int slots) {
  return slots + kHandlesBesideSlots;
}

// One record per handle 0..kHandleCeiling, filled before a listen, handed to every poll.
using AddressRecordTable = std::array<AddressRecord, kHandleCeiling + 1>;

class SocketService {
 public:
  virtual ~SocketService() = default;

  // Gives a live handle back, as Close does. Value 0; fails with kCodeNotLiveSocket.
  virtual ServiceAnswer ReleaseHandle(int handle) = 0;
  // Gives every live handle back, as Close does, then waits a bounded time for their
  // output to be written out. Value 0; never fails.
  virtual ServiceAnswer ReleaseAll() = 0;
  // Gives a live handle back: its number is free at once, and its queued output still
  // reaches the peer before the socket is closed. Value 0; fails with kCodeNotLiveSocket.
  virtual ServiceAnswer Close(int handle) = 0;
  // Ends the server's use of a handle, as Close does. Value 0; fails with
  // kCodeNotLiveSocket, or with another code when the handle stays open.
  virtual ServiceAnswer EndUse(int handle) = 0;
  // Queues `bytes` (at most 512) for the peer in full, without blocking. Value: the
  // count. Fails with kCodeNotLiveSocket, kCodeWrongState unless connected or closed by
  // the peer, kCodeReset when the queue passes its bound (the handle is then reset), or
  // kCodeNotAcceptedNow when nothing was taken.
  virtual ServiceAnswer Send(int handle, std::string_view bytes) = 0;
  // Up to `size` waiting bytes into `buffer`, possibly none. Value: the count. `peer`
  // receives the peer's address (IPv4 or IPv6), all zero when unknown. Fails with
  // kCodeNotLiveSocket, kCodeWrongState unless connected or closed by the peer, or
  // kCodeReset when the read finds the connection broken.
  virtual ServiceAnswer Receive(int handle, char* buffer, int size, IpAddress& peer) = 0;
  // The handle's state, without data: success (value 0) when connected, or when
  // listening and a waiting peer is accepted (now connected; `record` gets its address,
  // and in `localPort` the port the peer came in on: the TLS port for a TLS client).
  // Fails with kCodeListeningNoPeer, kCodeClosedByPeer, kCodeReset or kCodeResetOther,
  // kCodeWrongState when only created, or kCodeNotLiveSocket.
  virtual ServiceAnswer Poll(int handle, AddressRecord& record) = 0;
  // Writes out what the system takes now of the handle's queued output. Value 0; fails
  // with kCodeNotLiveSocket.
  virtual ServiceAnswer Flush(int handle) = 0;
  // Accepted and without effect. Value 0; fails with kCodeNotLiveSocket.
  virtual ServiceAnswer SetOption(int handle, int option, int value) = 0;
  // Hands out the lowest free handle, now created. Value: the handle; fails with
  // kCodeNoHandleFree.
  virtual ServiceAnswer Create() = 0;
  // Makes a created handle listen on `record.localPort`. Value: the same handle. Fails
  // with kCodeNotLiveSocket, or kCodeWrongState (nothing changes) when the handle is not
  // created or the port cannot be listened on.
  virtual ServiceAnswer Listen(int handle, const AddressRecord& record) = 0;

  // Not a service call of the table: the handles whose polls or receives may answer
  // otherwise than last time (input waiting, the peer gone, a reset) since the pass
  // before, appended to `handles` in any order. False when the service cannot tell, or
  // when a peer waits for a listening handle: then every handle is to be looked at.
  virtual bool TakeNews(std::vector<int>& /*handles*/) { return false; }
};

}  // namespace kelpvane
