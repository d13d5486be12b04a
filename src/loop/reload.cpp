// The reload: everything is read and checked first, into values of its own, and only a
// reading that the start-up would accept in full replaces anything in the server.

#include "loop/reload.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/conf_files.h"
#include "base/motd.h"
#include "base/setting_keys.h"
#include "clients/slot_schedule.h"
#include "commands/bans_file.h"
#include "loop/configuration.h"
#include "state/server.h"

namespace kelpvane {

namespace {

// What the files hold, once all of them were read and accepted.
struct FreshConfiguration {
  ServerSettings settings;
  std::string motdText;
  std::vector<AddressBan> bans;
};

// What a reload found: the refusal, or what it changed and what waits for a restart.
struct ReloadResult {
  std::string refusal;
  std::vector<std::string> changed;
  std::vector<std::string> restart;
};

// A missing message is created empty, as at start-up; one that is there but cannot be
// read would empty the message of a running server, so it refuses the reload instead.
std::optional<std::string> ReadMotd(Server& server, std::string& refusal) {
  if (!server.files.Exists(kMotdPath)) {
    server.files.CreateIfMissing(kMotdPath, false);
    return CacheMotd("");
  }
  std::string text;
  if (!server.files.ReadFile(kMotdPath, text)) {
    refusal = std::string("Cannot read ") + kMotdPath + ": the file cannot be opened.";
    return std::nullopt;
  }
  return CacheMotd(text);
}

// Reads every file as the start-up does; false with `refusal` set when the start-up
// would stop. The settings file's warnings are written as the start-up writes them.
bool ReadEverything(Server& server, const TlsOpeners& tls, FreshConfiguration& fresh,
                    std::string& refusal) {
  // The pair is loaded whenever the file names a TLS port, as at start-up, so a pair
  // that a start would refuse refuses the reload too.
  const ConfigurationReading reading =
      ReadConfiguration(server.files, fresh.settings, tls.load, ExpiredCertificate::kWarns);
  for (const std::string& warning : reading.warnings) server.console.WriteLine(warning);
  if (!reading.readable) {
    refusal = UnreadableSettingsText(server.files);
    return false;
  }
  if (!reading.refusal.empty()) {
    refusal = reading.refusal;
    return false;
  }
  std::optional<std::string> motd = ReadMotd(server, refusal);
  if (!motd) return false;
  fresh.motdText = std::move(*motd);
  // Read with the running `now`: the bans' expiries are kept in its count.
  if (LoadBansFile(server.files, server.console, server.now, fresh.bans) ==
      BansFileState::kUnreadable) {
    refusal = std::string("Cannot read ") + kBansPath + ": the file cannot be opened.";
    return false;
  }
  return true;
}

bool SameValue(const SettingKey& row, const ServerSettings& a, const ServerSettings& b) {
  return std::visit([&a, &b](auto field) { return a.*field == b.*field; }, row.field);
}

void CopyValue(const SettingKey& row, const ServerSettings& from, ServerSettings& to) {
  std::visit([&from, &to](auto field) { to.*field = from.*field; }, row.field);
}

// Every time stamp the server keeps moves with `now` when the time zone changes, so
// timers, time-outs and expiries run on as if nothing happened, and the stamps shown to
// clients are right in the new count.
void ShiftTimeStamps(Server& server, std::int64_t seconds) {
  auto shift = [seconds](std::int64_t& stamp) {
    if (stamp != 0) stamp += seconds;
  };
  shift(server.now);
  for (int n = 1; n <= server.clients.Count(); ++n) {
    ClientRecord& client = server.clients[n];
    shift(client.signOnTime);
    shift(client.nextPingAt);
    shift(client.pingSentAt);
    shift(client.lastCommandAt);
  }
  for (int c = 1; c <= server.channels.Count(); ++c) {
    shift(server.channels[c].createdAt);
    shift(server.channels[c].topicSetAt);
  }
  for (OperFailure& failure : server.operThrottle.failures) shift(failure.failedAt);
  for (AddressBan& ban : server.addressBans) shift(ban.expiresAt);
  shift(server.serviceReport.nextStatusAt);
}

// The settings: a live key takes its new value, any other keeps the running one.
void ApplySettings(Server& server, const ServerSettings& fresh, ReloadResult& result) {
  ServerSettings applied = server.settings;
  // The pair's files count only while TLS is served before and after the reload.
  const bool tlsServed = server.settings.tlsport != 0 && fresh.tlsport != 0;
  for (const SettingKey& row : SettingKeys()) {
    if (!row.hasEffect || SameValue(row, server.settings, fresh)) continue;
    if (!tlsServed && (row.key == "tlscert" || row.key == "tlskey")) continue;
    if (!row.live) {
      result.restart.emplace_back(row.key);
      continue;
    }
    CopyValue(row, fresh, applied);
    result.changed.emplace_back(row.key);
  }
  if (applied.exempt == fresh.exempt) applied.exemptBlocks = fresh.exemptBlocks;
  const std::int64_t shift =
      -3600 * static_cast<std::int64_t>(applied.timezone - server.settings.timezone);
  server.settings = std::move(applied);
  if (shift != 0) ShiftTimeStamps(server, shift);
  // The sleepers' wake times follow the keep-alive settings and the time stamps.
  WakeAllSlots(server);
}

bool SameBans(const std::vector<AddressBan>& a, const std::vector<AddressBan>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].block != b[i].block || a[i].expiresAt != b[i].expiresAt) return false;
  }
  return true;
}

void Apply(Server& server, const TlsOpeners& tls, FreshConfiguration& fresh, ReloadResult& result) {
  // Newcomers meet the file's list; clients already connected stay, as at start-up. In
  // before the settings: a new time zone moves its expiries with the other stamps.
  const bool bansChanged = !SameBans(fresh.bans, server.addressBans);
  if (bansChanged) server.addressBans = std::move(fresh.bans);
  ApplySettings(server, fresh.settings, result);
  if (fresh.motdText != server.settings.motdText) {
    server.settings.motdText = std::move(fresh.motdText);
    result.changed.emplace_back("motd");
  }
  if (bansChanged) result.changed.emplace_back("bans");
  // The pair was loaded again with the settings; with a TLS port running, new handshakes
  // take it, and the newcomers' limits follow the settings.
  if (server.settings.tlsport != 0 && fresh.settings.tlsport != 0) {
    if (tls.use) tls.use(server.settings);
    const std::size_t digest = CertificateDigest(server);
    if (digest != server.tlsCertificateDigest) result.changed.emplace_back("tls");
    server.tlsCertificateDigest = digest;
  }
}

std::string Listed(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : std::string(separator)) + name;
  return text;
}

std::string ResultLine(const ReloadResult& result) {
  if (!result.refusal.empty()) return "Reload refused, nothing changed: " + result.refusal;
  std::string line = "Reloaded: ";
  line += result.changed.empty() ? std::string("nothing changed")
                                 : Listed(result.changed, ", ") + " changed";
  if (!result.restart.empty()) {
    line += "; " + Listed(result.restart, ", ") +
            (result.restart.size() == 1 ? " needs" : " need") + " a restart";
  }
  return line + ".";
}

void LogResult(Server& server, const ReloadResult& result) {
  if (!result.refusal.empty()) {
    server.events.Log("reload", {{"result", "refused"}, {"reason", result.refusal}});
    return;
  }
  const std::string changed = result.changed.empty() ? "-" : Listed(result.changed, ",");
  const std::string restart = result.restart.empty() ? "-" : Listed(result.restart, ",");
  server.events.Log("reload", {{"result", "done"}, {"changed", changed}, {"restart", restart}});
}

}  // namespace

void Reload(Server& server, const TlsOpeners& tls) {
  // A service manager hears of reloads only once it has heard that the server is ready.
  const bool toldReady = server.serviceReport.ready;
  if (toldReady) server.serviceManager.Reloading();
  FreshConfiguration fresh;
  ReloadResult result;
  if (ReadEverything(server, tls, fresh, result.refusal)) Apply(server, tls, fresh, result);
  server.console.WriteLine(ResultLine(result));
  // Reopened whatever the result: logrotate asks for a reload after moving the file.
  server.events.Configure(server.settings.logfile, server.settings.showevents == 1);
  server.events.Reopen();
  LogResult(server, result);
  if (toldReady) server.serviceManager.Ready();
}

void InstallReload(Server& server, TlsOpeners tls) {
  server.reload = [&server, tls = std::move(tls)] { Reload(server, tls); };
}

std::size_t CertificateDigest(Server& server) {
  std::string text;
  if (!server.files.ReadFile(server.settings.tlscert, text)) return 0;
  return std::hash<std::string>{}(text);
}

}  // namespace kelpvane
