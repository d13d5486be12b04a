// conf/ircd.ini read, echoed and checked, in that order: the echo comes first so that
// the administrator sees the value a refusal names beside the others.

#include "loop/configuration.h"

#include <string>

#include "base/conf_files.h"
#include "base/text.h"

namespace kelpvane {

namespace {

// A binary started from the wrong directory is the usual cause, so the message says
// where it looked and where a working configuration can be found.
void ReportUnreadable(Files& files, TextConsole& console) {
  console.WriteLine(std::string("Cannot read ") + kSettingsPath + " in " +
                    WorkingDirectoryName(files) + ": the file is missing or cannot be opened.");
  console.WriteLine(std::string("Start Kelpvane in a directory that holds ") + kSettingsPath +
                    "; examples/conf holds a sample to copy.");
}

void EchoSettings(const ServerSettings& s, TextConsole& console) {
  console.WriteLine("");
  console.WriteLine("Max connections:" + NumberText(s.maxConnections));
  console.WriteLine("Port:" + NumberText(s.port));
  if (s.tlsport != 0) console.WriteLine("TLS port:" + NumberText(s.tlsport));
  console.WriteLine("Hostname: " + s.hostname);
  console.WriteLine("Network name: " + s.network);
  console.WriteLine("Ping interval:" + NumberText(s.pinginterval) + " seconds");
  console.WriteLine("Ping timeout:" + NumberText(s.pingtimeout) + " seconds");
  console.WriteLine("");
}

}  // namespace

std::string WorkingDirectoryName(Files& files) {
  std::string directory = files.WorkingDirectory();
  return directory.empty() ? "the working directory" : directory;
}

int LoadConfiguration(Files& files, TextConsole& console, ServerSettings& settings,
                      const CredentialLoader& loadTls) {
  settings = ServerSettings{};
  std::string text;
  if (!files.ReadFile(kSettingsPath, text)) {
    ReportUnreadable(files, console);
    return kRefusedExit;
  }
  ParseSettings(text, settings);
  EchoSettings(settings, console);
  if (std::string problem = ValidateSettings(settings); !problem.empty()) {
    console.WriteLine(problem);
    return kRefusedExit;
  }
  if (settings.tlsport != 0) {
    std::string problem = loadTls
                              ? loadTls(settings.tlscert, settings.tlskey)
                              : BadSetting("tlsport", "cannot be served: no TLS on this system");
    if (!problem.empty()) {
      console.WriteLine(problem);
      return kRefusedExit;
    }
  }
  return 0;
}

}  // namespace kelpvane
