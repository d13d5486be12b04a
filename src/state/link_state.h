#pragma once
// The state of a slot's link as a poll of its handle finds it. The slot record keeps the
// last one; the socket operations make it from the service's answers.

namespace kelpvane {

enum class LinkState {
  kNeverPolled,   // a slot's state before its first poll; no poll answers it
  kListening,     // waiting for a peer
  kClosedByPeer,  // the peer closed and every byte it sent has been received
  kReset,         // a connection error, or output over its bound
  kConnected,
  kNoSocket,  // the handle holds no live socket (0, free, or outside the table)
};

}  // namespace kelpvane
