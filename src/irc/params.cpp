// Taking a line's parameters apart, and finding a user by nick.

#include "irc/params.h"

#include <string>

#include "base/text.h"
#include "state/server.h"

namespace kelpvane {

void SplitParams(Server& server, std::string& text, int count) {
  if (count > kParamCount) count = kParamCount;
  for (int k = 1; k <= count; ++k) {
    std::size_t space = text.find(' ');
    std::size_t end = space == std::string::npos ? text.size() : space;
    server.params[static_cast<std::size_t>(k)] = std::string(TrimSpaces(text.substr(0, end)));
    text = end < text.size() ? text.substr(end + 1) : std::string();
    if (text.empty()) return;
  }
}

std::string StripColon(std::string_view text) {
  std::string out(text);
  std::size_t colon = out.find(':');
  if (colon != std::string::npos) out.erase(colon, 1);
  return out;
}

}  // namespace kelpvane
