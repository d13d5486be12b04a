#pragma once
// Reading the configuration again in a running server: conf/ircd.ini, the message of the
// day, the TLS certificate and key and conf/bans.txt, with the start-up's rules. Either
// all of it is taken (what can change live is applied, the rest keeps its running value)
// or, when a file cannot be read or would be refused at start-up, nothing changes.

#include <cstddef>

#include "loop/startup.h"

namespace kelpvane {

struct Server;

// One reload: the service manager hears Reloading first and Ready last; the console gets
// the settings file's warnings, if any, and one line with the result, and the event log
// one `reload` event after it has taken its new destinations and reopened its file.
void Reload(Server& server, const TlsOpeners& tls);

// Makes `server.reload` run Reload with the platform's `tls`.
void InstallReload(Server& server, TlsOpeners tls);

// A digest of the TLS certificate file the settings name (0 when it cannot be read), to
// tell a renewed certificate at the same path.
std::size_t CertificateDigest(Server& server);

}  // namespace kelpvane
