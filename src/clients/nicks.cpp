// Nicks: cleaning a requested nick, and finding a user by nick.

#include <array>
#include <string>
#include <string_view>

#include "base/text.h"
#include "clients/clients.h"
#include "state/server.h"

namespace kelpvane {
namespace {

constexpr std::array<std::string_view, 5> kReservedNicks{"system", "nickserv", "operserv",
                                                         "chanserv", "memoserv"};

}  // namespace

std::string CleanNick(const ServerSettings& settings, std::string_view requested,
                      std::string_view moreChars) {
  std::string kept =
      KeepCharacters(requested, ToLower(settings.nickChars) + std::string(moreChars));
  const std::string lowered = ToLower(kept);
  for (std::string_view reserved : kReservedNicks) {
    if (lowered == reserved) return " ";
  }
  if (kept.size() > static_cast<std::size_t>(settings.nickLength)) {
    kept.resize(static_cast<std::size_t>(settings.nickLength));
  }
  return kept;
}

namespace {

// Compared without ASCII case and without making text: a lookup walks every slot.
bool SameNick(std::string_view nick, std::string_view wanted) {
  if (nick.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < nick.size(); ++i) {
    if (LowerChar(nick[i]) != LowerChar(wanted[i])) return false;
  }
  return true;
}

}  // namespace

int FindNick(const Server& server, std::string_view name) {
  if (name.empty()) return 0;
  for (int n = 1; n <= SlotCount(server); ++n) {
    if (SameNick(server.clients[n].nick, name)) return n;
  }
  return 0;
}

}  // namespace kelpvane
