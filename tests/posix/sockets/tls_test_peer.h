#pragma once
// The TLS side of the platform tests: a throwaway certificate, and a client over a
// connected non-blocking socket that the test steps itself.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

namespace kelpvane {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files, valid from a day
// before its end (or from now) until `validSeconds` from now (negative: in the past).
inline bool WriteCertificate(const std::string& certPath, const std::string& keyPath,
                             long validSeconds = 86400) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), validSeconds > 0 ? 0 : validSeconds - 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), validSeconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ok = X509_sign(cert, key, EVP_sha256()) > 0;
  }
  std::FILE* certFile = ok ? std::fopen(certPath.c_str(), "w") : nullptr;
  ok = certFile != nullptr && PEM_write_X509(certFile, cert) == 1;
  if (certFile != nullptr) std::fclose(certFile);
  std::FILE* keyFile = ok ? std::fopen(keyPath.c_str(), "w") : nullptr;
  ok = keyFile != nullptr &&
       PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (keyFile != nullptr) std::fclose(keyFile);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// A TLS client over a connected non-blocking socket, stepped by the test.
struct TlsPeer {
  int fd = -1;
  SSL* ssl = nullptr;
  bool done = false;
  bool failed = false;

  // One step of the handshake; true once it is done.
  bool Step() {
    if (done || failed) return done;
    int result = SSL_connect(ssl);
    if (result == 1) return done = true;
    int error = SSL_get_error(ssl, result);
    failed = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
    return false;
  }
  // Decrypted bytes read so far, up to `size`.
  std::string Read(std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t count = 0;
    if (SSL_read_ex(ssl, bytes.data(), size, &count) != 1) count = 0;
    bytes.resize(count);
    return bytes;
  }
};

}  // namespace kelpvane
