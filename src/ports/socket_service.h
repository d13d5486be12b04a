#pragma once
// The resident socket service: one operation per service call. Every call answers
// success with a value, or failure with a code; handles are 1..50 and 0 is never live.

#include <array>
#include <cstdint>
#include <string_view>

namespace kelpvane {

// Handed to the service with every listen and poll of a handle.
struct AddressRecord {
  std::array<std::uint8_t, 4> address{};  // IPv4, first byte first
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

// Carry clear: ok with value as the result; carry set: value is the failure code.
struct ServiceAnswer {
  bool ok = false;
  int value = 0;
};

// Failure codes the server relies on.
inline constexpr int kCodeNotLiveSocket = 4;
inline constexpr int kCodeClosedByPeer = 19;
inline constexpr int kCodeReset = 20;
inline constexpr int kCodeNotAcceptedNow = 21;
inline constexpr int kCodeResetOther = 22;
inline constexpr int kCodeListeningNoPeer = 26;

inline constexpr int kMaxHandles = 50;

// One record per handle 0..50, filled before a listen, handed to every poll.
using AddressRecordTable = std::array<AddressRecord, kMaxHandles + 1>;

class SocketService {
 public:
  virtual ~SocketService() = default;

  virtual ServiceAnswer ReleaseHandle(int handle) = 0;  // 08h
  virtual ServiceAnswer ReleaseAll() = 0;               // 09h
  virtual ServiceAnswer Close(int handle) = 0;          // 18h
  virtual ServiceAnswer EndUse(int handle) = 0;         // 19h
  // 1Ah: at most 512 bytes per call.
  virtual ServiceAnswer Send(int handle, std::string_view bytes) = 0;
  // 1Bh with flags 40h: up to `size` bytes into `buffer`, the value is the count;
  // `peer` receives the peer's IPv4 address, all zero when unknown.
  virtual ServiceAnswer Receive(int handle, char* buffer, int size,
                                std::array<std::uint8_t, 4>& peer) = 0;
  // 1Bh with byte count 0: the link state of the handle.
  virtual ServiceAnswer Poll(int handle, AddressRecord& record) = 0;
  virtual ServiceAnswer Flush(int handle) = 0;                                // 1Eh
  virtual ServiceAnswer SetOption(int handle, int option, int value) = 0;     // 20h
  virtual ServiceAnswer Create() = 0;                                         // 22h
  virtual ServiceAnswer Listen(int handle, const AddressRecord& record) = 0;  // 23h
};

}  // namespace kelpvane
