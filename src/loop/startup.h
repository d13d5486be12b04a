#pragma once
// The start-up of a run; the main loop takes over once it returns 0.

#include <functional>
#include <string>
#include <string_view>

#include "loop/configuration.h"

namespace kelpvane {

struct Server;

// Everything between being started and the first pass: screen, settings, their echo,
// the message of the day, the socket service reset and the ready texts. Returns 0 to
// go on, or the exit code when the configuration cannot work (the reason is written).
// `openPort` makes the platform listen on the configured port before the listening
// message is written; it gives the reason when it cannot (empty when it can).
// With tlsport set, `tls.load` checks and keeps the certificate and key while the
// configuration is read, and `tls.open` listens for TLS clients once the port is open.
using PortOpener = std::function<std::string(int port)>;
struct TlsOpeners {
  CredentialLoader load;
  PortOpener open;
};
int StartUp(Server& server, std::string_view commandLine, const PortOpener& openPort,
            const TlsOpeners& tls = {});

}  // namespace kelpvane
