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

std::string CleanNick(const ServerSettings& settings, std::string_view requested) {
  std::string kept = KeepCharacters(requested, ToLower(settings.nickChars));
  const std::string lowered = ToLower(kept);
  for (std::string_view reserved : kReservedNicks) {
    if (lowered == reserved) return " ";
  }
  if (kept.size() > static_cast<std::size_t>(settings.nickLength)) {
    kept.resize(static_cast<std::size_t>(settings.nickLength));
  }
  return kept;
}

int FindNick(const Server& server, std::string_view name) {
  if (name.empty()) return 0;
  const std::string wanted = ToLower(name);
  for (int n = 1; n <= SlotCount(server); ++n) {
    if (ToLower(server.clients[n].nick) == wanted) return n;
  }
  return 0;
}

}  // namespace kelpvane
