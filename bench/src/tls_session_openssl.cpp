#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tls_session.h"

struct TlsSession {
  SSL* ssl = nullptr;
};

namespace {

// One context for the whole run; a loopback server's self-made certificate is taken as
// it is, since what is measured is the relay, not the identity.
SSL_CTX* Context() {
  static SSL_CTX* context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made != nullptr) {
      SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
      SSL_CTX_set_mode(made, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    return made;
  }();
  return context;
}

TlsStatus StatusOf(SSL* ssl, int result) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return TlsStatus::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsStatus::kWantWrite;
    default:
      ERR_clear_error();
      return TlsStatus::kFailed;
  }
}

}  // namespace

void TlsSessionEnd::operator()(TlsSession* session) const {
  if (session == nullptr) return;
  // The closing notice lets the server tell an orderly end from a cut link; on a
  // non-blocking socket it is sent without waiting for the answer.
  if (session->ssl != nullptr && SSL_is_init_finished(session->ssl)) SSL_shutdown(session->ssl);
  SSL_free(session->ssl);
  delete session;
}

bool TlsAvailable() {
  return true;
}

TlsHandle TlsStart(int fd) {
  SSL_CTX* context = Context();
  if (context == nullptr) return nullptr;
  TlsHandle session(new TlsSession);
  session->ssl = SSL_new(context);
  if (session->ssl == nullptr || SSL_set_fd(session->ssl, fd) != 1) return nullptr;
  SSL_set_connect_state(session->ssl);
  return session;
}

TlsStatus TlsHandshakeStep(TlsSession& session) {
  int result = SSL_do_handshake(session.ssl);
  return result == 1 ? TlsStatus::kDone : StatusOf(session.ssl, result);
}

std::size_t TlsRead(TlsSession& session, char* data, std::size_t size, TlsStatus& status) {
  std::size_t count = 0;
  if (SSL_read_ex(session.ssl, data, size, &count) == 1) {
    status = TlsStatus::kDone;
    return count;
  }
  status = StatusOf(session.ssl, 0);
  return 0;
}

std::size_t TlsWrite(TlsSession& session, const char* data, std::size_t size, TlsStatus& status) {
  std::size_t count = 0;
  if (SSL_write_ex(session.ssl, data, size, &count) == 1) {
    status = TlsStatus::kDone;
    return count;
  }
  status = StatusOf(session.ssl, 0);
  return 0;
}
