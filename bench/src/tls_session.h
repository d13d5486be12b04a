#pragma once

#include <cstddef>
#include <memory>

// A client-side TLS session over a connected non-blocking socket. Built on OpenSSL when
// CMake found it; otherwise TlsAvailable() is false and no session can be made.
struct TlsSession;

struct TlsSessionEnd {
  void operator()(TlsSession* session) const;
};
using TlsHandle = std::unique_ptr<TlsSession, TlsSessionEnd>;

enum class TlsStatus { kDone, kWantRead, kWantWrite, kFailed };

bool TlsAvailable();

// A new session on fd; null when TLS is not built in or cannot start.
TlsHandle TlsStart(int fd);

// One step of the handshake; call again when the socket is ready as asked.
TlsStatus TlsHandshakeStep(TlsSession& session);

// Reads up to size bytes; returns the count, 0 with status kWantRead/kWantWrite when
// nothing is there yet, or 0 with kFailed when the link is gone.
std::size_t TlsRead(TlsSession& session, char* data, std::size_t size, TlsStatus& status);

// Writes up to size bytes; returns the count written (0 with a want status to retry).
std::size_t TlsWrite(TlsSession& session, const char* data, std::size_t size, TlsStatus& status);
