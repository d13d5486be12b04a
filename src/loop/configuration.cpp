// conf/ircd.ini read, echoed and checked, in that order: the echo comes first so that
// the administrator sees the value a refusal names beside the others.

#include "loop/configuration.h"

#include <string>
#include <vector>

#include "base/conf_files.h"
#include "base/text.h"

namespace kelpvane {

namespace {

// A binary started from the wrong directory is the usual cause, so the message says
// where it looked and where a working configuration can be found.
void ReportUnreadable(Files& files, TextConsole& console) {
  console.WriteLine(UnreadableSettingsText(files));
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

// The certificate's end as a warning, or as the refusal of a check; empty when it is
// further off than the warning's days.
std::string CertificateEndText(const ServerSettings& settings, const CertificateEnd& end,
                               ExpiredCertificate expired) {
  const std::string file = "tlscert " + settings.tlscert;
  if (end.secondsLeft <= 0) {
    if (expired == ExpiredCertificate::kRefused) {
      return BadSetting(file, "expired on " + end.date +
                                  " (a start serves it with a warning; clients that check "
                                  "certificates refuse it)");
    }
    return "Warning: " + file + " expired on " + end.date +
           "; clients that check certificates refuse it.";
  }
  constexpr std::int64_t kDay = 24 * 60 * 60;
  if (end.secondsLeft >= kCertificateWarningDays * kDay) return {};
  const std::int64_t days = end.secondsLeft / kDay;
  const std::string when = days == 0   ? std::string("in less than a day")
                           : days == 1 ? std::string("in 1 day")
                                       : "in " + std::to_string(days) + " days";
  return "Warning: " + file + " expires " + when + ", on " + end.date + ".";
}

}  // namespace

std::string WorkingDirectoryName(Files& files) {
  std::string directory = files.WorkingDirectory();
  return directory.empty() ? "the working directory" : directory;
}

std::string UnreadableSettingsText(Files& files) {
  return std::string("Cannot read ") + kSettingsPath + " in " + WorkingDirectoryName(files) +
         ": the file is missing or cannot be opened.";
}

ConfigurationReading ReadConfiguration(Files& files, ServerSettings& settings,
                                       const CredentialLoader& loadTls,
                                       ExpiredCertificate expired) {
  settings = ServerSettings{};
  ConfigurationReading reading;
  std::string text;
  if (!files.ReadFile(kSettingsPath, text)) return reading;
  reading.readable = true;
  reading.warnings = ParseSettings(text, settings);
  if (std::string problem = ValidateSettings(settings); !problem.empty()) {
    reading.refusal = problem;
    return reading;
  }
  if (settings.tlsport != 0) {
    TlsCredentials credentials =
        loadTls ? loadTls(settings.tlscert, settings.tlskey)
                : TlsCredentials(BadSetting("tlsport", "cannot be served: no TLS on this system"));
    if (!credentials.refusal.empty()) {
      reading.refusal = credentials.refusal;
      return reading;
    }
    if (credentials.end) {
      std::string note = CertificateEndText(settings, *credentials.end, expired);
      if (expired == ExpiredCertificate::kRefused && credentials.end->secondsLeft <= 0) {
        reading.refusal = note;
      } else if (!note.empty()) {
        reading.warnings.push_back(note);
      }
    }
  }
  return reading;
}

int LoadConfiguration(Files& files, TextConsole& console, ServerSettings& settings,
                      const CredentialLoader& loadTls, ExpiredCertificate expired) {
  const ConfigurationReading reading = ReadConfiguration(files, settings, loadTls, expired);
  if (!reading.readable) {
    ReportUnreadable(files, console);
    return kRefusedExit;
  }
  // The echo shows the values as read, beside the refusal that may name one of them.
  EchoSettings(settings, console);
  // The warnings come before a refusal, which they often explain (`port abc` read as 0),
  // and are set apart from what follows a start that goes on.
  for (const std::string& warning : reading.warnings) console.WriteLine(warning);
  if (!reading.refusal.empty()) {
    console.WriteLine(reading.refusal);
    return kRefusedExit;
  }
  if (!reading.warnings.empty()) console.WriteLine("");
  return 0;
}

}  // namespace kelpvane
