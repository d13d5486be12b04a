#pragma once
// TLS over the service's non-blocking sockets: one context made from the configured
// certificate and key, and one session per TLS connection. The socket service drives the
// sessions; nothing above it can tell their clients from plain ones.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "posix/posix_descriptors.h"

namespace kelpvane {

// A TLS newcomer that has not finished its handshake by then is closed.
inline constexpr std::chrono::seconds kHandshakeTime{10};

class TlsSession;

// The certificate chain and private key, loaded and checked once.
class TlsContext {
 public:
  // Loads the PEM certificate (chain) at `certPath` and the PEM key at `keyPath`. Null
  // with `reason` set, naming the file, when either cannot serve or they do not match.
  static std::unique_ptr<TlsContext> Load(const std::string& certPath, const std::string& keyPath,
                                          std::string& reason);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A server session over the connected socket `fd`; null when the library refuses.
  std::unique_ptr<TlsSession> Accept(int fd);

 private:
  struct Handle;
  explicit TlsContext(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

enum class HandshakeOutcome { kDone, kWantsRead, kWantsWrite, kFailed };

class TlsSession {
 public:
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One non-blocking step of the server handshake.
  HandshakeOutcome Handshake();
  // As ReadSome: decrypted bytes, kEnd once the peer closed (with or without its
  // close_notify), kNothing when a whole record has not arrived yet.
  ReadResult Read(char* buffer, std::size_t size);
  // As WriteSome: how much of `bytes` the session took; the rest waits.
  WriteResult Write(std::string_view bytes);
  // Decrypted bytes held inside the library: the socket shows no readiness for them.
  bool HasPending() const;
  // The last read could not go on until the socket takes output (its readiness for
  // writing is what the read waits for), or the last write until input arrives.
  bool ReadWantsWrite() const { return readWantsWrite_; }
  bool WriteWantsRead() const { return writeWantsRead_; }
  // Queues our close_notify and offers it to the socket once; never waits.
  void SendCloseNotify();

 private:
  friend class TlsContext;
  struct Handle;
  explicit TlsSession(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
  bool readWantsWrite_ = false;
  bool writeWantsRead_ = false;
};

// The plain operations on `fd`, or the session's when there is one.
ReadResult ReadLink(TlsSession* tls, int fd, char* buffer, std::size_t size);
WriteResult WriteLink(TlsSession* tls, int fd, std::string_view bytes);

}  // namespace kelpvane
