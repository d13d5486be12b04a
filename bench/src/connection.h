#pragma once

#include <string>
#include <string_view>

#include "tls_session.h"

// One TCP connection of the generator to the server, plain or TLS, non-blocking, with the
// bytes received and not yet taken as lines.
struct Connection {
  int fd = -1;
  bool connecting = false;  // the TCP connect or the TLS handshake is still under way
  bool useTls = false;
  TlsHandle tls;
  TlsStatus tlsWant = TlsStatus::kWantWrite;
  std::string inbox;
  std::size_t taken = 0;  // the inbox's bytes before this were already taken as lines
  bool lost = false;
};

// Starts a non-blocking connect with TCP_NODELAY; false when it cannot even start.
bool StartConnect(Connection& link, const std::string& host, int port, bool tls);

// The poll events that move the connection on: POLLOUT while connecting, POLLIN after.
short WantedEvents(const Connection& link);

// Moves a connect or handshake on after poll reported the socket; false when it failed.
bool AdvanceConnect(Connection& link);

// Waits until the connection is usable, at most timeoutMs; false on failure or time-out.
bool FinishConnect(Connection& link, int timeoutMs);

// Writes all of text, waiting for room at most timeoutMs; false when the link is gone.
bool SendAll(Connection& link, std::string_view text, int timeoutMs);

// Moves what the socket holds into the inbox; false (and lost set) when the link is gone.
bool ReadAvailable(Connection& link);

// Takes the next whole line (LF-terminated, CR removed) out of the inbox.
bool TakeLine(Connection& link, std::string& line);

void CloseConnection(Connection& link);
