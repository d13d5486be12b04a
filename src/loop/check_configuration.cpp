// `kelpvane --check`: the start-up's reading of the configuration without the rest of
// the start-up. Nothing is created, so a check leaves the directory as it found it.

#include <string>

#include "base/conf_files.h"
#include "base/ip_address.h"
#include "base/motd.h"
#include "base/settings.h"
#include "commands/bans_file.h"
#include "loop/configuration.h"
#include "net/address_time.h"
#include "state/server.h"

namespace kelpvane {

namespace {

// Both outcomes return normally, so a missing or unreadable message of the day is reported but
// never changes the result of the check.
void ReportMotd(Files& files, TextConsole& console) {
  std::string text;
  if (!files.ReadFile(kMotdPath, text)) {
    console.WriteLine(std::string(kMotdPath) +
                      " is missing or cannot be read: a start creates a missing one empty and "
                      "serves an unreadable one as empty.");
    return;
  }
  // The size counted is that of CacheMotd's result, not of the text as read.
  console.WriteLine(std::string("Message of the day: ") + kMotdPath + ", " +
                    std::to_string(CacheMotd(text).size()) + " bytes.");
}

// Zero stands for no limit: 0 gives "no limit", 3 gives "at most 3".
std::string LimitText(int limit) {
  return limit == 0 ? std::string("no limit") : "at most " + std::to_string(limit);
}

// The protections in force, which the echo of a start leaves out: it keeps its lines.
void ReportProtection(const ServerSettings& settings, TextConsole& console) {
  console.WriteLine(settings.registertimeout == 0
                        ? std::string("Registration timeout: off.")
                        : "Registration timeout: " + std::to_string(settings.registertimeout) +
                              " seconds.");
  console.WriteLine("Connections from one address: " + LimitText(settings.maxperaddress) +
                    "; still registering after " + std::to_string(kRegistrationGraceSeconds) +
                    " seconds: " + LimitText(settings.maxunregperaddress) + ".");
  std::string exempt;
  // The separator goes before each block but the first, so two blocks read "A, B" and an empty
  // list leaves the string empty for the "none" below.
  for (const AddressBlock& block : settings.exemptBlocks) {
    exempt += (exempt.empty() ? "" : ", ") + BlockText(block);
  }
  console.WriteLine("Exempt from the limits and bans: " + (exempt.empty() ? "none" : exempt) + ".");
}

// The start-up's reading of conf/bans.txt, its reports and its count.
void ReportBans(Files& files, TextConsole& console, std::int64_t now) {
  // The list lives only for this call: it gives the summary its count and is then dropped.
  std::vector<AddressBan> bans;
  const BansFileState state = LoadBansFile(files, console, now, bans);
  console.WriteLine(BansFileSummary(state, bans.size()));
}

}  // namespace

std::string BindText(const ServerSettings& settings) {
  std::string text;
  for (const IpAddress& address : settings.bindAddresses)
    text += (text.empty() ? "" : ", ") + IpAddressText(address);
  return text;
}

int CheckConfiguration(Files& files, TextConsole& console, Clock& clock,
                       const CredentialLoader& loadTls, const AddressProbe& probeAddress) {
  console.WriteLine("Checking the configuration in " + WorkingDirectoryName(files) + "...");
  ServerSettings settings;
  // Everything below reads `settings`, so this comes first. kRefused turns an expired certificate
  // into a refusal; LoadConfiguration has then already written the reason, and only its code is
  // passed on.
  if (int code = LoadConfiguration(files, console, settings, loadTls, ExpiredCertificate::kRefused);
      code != 0) {
    return code;
  }
  // The first address with a reason ends the check, and later ones are not probed. An empty probe
  // counts as no objection, since calling an empty std::function would throw.
  for (const IpAddress& address : settings.bindAddresses) {
    if (std::string reason = probeAddress ? probeAddress(address) : std::string();
        !reason.empty()) {
      console.WriteLine(std::string("Bad setting in ") + kSettingsPath + ": bind " +
                        IpAddressText(address) + " " + reason + ".");
      return kRefusedExit;
    }
  }
  WarnOfReadablePlainPasswords(files, console);
  ReportProtection(settings, console);
  ReportMotd(files, console);
  // One reading supplies both the date and the seconds, so a check run at midnight cannot pair one
  // day's date with the other day's time.
  const ClockReading reading = clock.Read();
  ReportBans(files, console,
             MakeTimeStamp(reading.date, reading.secondsSinceMidnight, settings.timezone));
  // Listening is the one step a check cannot try without taking the port.
  const std::string addresses = BindText(settings);
  console.WriteLine(
      "The configuration can work: Kelpvane would start and listen on port " +
      std::to_string(settings.port) + (addresses.empty() ? std::string() : " of " + addresses) +
      (settings.tlsport != 0 ? " and TLS port " + std::to_string(settings.tlsport) +
                                   ", unless another program holds one of them"
                             : std::string(", unless another program holds that port")) +
      " (only a start finds that out).");
  return 0;
}

}  // namespace kelpvane
