#pragma once
// TLS over the service's non-blocking sockets: one context made from the configured
// certificate and key, and one session per TLS connection. The socket service drives the
// sessions; nothing above it can tell their clients from plain ones.
//
// The TLS library itself lives in a module of its own that is loaded only when a TLS port
// is configured: linked into the server, it costs every server about a megabyte of
// resident memory at start-up, TLS or not. The classes below are what the module
// implements; their calls pass only plain values, and none of them throws.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "posix/descriptors.h"

namespace kelpvane {

// A TLS newcomer that has not finished its handshake by then is closed.
inline constexpr std::chrono::seconds kHandshakeTime{10};

enum class HandshakeOutcome { kDone, kWantsRead, kWantsWrite, kFailed };

// One server session over a connected socket. Deleting it frees the library's state; the
// socket stays open.
class TlsSession {
 public:
  virtual ~TlsSession() = default;

  // One non-blocking step of the server handshake.
  virtual HandshakeOutcome Handshake() noexcept = 0;
  // As ReadSome: decrypted bytes, kEnd once the peer closed (with or without its
  // close_notify), kNothing when a whole record has not arrived yet.
  virtual ReadResult Read(char* buffer, std::size_t size) noexcept = 0;
  // As WriteSome: how much of `bytes` the session took; the rest waits.
  virtual WriteResult Write(std::string_view bytes) noexcept = 0;
  // Decrypted bytes held inside the library: the socket shows no readiness for them.
  virtual bool HasPending() const noexcept = 0;
  // The last read could not go on until the socket takes output (its readiness for
  // writing is what the read waits for), or the last write until input arrives.
  virtual bool ReadWantsWrite() const noexcept = 0;
  virtual bool WriteWantsRead() const noexcept = 0;
  // Queues our close_notify and offers it to the socket once; never waits.
  virtual void SendCloseNotify() noexcept = 0;
};

// The certificate chain and private key, loaded and checked once.
class TlsContext {
 public:
  virtual ~TlsContext() = default;

  // A server session over the connected socket `fd`; null when the library refuses.
  std::unique_ptr<TlsSession> Accept(int fd) { return std::unique_ptr<TlsSession>(NewSession(fd)); }

  // The end of the certificate's validity (its "not after" time), in seconds since
  // 1970-01-01 UTC; false when the library cannot tell it.
  virtual bool ValidUntil(std::int64_t& seconds) const noexcept = 0;

 protected:
  // The session, owned by the caller, or null.
  virtual TlsSession* NewSession(int fd) noexcept = 0;
};

// Loads the TLS module, then the PEM certificate (chain) at `certPath` and the PEM key at
// `keyPath` through it. Null with `reason` set when the module cannot be loaded (naming
// where it was looked for) or when either file cannot serve or they do not match (naming
// the file).
std::unique_ptr<TlsContext> LoadTlsContext(const std::string& certPath, const std::string& keyPath,
                                           std::string& reason);

// A time in seconds since 1970 UTC as "YYYY-MM-DD HH:MM:SS UTC".
std::string UtcDateText(std::int64_t seconds);

// How far the end of the context's certificate lies from now, in seconds (negative once
// it has passed), with its date as UtcDateText writes it; false when the context cannot
// tell its end.
bool CertificateEndFromNow(const TlsContext& context, std::int64_t& secondsLeft, std::string& date);

// The plain operations on `fd`, or the session's when there is one.
ReadResult ReadLink(TlsSession* tls, int fd, char* buffer, std::size_t size);
WriteResult WriteLink(TlsSession* tls, int fd, std::string_view bytes);

}  // namespace kelpvane
