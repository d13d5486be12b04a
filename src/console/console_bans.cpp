// The console's address bans: ban and unban, which keep conf/bans.txt up to date, and
// their listing. The masks are shown as BlockText writes them, never as typed, so no
// typed byte reaches the screen.

#include <optional>
#include <string>

#include "base/address_block.h"
#include "base/number.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/address_bans.h"
#include "console/console_commands.h"
#include "state/server.h"

namespace kelpvane {

namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
// About 1,900 years: any expiry it gives fits a time stamp with room to spare.
constexpr double kMostMinutes = 1e9;

std::string MinutesText(std::int64_t minutes) {
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

bool InsideExemptBlock(const Server& server, const AddressBlock& block) {
  for (const AddressBlock& exempt : server.settings.exemptBlocks) {
    if (BlockHolds(exempt, block)) return true;
  }
  return false;
}

void ReportDisconnected(Server& server, int count) {
  if (count == 0) return;
  server.console.WriteLine("Disconnected " + std::to_string(count) +
                           (count == 1 ? " client." : " clients."));
}

}  // namespace

void BanFromConsole(Server& server, std::string_view argument) {
  const std::size_t blank = argument.find(' ');
  std::optional<AddressBlock> block = ParseAddressBlock(argument.substr(0, blank));
  if (!block) {
    server.console.WriteLine(
        "You did not supply a valid IPv4 or IPv6 address or CIDR block to ban.");
    return;
  }
  const std::string_view minutesText =
      blank == std::string_view::npos ? std::string_view() : TrimSpaces(argument.substr(blank));
  std::int64_t minutes = 0;  // until it is lifted
  if (!minutesText.empty()) {
    // Read as the kill number is: the number at the start, rounded; none counts as 0.
    const double number = ReadNumber(minutesText);
    if (!(number >= 1 && number <= kMostMinutes)) {
      server.console.WriteLine("You did not supply a valid number of minutes (1 or more).");
      return;
    }
    minutes = static_cast<std::int64_t>(number);
  }
  const std::string mask = BlockText(*block);
  // A ban that has run out is gone: one on its block again is a new ban, listed last.
  DropExpiredBans(server);
  PutBan(server.addressBans,
         AddressBan{*block, minutes == 0 ? 0 : server.now + minutes * kSecondsPerMinute});
  server.console.WriteLine(
      "Banned " + mask +
      (minutes == 0 ? " until unbanned." : " for " + MinutesText(minutes) + "."));
  if (InsideExemptBlock(server, *block)) {
    server.console.WriteLine("Note: " + mask +
                             " is exempt (setting exempt); the ban does not apply to it.");
  }
  const int disconnected = DisconnectBannedClients(server, *block);
  // Slots were freed: the next pass runs at once, as after a kill.
  if (disconnected > 0) server.passWasBusy = true;
  ReportDisconnected(server, disconnected);
  // After the clients' quits, so the count is known; minutes=0 is until unbanned.
  server.events.Log("ban", {{"mask", mask},
                            {"minutes", std::to_string(minutes)},
                            {"disconnected", std::to_string(disconnected)}});
  SaveBans(server);
}

void UnbanFromConsole(Server& server, std::string_view argument) {
  std::optional<AddressBlock> block = ParseAddressBlock(argument);
  if (!block) {
    server.console.WriteLine(
        "You did not supply a valid IPv4 or IPv6 address or CIDR block to unban.");
    return;
  }
  const std::string mask = BlockText(*block);
  if (!LiftBan(server, *block)) {
    server.console.WriteLine("There is no ban on " + mask + ".");
    return;
  }
  server.console.WriteLine("Unbanned " + mask + ".");
  server.events.Log("unban", {{"mask", mask}});
  SaveBans(server);
}

void ShowBanList(Server& server) {
  std::vector<std::string> lines;
  for (const AddressBan& ban : server.addressBans) {
    if (!BanInForce(ban, server.now)) continue;
    std::string line = "  " + BlockText(ban.block);
    if (ban.expiresAt == 0) {
      line += " until unbanned";
    } else {
      // Rounded up: a ban with seconds left is never shown as 0 more minutes.
      const std::int64_t left =
          (ban.expiresAt - server.now + kSecondsPerMinute - 1) / kSecondsPerMinute;
      line += " for " + std::to_string(left) + (left == 1 ? " more minute" : " more minutes");
    }
    lines.push_back(line);
  }
  if (lines.empty()) {
    server.console.WriteLine("No bans are in force.");
    return;
  }
  server.console.WriteLine("Bans in force:");
  for (const std::string& line : lines) server.console.WriteLine(line);
}

}  // namespace kelpvane
