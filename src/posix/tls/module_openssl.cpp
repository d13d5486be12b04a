// The TLS module: the server's TLS contexts and sessions on the TLS library. Built as a
// loadable module of its own, so that only a server with a TLS port maps the library.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "posix/tls/module.h"

namespace kelpvane {

namespace {

// The socket's own reads and writes under the library, so that a write to a peer that
// has gone never raises SIGPIPE, whatever the process does with that signal.
int SocketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  for (;;) {
    ssize_t n = send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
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
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* made = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kelpvane socket");
    BIO_meth_set_write(made, SocketWrite);
    BIO_meth_set_read(made, SocketRead);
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return path.empty() ? std::string("is not set")
                        : path + " cannot be read (" + std::strerror(errno) + ")";
  }
  std::fclose(file);
  return {};
}

class OpenSslSession final : public TlsSession {
 public:
  explicit OpenSslSession(SSL* session) : session_(session) {}
  ~OpenSslSession() override { SSL_free(session_); }
  OpenSslSession(const OpenSslSession&) = delete;
  OpenSslSession& operator=(const OpenSslSession&) = delete;

  HandshakeOutcome Handshake() noexcept override {
    int result = SSL_do_handshake(session_);
    if (result == 1) return HandshakeOutcome::kDone;
    int error = SSL_get_error(session_, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return HandshakeOutcome::kWantsRead;
    if (error == SSL_ERROR_WANT_WRITE) return HandshakeOutcome::kWantsWrite;
    return HandshakeOutcome::kFailed;
  }

  ReadResult Read(char* buffer, std::size_t size) noexcept override {
    readWantsWrite_ = false;
    std::size_t count = 0;
    if (SSL_read_ex(session_, buffer, size, &count) == 1) return {ReadOutcome::kData, count};
    int error = SSL_get_error(session_, 0);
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

  WriteResult Write(std::string_view bytes) noexcept override {
    writeWantsRead_ = false;
    if (bytes.empty()) return {};
    std::size_t written = 0;
    if (SSL_write_ex(session_, bytes.data(), bytes.size(), &written) == 1) return {written, false};
    int error = SSL_get_error(session_, 0);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_WRITE) return {};
    if (error == SSL_ERROR_WANT_READ) {
      writeWantsRead_ = true;
      return {};
    }
    return {0, true};
  }

  bool HasPending() const noexcept override { return SSL_pending(session_) > 0; }
  bool ReadWantsWrite() const noexcept override { return readWantsWrite_; }
  bool WriteWantsRead() const noexcept override { return writeWantsRead_; }

  void SendCloseNotify() noexcept override {
    SSL_shutdown(session_);
    ERR_clear_error();
  }

 private:
  SSL* session_;
  bool readWantsWrite_ = false;
  bool writeWantsRead_ = false;
};

// The certificate's "not after" time in seconds since 1970 UTC, or false.
bool NotAfter(SSL_CTX* context, std::int64_t& seconds) {
  X509* certificate = SSL_CTX_get0_certificate(context);
  const ASN1_TIME* end = certificate != nullptr ? X509_get0_notAfter(certificate) : nullptr;
  std::tm parts{};
  if (end == nullptr || ASN1_TIME_to_tm(end, &parts) != 1) return false;
  seconds = static_cast<std::int64_t>(timegm(&parts));
  return true;
}

class OpenSslContext final : public TlsContext {
 public:
  explicit OpenSslContext(SSL_CTX* context) : context_(context) {
    knowsEnd_ = NotAfter(context_, validUntil_);
    ERR_clear_error();
  }
  ~OpenSslContext() override { SSL_CTX_free(context_); }
  OpenSslContext(const OpenSslContext&) = delete;
  OpenSslContext& operator=(const OpenSslContext&) = delete;

  bool ValidUntil(std::int64_t& seconds) const noexcept override {
    if (knowsEnd_) seconds = validUntil_;
    return knowsEnd_;
  }

 protected:
  TlsSession* NewSession(int fd) noexcept override {
    SSL* session = SSL_new(context_);
    BIO* bio = session != nullptr ? BIO_new(SocketMethod()) : nullptr;
    if (bio == nullptr) {
      SSL_free(session);
      ERR_clear_error();
      return nullptr;
    }
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(session, bio, bio);
    SSL_set_accept_state(session);
    auto* made = new (std::nothrow) OpenSslSession(session);
    if (made == nullptr) SSL_free(session);
    return made;
  }

 private:
  SSL_CTX* context_;
  std::int64_t validUntil_ = 0;
  bool knowsEnd_ = false;
};

// The context, or null with the setting at fault and the problem.
OpenSslContext* MakeContext(const std::string& certPath, const std::string& keyPath,
                            TlsFault& fault, std::string& problem) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    ERR_clear_error();
    fault = TlsFault::kCertificate;
    problem = "cannot be used: the TLS library could not be set up";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Renegotiation would let a client make reads wait for writes at any time.
  // A peer that closes without its close_notify has closed, as a plain one does.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes take what fits and continue from the front of a queue that may have moved.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  fault = TlsFault::kCertificate;
  problem = Unreadable(certPath);
  if (problem.empty() && SSL_CTX_use_certificate_chain_file(context, certPath.c_str()) != 1) {
    problem = certPath + " holds no usable PEM certificate";
  }
  if (problem.empty()) {
    fault = TlsFault::kKey;
    problem = Unreadable(keyPath);
  }
  if (problem.empty() &&
      SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The library refuses a key that does not belong to the certificate at this step.
    unsigned long error = ERR_peek_last_error();
    bool mismatch = ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH ||
                    ERR_GET_REASON(error) == X509_R_KEY_TYPE_MISMATCH;
    problem = mismatch ? keyPath + " does not match the certificate in " + certPath
                       : keyPath + " holds no usable PEM private key";
  }
  if (problem.empty() && SSL_CTX_check_private_key(context) != 1) {
    problem = keyPath + " does not match the certificate in " + certPath;
  }
  ERR_clear_error();
  OpenSslContext* made = nullptr;
  if (problem.empty()) {
    made = new (std::nothrow) OpenSslContext(context);
    if (made == nullptr) problem = "cannot be used: out of memory";
  }
  if (made == nullptr) {
    SSL_CTX_free(context);
    return nullptr;
  }
  fault = TlsFault::kNone;
  return made;
}

void Copy(std::string_view text, char* buffer, std::size_t size) {
  if (size == 0) return;
  std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
  if (length > 0) std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace

}  // namespace kelpvane

// The module's one exported symbol (the rest is hidden); see KelpvaneTlsOpen.
extern "C" __attribute__((visibility("default"))) int kelpvane_tls_open(
    int interface, const char* certPath, const char* keyPath, kelpvane::TlsContext** context,
    char* reason, std::size_t reasonSize) noexcept {
  using namespace kelpvane;
  *context = nullptr;
  Copy({}, reason, reasonSize);
  if (interface != kTlsModuleInterface) {
    char text[96];
    std::snprintf(text, sizeof text, "was built for interface %d, the server uses %d",
                  kTlsModuleInterface, interface);
    Copy(text, reason, reasonSize);
    return static_cast<int>(TlsFault::kModule);
  }
  try {
    TlsFault fault = TlsFault::kNone;
    std::string problem;
    *context = MakeContext(certPath, keyPath, fault, problem);
    Copy(problem, reason, reasonSize);
    return static_cast<int>(fault);
  } catch (...) {
    Copy("cannot be used: out of memory", reason, reasonSize);
    return static_cast<int>(TlsFault::kCertificate);
  }
}
