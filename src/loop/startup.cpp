// Start-up: the screen, the credits, the settings and their echo, the operator file
// warning, the message of the day, the console's bans, the socket service reset, the
// listening ports and the ready texts, in this order.

#include "loop/startup.h"

#include <string>

#include "base/conf_files.h"
#include "base/motd.h"
#include "base/text.h"
#include "commands/bans_file.h"
#include "loop/configuration.h"
#include "loop/main_loop.h"
#include "loop/reload.h"
#include "net/address_time.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

namespace {

void SetUpScreen(Server& server, std::string_view commandLine) {
  server.console.SetUp(commandLine.find("/50") != std::string_view::npos ? 50 : 25);
  std::string banner(kBannerText);
  banner.resize(kScreenColumns, ' ');
  server.console.DrawBar(banner);
}

void WriteCredits(Server& server) {
  TextConsole& console = server.console;
  console.WriteLine(server.settings.version);
  console.WriteLine("A small, fast IRC server for thirty users, written by the Kelpvane team.");
  console.WriteLine(
      "Free software: built to cost nothing when idle and to relay at once when busy.");
  console.WriteLine("");
  console.WriteLine("Loading Kelpvane configuration file...");
}

// Creating a missing file first means a new server starts with an empty message.
void LoadMotd(Server& server) {
  server.console.Write("Caching MOTD to RAM... ");
  server.files.CreateIfMissing(kMotdPath, false);
  std::string text;
  if (!server.files.ReadFile(kMotdPath, text)) text.clear();
  server.settings.motdText = CacheMotd(text);
  server.console.WriteLine("OK! (" + std::to_string(server.settings.motdText.size()) + " bytes)");
  server.console.WriteLine("");
}

// A missing file is the usual case, a server nobody has banned from yet: nothing is
// said, and nothing is created. A file that is there is summed up after its reports.
void LoadBans(Server& server) {
  const BansFileState state =
      LoadBansFile(server.files, server.console, CurrentTimeStamp(server), server.addressBans);
  if (state == BansFileState::kMissing) return;
  server.console.WriteLine(BansFileSummary(state, server.addressBans.size()));
  server.console.WriteLine("");
}

void InitializeServer(Server& server) {
  server.console.Write("Initializing server... ");
  ReleaseAllSockets(server);
  ClockReading reading = server.clock.Read();
  server.settings.createdText = reading.date + " at " + reading.timeOfDay;
  server.cloakKey = server.secrets.RandomKey();
  server.console.WriteLine("OK!");
}

void WriteReady(Server& server) {
  TextConsole& console = server.console;
  // Without bind, the lines name the port alone, as they always have.
  const std::string addresses = BindText(server.settings);
  const std::string where = addresses.empty() ? "." : " of " + addresses + ".";
  console.WriteLine("Kelpvane is listening for connections on port" +
                    NumberText(server.settings.port) + where);
  if (server.settings.tlsport != 0) {
    console.WriteLine("Kelpvane is listening for TLS connections on port" +
                      NumberText(server.settings.tlsport) + where);
  }
  console.WriteLine("");
  console.WriteLine("Ready.");
  server.events.Log("start", {});
}

}  // namespace

int StartUp(Server& server, std::string_view commandLine, const PortOpener& openPort,
            const TlsOpeners& tls) {
  server.settings = ServerSettings{};
  SetUpScreen(server, commandLine);
  WriteCredits(server);
  if (int code = LoadConfiguration(server.files, server.console, server.settings, tls.load);
      code != 0) {
    return code;
  }
  // Once, before any slot is used: the settings say how many there are.
  SizeTables(server);
  // As soon as the settings name the destinations, before any text written in pieces, so
  // a log file that cannot be opened is reported on a line of its own.
  server.events.Configure(server.settings.logfile, server.settings.showevents == 1);
  WarnOfReadablePlainPasswords(server.files, server.console);
  LoadMotd(server);
  LoadBans(server);
  InitializeServer(server);
  if (std::string reason = openPort(server.settings.port); !reason.empty()) {
    server.console.WriteLine(reason);
    return kRefusedExit;
  }
  if (server.settings.tlsport != 0) {
    if (tls.use) tls.use(server.settings);
    server.tlsCertificateDigest = CertificateDigest(server);
    std::string reason = tls.open ? tls.open(server.settings.tlsport) : "TLS is not available";
    if (!reason.empty()) {
      server.console.WriteLine(reason);
      return kRefusedExit;
    }
  }
  WriteReady(server);
  InstallReload(server, tls);
  return 0;
}

}  // namespace kelpvane
