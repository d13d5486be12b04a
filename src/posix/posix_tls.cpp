/*
 * Runs TLS through OpenSSL over non-blocking sockets. TlsContext::Load builds a server context
 * from the certificate and key, Accept ties a session to a connected descriptor, and the session's
 * Handshake, Read and Write each make one attempt and turn the library's error into an outcome the
 * caller can act on. SSL_get_error consults the thread's error queue, which the sessions share, so
 * failures are cleared from it before the next operation.
 */
#include "posix/posix_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/settings.h"

namespace kelpvane {

namespace {

// The socket's own reads and writes under the library, so that a write to a peer that
// has gone never raises SIGPIPE, whatever the process does with that signal.
int SocketWrite(BIO* bio, const char* data, int size) {
  // A retry flag left from an earlier call would make a hard failure look like a socket that is
  // merely full.
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  for (;;) {
    ssize_t n = send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // ENOBUFS counts as a passing shortage, so the session waits for writability instead of being
    // reported as broken.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) BIO_set_retry_write(bio);
    return -1;
  }
}

int SocketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  for (;;) {
    ssize_t n = recv(fd, data, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

// The library's socket method with the read and write above; made once per process.
BIO_METHOD* SocketMethod() {
  // Built on first use, which the language makes thread-safe for a local static, and kept because
  // live BIOs refer to it.
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* made = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kelpvane socket");
    BIO_meth_set_write(made, SocketWrite);
    BIO_meth_set_read(made, SocketRead);
    // The library's own control function keeps BIO_set_fd and BIO_get_fd working on this type.
    BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(made, BIO_meth_get_create(base));
    BIO_meth_set_destroy(made, BIO_meth_get_destroy(base));
    BIO_meth_set_puts(made, BIO_meth_get_puts(base));
    return made;
  }();
  return method;
}

// Why `path` cannot be opened at all, or empty when it can.
std::string Unreadable(const std::string& path) {
  // Opened only to learn the system's reason, which is clearer than the library's own error.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return path.empty() ? std::string("is not set")
                        : path + " cannot be read (" + std::strerror(errno) + ")";
  }
  std::fclose(file);
  return {};
}

}  // namespace

// SSL_CTX_free accepts null, so a handle whose context could not be made is destroyed the same
// way.
struct TlsContext::Handle {
  SSL_CTX* context = nullptr;
  ~Handle() { SSL_CTX_free(context); }
};

// SSL_free also releases the BIO attached to the session, but not the descriptor under it.
struct TlsSession::Handle {
  SSL* session = nullptr;
  ~Handle() { SSL_free(session); }
};

TlsContext::TlsContext(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
TlsContext::~TlsContext() = default;

// Loads the certificate before the key, because the key is compared with it while being set. A
// step runs only while `problem` is empty, so the first failure is the one reported. Each early
// return destroys `handle` and the context with it.
std::unique_ptr<TlsContext> TlsContext::Load(const std::string& certPath,
                                             const std::string& keyPath, std::string& reason) {
  auto handle = std::make_unique<Handle>();
  handle->context = SSL_CTX_new(TLS_server_method());
  if (handle->context == nullptr) {
    ERR_clear_error();
    reason = BadSetting("tlscert", "cannot be used: the TLS library could not be set up");
    return nullptr;
  }
  SSL_CTX* context = handle->context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Renegotiation would let a client make reads wait for writes at any time.
  // A peer that closes without its close_notify has closed, as a plain one does.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes take what fits and continue from the front of a queue that may have moved.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  std::string problem = Unreadable(certPath);
  if (problem.empty() && SSL_CTX_use_certificate_chain_file(context, certPath.c_str()) != 1) {
    problem = certPath + " holds no usable PEM certificate";
  }
  if (!problem.empty()) {
    ERR_clear_error();
    reason = BadSetting("tlscert", problem);
    return nullptr;
  }
  problem = Unreadable(keyPath);
  if (problem.empty() &&
      SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The library refuses a key that does not belong to the certificate at this step.
    unsigned long error = ERR_peek_last_error();
    bool mismatch = ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH ||
                    ERR_GET_REASON(error) == X509_R_KEY_TYPE_MISMATCH;
    problem = mismatch ? keyPath + " does not match the certificate in " + certPath
                       : keyPath + " holds no usable PEM private key";
  }
  // Asks once more whether the pair fits, so a context is handed out only after an explicit match.
  if (problem.empty() && SSL_CTX_check_private_key(context) != 1) {
    problem = keyPath + " does not match the certificate in " + certPath;
  }
  ERR_clear_error();
  if (!problem.empty()) {
    reason = BadSetting("tlskey", problem);
    return nullptr;
  }
  // The constructor is private, which puts it out of reach of make_unique.
  return std::unique_ptr<TlsContext>(new TlsContext(std::move(handle)));
}

// On a null return the descriptor stays open and remains the caller's; only the half-made session
// is freed.
std::unique_ptr<TlsSession> TlsContext::Accept(int fd) {
  auto handle = std::make_unique<TlsSession::Handle>();
  handle->session = SSL_new(handle_->context);
  BIO* bio = handle->session != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  // One BIO serves both directions, and the session takes over its single reference, so it must
  // not be freed separately.
  SSL_set_bio(handle->session, bio, bio);
  SSL_set_accept_state(handle->session);
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(handle)));
}

TlsSession::TlsSession(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
TlsSession::~TlsSession() = default;

HandshakeOutcome TlsSession::Handshake() {
  int result = SSL_do_handshake(handle_->session);
  if (result == 1) return HandshakeOutcome::kDone;
  // Needs the result and the error queue just as the handshake left them, so it comes before
  // ERR_clear_error.
  int error = SSL_get_error(handle_->session, result);
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return HandshakeOutcome::kWantsRead;
  if (error == SSL_ERROR_WANT_WRITE) return HandshakeOutcome::kWantsWrite;
  return HandshakeOutcome::kFailed;
}

ReadResult TlsSession::Read(char* buffer, std::size_t size) {
  // Cleared on each call, so the flag describes the latest read only.
  readWantsWrite_ = false;
  std::size_t count = 0;
  if (SSL_read_ex(handle_->session, buffer, size, &count) == 1) {
    return {ReadOutcome::kData, count};
  }
  // SSL_read_ex returns 0 on failure, and that is the result SSL_get_error has to be given.
  int error = SSL_get_error(handle_->session, 0);
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_WANT_READ:
      return {ReadOutcome::kNothing, 0};
    case SSL_ERROR_WANT_WRITE:
      readWantsWrite_ = true;
      return {ReadOutcome::kNothing, 0};
    case SSL_ERROR_ZERO_RETURN:
      return {ReadOutcome::kEnd, 0};
    default:
      return {ReadOutcome::kError, 0};
  }
}

WriteResult TlsSession::Write(std::string_view bytes) {
  writeWantsRead_ = false;
  if (bytes.empty()) return {};
  std::size_t written = 0;
  if (SSL_write_ex(handle_->session, bytes.data(), bytes.size(), &written) == 1) {
    // May be fewer bytes than offered: a TLS record holds at most 16384, so of 40000 bytes one
    // call may take 16384 and leave 23616 to offer again.
    return {written, false};
  }
  int error = SSL_get_error(handle_->session, 0);
  ERR_clear_error();
  // Nothing counts as written, yet a record may already be sealed inside the session. The next
  // call must offer the same bytes first; they may have moved or gained more behind them, but must
  // not be shortened or changed.
  if (error == SSL_ERROR_WANT_WRITE) return {};
  if (error == SSL_ERROR_WANT_READ) {
    writeWantsRead_ = true;
    return {};
  }
  return {0, true};
}

// Counts what is left of a record already decrypted: if 100 bytes arrive and a read takes 60, 40
// are pending here.
bool TlsSession::HasPending() const {
  return SSL_pending(handle_->session) > 0;
}

void TlsSession::SendCloseNotify() {
  SSL_shutdown(handle_->session);
  // A failed shutdown must not leave an error that another session's next call would be blamed
  // for.
  ERR_clear_error();
}

ReadResult ReadLink(TlsSession* tls, int fd, char* buffer, std::size_t size) {
  return tls != nullptr ? tls->Read(buffer, size) : ReadSome(fd, buffer, size);
}

WriteResult WriteLink(TlsSession* tls, int fd, std::string_view bytes) {
  return tls != nullptr ? tls->Write(bytes) : WriteSome(fd, bytes);
}

}  // namespace kelpvane
