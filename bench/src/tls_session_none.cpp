#include "tls_session.h"

// Built without OpenSSL: no session can be made, and --tls says so.
struct TlsSession {};

void TlsSessionEnd::operator()(TlsSession* session) const {
  delete session;
}

bool TlsAvailable() {
  return false;
}

TlsHandle TlsStart(int) {
  return nullptr;
}

TlsStatus TlsHandshakeStep(TlsSession&) {
  return TlsStatus::kFailed;
}

std::size_t TlsRead(TlsSession&, char*, std::size_t, TlsStatus& status) {
  status = TlsStatus::kFailed;
  return 0;
}

std::size_t TlsWrite(TlsSession&, const char*, std::size_t, TlsStatus& status) {
  status = TlsStatus::kFailed;
  return 0;
}
