// The server binary: the process's set-up, the platform services and one Server.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "loop/configuration.h"
#include "loop/main_loop.h"
#include "loop/startup.h"
#include "posix/clock.h"
#include "posix/command_line.h"
#include "posix/event_log.h"
#include "posix/files.h"
#include "posix/hash_password.h"
#include "posix/secrets.h"
#include "posix/service_manager.h"
#include "posix/signals.h"
#include "posix/sockets/socket_service.h"
#include "posix/terminal/terminal_console.h"
#include "posix/tls/tls.h"
#include "state/server.h"

namespace {

using namespace kelpvane;

// The loading's answer, with the certificate's end when the context can tell it.
TlsCredentials Credentials(std::string refusal, const TlsContext* context) {
  TlsCredentials credentials(std::move(refusal));
  CertificateEnd end;
  if (context != nullptr && CertificateEndFromNow(*context, end.secondsLeft, end.date)) {
    credentials.end = end;
  }
  return credentials;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelpvane;
  // Before anything else opens a descriptor, so no socket lands on 0..2.
  OpenMissingStandardDescriptors();
  // A mistyped option must never start a server on the wrong files.
  if (std::optional<std::string> option = UnknownOption(argc, argv)) {
    std::fputs(("kelpvane: unknown option \"" + *option + "\"\n" + UsageText()).c_str(), stderr);
    return kUsageExit;
  }
  if (std::optional<std::string> text = InformationRequested(argc, argv)) {
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  if (HashPasswordRequested(argc, argv)) return RunHashPassword();
  if (CheckRequested(argc, argv)) {
    // Only files and plain output lines: no socket service exists to open anything.
    PosixFiles files;
    TerminalConsole console;
    PosixClock clock;
    // The certificate and key are loaded as a start would, then dropped.
    return CheckConfiguration(
        files, console, clock,
        [](const std::string& cert, const std::string& key) {
          std::string reason;
          std::unique_ptr<TlsContext> context = LoadTlsContext(cert, key, reason);
          return Credentials(reason, context.get());
        },
        ProbeListenAddress);
  }
  std::string commandLine = JoinArguments(argc, argv);

  // Static: the signal handlers may still write it while the process exits.
  static volatile std::sig_atomic_t shutdownSignal = 0;
  static volatile std::sig_atomic_t reloadRequests = 0;
  TerminalConsole console;
  InstallSignalHandlers(&shutdownSignal, &reloadRequests, &console);
  // Events wait while the console is inside a text it writes in pieces.
  PosixEventLog events(console, console.TerminalMode());
  events.SetConsoleAtLineStart([&console] { return console.AtLineStart(); });
  console.SetLineEndHook([&events] { events.WriteHeldLines(); });
  PosixSocketService sockets;
  sockets.LogEventsTo(events);
  sockets.SetConsoleInput([&console] { return console.InputDescriptor(); });
  // The pass's look at the sockets watches the console too, so a key read need not
  // ask the system once more when that look saw nothing.
  console.SetInputHint([&sockets](int fd) { return sockets.ConsoleMayHaveInput(fd); });
  sockets.SetSignalWake(SignalWakeDescriptor());
  PosixFiles files;
  PosixClock clock;
  PosixSecrets secrets;
  // Set by a service manager that waits to hear from us (a unit of Type=notify).
  PosixServiceManager serviceManager(std::getenv("NOTIFY_SOCKET"));
  Server server(sockets, console, clock, files, secrets, sockets, events, serviceManager);
  server.shutdownSignal = &shutdownSignal;
  server.reloadRequests = &reloadRequests;

  // The start-up and every reload load the pair, and put it in service once the rest of
  // the configuration is accepted too.
  TlsOpeners tls{
      .load =
          [&sockets](const std::string& cert, const std::string& key) {
            std::string reason = sockets.LoadTls(cert, key);
            return Credentials(reason, sockets.LoadedTls());
          },
      .open = [&sockets, &server](
                  int port) { return sockets.OpenTlsPort(port, server.settings.bindAddresses); },
      .use =
          [&sockets](const ServerSettings& settings) {
            sockets.UseLoadedTls();
            sockets.SetTlsNewcomerLimit(settings.maxunregperaddress, settings.exemptBlocks);
          }};
  // The settings are read by now: the handle pool follows the connection slots.
  int code = StartUp(
      server, commandLine,
      [&sockets, &server](int port) {
        sockets.SetHandleCount(HandleCountFor(server.settings.maxConnections));
        return sockets.OpenPort(port, server.settings.bindAddresses);
      },
      tls);
  if (code == 0) code = RunMainLoop(server);
  RestoreTerminalOnExit();
  // The console outlives the event log: it must not call it on its way out.
  console.SetLineEndHook(nullptr);
  return code;
}
