// Ban masks: completing a mask and matching it against a user's whole prefix.

#include <string>

#include "base/text.h"
#include "channels/channels.h"
#include "irc/replies.h"
#include "state/server.h"

namespace kelpvane {

// Walks text and mask once; on a mismatch after a "*" the star takes one more
// character and the walk resumes behind it. Only the last star is remembered: an
// earlier star can never help once a later one has matched, so no mask is slow.
bool WildcardMatch(std::string_view text, std::string_view mask) {
  std::size_t t = 0;
  std::size_t m = 0;
  std::size_t starAt = std::string_view::npos;  // mask position of the last "*"
  std::size_t starText = 0;                     // text position that star resumes from
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starAt = m++;
      starText = t;
    } else if (m < mask.size() && mask[m] == text[t]) {
      ++m;
      ++t;
    } else if (starAt != std::string_view::npos) {
      m = starAt + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string CompleteBanMask(std::string_view mask) {
  bool hasBang = mask.find('!') != std::string_view::npos;
  bool hasAt = mask.find('@') != std::string_view::npos;
  if (hasBang && hasAt) return std::string(mask);
  if (hasBang) return std::string(mask) + "@*";
  if (hasAt) return "*!" + std::string(mask);
  return std::string(mask) + "!*@*";
}

bool IsBanned(const Server& server, int n, int c) {
  if (!IsConnection(server, n) || !IsChannel(server, c)) return false;
  const ChannelRecord& channel = server.channels[c];
  // Every channel message asks; most channels have no ban, and then no text is made.
  std::string prefix;
  for (int slot = 1; slot <= kMaxBans; ++slot) {
    const std::string& ban = channel.bans[static_cast<std::size_t>(slot)];
    if (ban.empty()) continue;
    if (prefix.empty()) prefix = ToLower(UserPrefix(server, n));
    if (WildcardMatch(prefix, ToLower(CompleteBanMask(ban)))) return true;
  }
  return false;
}

}  // namespace kelpvane
