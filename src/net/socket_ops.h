#pragma once
// The server's socket operations over the socket service. None of them writes to the
// console; failures show only in results.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "state/link_state.h"

namespace kelpvane {

struct Server;

// The most one receive takes.
inline constexpr std::size_t kReceiveSize = 1024;

// How often SendLine offers the same piece again while the service answers kCodeNotAcceptedNow.
inline constexpr int kSendRetryLimit = 1000;

// A new handle, or -1.
int CreateSocket(Server& server);
void SetSocketOption(Server& server, int handle, int option, int value);
// A listening handle on `port`, or -1. A handle whose listen fails is given back.
int OpenListener(Server& server, int port);
// Makes `handle` listen again on the configured port; nothing for a handle outside
// the address record table (-1, a failed listener, among them).
void ReArmListener(Server& server, int handle);
// What `handle` is found in: any state but kNeverPolled.
LinkState PollLinkState(Server& server, int handle);
// Up to kReceiveSize received bytes of `handle` (possibly none) into the start of
// `buffer`; the count. With `peerAddress` given, the peer's address as the service
// reported it goes there (left as it was when it reported none). Most receives of a
// pass find nothing and want no address, so they make no text.
std::size_t ReceiveBytes(Server& server, int handle, std::span<char> buffer,
                         std::string* peerAddress);
// Sends `text` unchanged in pieces of at most 512 bytes.
void SendLine(Server& server, int handle, std::string_view text);

// The five below end or flush a handle and touch no slot: a caller that ends a slot's
// socket sets its socketHandle to 0 afterwards, since the number is handed out again.
// Closes `handle` outright, queued output still sent: for a link over or refusing CloseLink.
void CloseSocket(Server& server, int handle);
// Ends use of `handle`, then closes it: for a live link; 0, or the refusal's code (kept open).
int CloseLink(Server& server, int handle);
// Writes out now what the kernel takes of `handle`'s queued output, ending nothing.
void FlushSocket(Server& server, int handle);
// Frees a handle that carries no client (after a failed listen, a slot's leftover), as close.
void ReleaseSocket(Server& server, int handle);
// Frees every handle at once, listeners and clients alike: at start-up and at the end.
void ReleaseAllSockets(Server& server);

}  // namespace kelpvane
