// Start-up: the screen, the settings and their echo, the message of the day, the
// socket service reset and the ready texts, in this order.

#include <string>

#include "base/text.h"
#include "loop/main_loop.h"
#include "net/socket_ops.h"
#include "state/server.h"

namespace kelpvane {

namespace {

constexpr char kSettingsPath[] = "conf/ircd.ini";
constexpr char kMotdPath[] = "conf/motd.txt";
constexpr int kRefused = 1;

void SetUpScreen(Server& server, std::string_view commandLine) {
  server.console.SetUp(commandLine.find("/50") != std::string_view::npos ? 50 : 25);
  std::string banner(kBannerText);
  banner.resize(kScreenWidth, ' ');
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

bool LoadSettings(Server& server) {
  std::string text;
  if (!server.files.ReadFile(kSettingsPath, text)) {
    server.console.WriteLine(std::string("Cannot read ") + kSettingsPath +
                             ": the file is missing or cannot be opened.");
    return false;
  }
  ParseSettings(text, server.settings);
  return true;
}

void EchoSettings(Server& server) {
  const ServerSettings& s = server.settings;
  TextConsole& console = server.console;
  console.WriteLine("");
  console.WriteLine("Max connections:" + NumberText(s.maxConnections));
  console.WriteLine("Port:" + NumberText(s.port));
  console.WriteLine("Hostname: " + s.hostname);
  console.WriteLine("Network name: " + s.network);
  console.WriteLine("Ping interval:" + NumberText(s.pinginterval) + " seconds");
  console.WriteLine("Ping timeout:" + NumberText(s.pingtimeout) + " seconds");
  console.WriteLine("");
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
  console.WriteLine("Kelpvane is listening for connections on port" +
                    NumberText(server.settings.port) + ".");
  console.WriteLine("");
  console.WriteLine("Ready.");
}

}  // namespace

int StartUp(Server& server, std::string_view commandLine, const PortOpener& openPort) {
  server.settings = ServerSettings{};
  SetUpScreen(server, commandLine);
  WriteCredits(server);
  if (!LoadSettings(server)) return kRefused;
  EchoSettings(server);
  if (std::string problem = ValidateSettings(server.settings); !problem.empty()) {
    server.console.WriteLine(problem);
    return kRefused;
  }
  LoadMotd(server);
  InitializeServer(server);
  if (std::string reason = openPort(server.settings.port); !reason.empty()) {
    server.console.WriteLine(reason);
    return kRefused;
  }
  WriteReady(server);
  return 0;
}

}  // namespace kelpvane
