#pragma once
// The start-up of a run; the main loop takes over once it returns 0.

#include <functional>
#include <string>
#include <string_view>

#include "loop/configuration.h"

namespace kelpvane {

struct Server;

// Everything between being started and the first pass: screen, settings, their echo,
// the message of the day, the socket service reset and the ready texts; it also makes
// the reload ready for the console's rehash and a SIGHUP. Returns 0 to
// go on, or the exit code when the configuration cannot work (the reason is written).
// `openPort` makes the platform listen on the configured port before the listening
// message is written; it gives the reason when it cannot (empty when it can).
// With tlsport set, `tls.load` checks and keeps the certificate and key while the
// configuration is read, `tls.use` puts them in service with the settings the TLS port
// reads, and `tls.open` then listens for TLS clients. A reload asks
// `load` and `use` again (loop/reload.h).
using PortOpener = std::function<std::string(int port)>;
struct TlsOpeners {
  CredentialLoader load;
  PortOpener open;
  // Puts the pair `load` last loaded in service for the handshakes that begin from now
  // on, with the TLS newcomers' limit per address and the exemptions of `settings`;
  // sessions under way keep the pair they began with.
  std::function<void(const ServerSettings& settings)> use = nullptr;
};
int StartUp(Server& server, std::string_view commandLine, const PortOpener& openPort,
            const TlsOpeners& tls = {});

}  // namespace kelpvane
