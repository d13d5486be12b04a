#pragma once
// Start-up, the main loop and shutdown.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/version.h"
#include "loop/configuration.h"
#include "ports/text_console.h"

namespace kelpvane {

struct Server;

// The banner on row 1 of the screen, padded to the screen's width.
inline constexpr std::string_view kBannerText =
    " Kelpvane for DOS v" KELPVANE_VERSION_NUMBER " (test build)";
inline constexpr std::size_t kScreenWidth = kScreenColumns;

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

// One pass of the main loop.
void RunPass(Server& server);
// Sleeps until something happens, unless the pass just run was busy.
void WaitIfIdle(Server& server);
// Passes until quit is requested, then the shutdown; returns the exit code.
int RunMainLoop(Server& server);
// Tells the connected users, gives every socket back and writes the closing texts.
void ShutDown(Server& server);
// Opens a listener into every slot whose handle polls as no socket.
void FillListeners(Server& server);

}  // namespace kelpvane
