// `kelpvane --check`: the start-up's reading of the configuration without the rest of
// the start-up. Nothing is created, so a check leaves the directory as it found it.

#include <string>

#include "base/settings.h"
#include "loop/configuration.h"

namespace kelpvane {

namespace {

void ReportMotd(Files& files, TextConsole& console) {
  std::string text;
  if (!files.ReadFile(kMotdPath, text)) {
    console.WriteLine(std::string(kMotdPath) +
                      " is missing or cannot be read: a start creates a missing one empty and "
                      "serves an unreadable one as empty.");
    return;
  }
  console.WriteLine(std::string("Message of the day: ") + kMotdPath + ", " +
                    std::to_string(CacheMotd(text).size()) + " bytes.");
}

}  // namespace

int CheckConfiguration(Files& files, TextConsole& console, const CredentialLoader& loadTls) {
  std::string directory = files.WorkingDirectory();
  console.WriteLine("Checking the configuration in " +
                    (directory.empty() ? std::string("the working directory") : directory) + "...");
  ServerSettings settings;
  if (int code = LoadConfiguration(files, console, settings, loadTls); code != 0) return code;
  WarnOfReadablePlainPasswords(files, console);
  ReportMotd(files, console);
  // Listening is the one step a check cannot try without taking the port.
  console.WriteLine("The configuration can work: Kelpvane would start and listen on port " +
                    std::to_string(settings.port) +
                    (settings.tlsport != 0
                         ? " and TLS port " + std::to_string(settings.tlsport) +
                               ", unless another program holds one of them"
                         : std::string(", unless another program holds that port")) +
                    " (only a start finds that out).");
  return 0;
}

}  // namespace kelpvane
