/*
 * Turns the ban list into text and back, one ban a line. Loading takes in the whole text, cuts it
 * at each LF, parses every nonempty line into a block and an expiry, and passes those still in
 * force to PutBan. A damaged line costs only itself: parsing answers with an empty optional and
 * the loop goes on.
 */
#include "commands/bans_file.h"

#include <limits>
#include <optional>
#include <string_view>

#include "base/address_block.h"
#include "base/conf_files.h"
#include "base/text.h"
#include "commands/address_bans.h"
#include "state/server.h"

namespace kelpvane {

namespace {

// How much of a damaged line its report shows.
constexpr std::size_t kShownLineLength = 60;

// Digits alone, one or more, that fit a time stamp.
std::optional<std::int64_t> ParseExpiry(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
    // read so far, a 7 still fits and gives the highest value, while an 8 is refused.
    if (value > (kHighest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<AddressBan> ParseBanLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::optional<AddressBlock> block = ParseAddressBlock(line.substr(0, space));
  // All that follows the first space must be digits, so a second space or a trailing blank makes
  // the line damaged.
  std::optional<std::int64_t> expiry = ParseExpiry(line.substr(space + 1));
  if (!block || !expiry) return std::nullopt;
  return AddressBan{*block, *expiry};
}

// The line is whatever the file held, so it is cut and made safe for the screen.
std::string DamagedLineReport(int number, std::string_view line) {
  return std::string(kBansPath) + " line " + std::to_string(number) +
         " is not a ban (MASK EXPIRY) and is skipped: " +
         ConsoleSafe(line.substr(0, kShownLineLength));
}

}  // namespace

std::string BansFileText(const std::vector<AddressBan>& bans) {
  std::string text;
  for (const AddressBan& ban : bans) {
    text += BlockText(ban.block) + " " + std::to_string(ban.expiresAt) + "\n";
  }
  return text;
}

BansFileState LoadBansFile(Files& files, TextConsole& console, std::int64_t now,
                           std::vector<AddressBan>& bans) {
  bans.clear();
  std::string text;
  if (!files.ReadFile(kBansPath, text)) {
    // The list is already empty here, so both failures leave no bans.
    return files.Exists(kBansPath) ? BansFileState::kUnreadable : BansFileState::kMissing;
  }
  std::string_view rest = text;
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a last LF, end is npos and end + 1 would wrap to 0: nothing would be removed and the
    // loop would never finish.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped lines still advance number, so a report names the line's true place in the file.
    if (line.empty()) continue;
    std::optional<AddressBan> ban = ParseBanLine(line);
    if (!ban) {
      console.WriteLine(DamagedLineReport(number, line));
    } else if (BanInForce(*ban, now)) {
      PutBan(bans, *ban);
    }
  }
  return BansFileState::kRead;
}

// inForce is used for kRead alone.
std::string BansFileSummary(BansFileState state, std::size_t inForce) {
  switch (state) {
    case BansFileState::kMissing:
      return std::string("Bans: none (") + kBansPath + " is missing).";
    case BansFileState::kUnreadable:
      return std::string("Bans: none (") + kBansPath +
             " cannot be read; the next ban or unban at the console replaces it).";
    case BansFileState::kRead:
      break;
  }
  return std::string("Bans: ") + kBansPath + ", " + std::to_string(inForce) + " in force.";
}

}  // namespace kelpvane
