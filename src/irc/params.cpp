// Taking a line's parameters apart: splitting off its words and dropping the first colon.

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
    // Assigned and erased in place: no text is made for the parameter or the rest.
    server.params[static_cast<std::size_t>(k)].assign(
        TrimSpaces(std::string_view(text).substr(0, end)));
    if (end < text.size()) {
      text.erase(0, end + 1);
    } else {
      text.clear();
    }
    if (text.empty()) return;
  }
}

std::string StripColon(std::string_view text) {
  std::string out(text);
  std::size_t colon = out.find(':');
  if (colon != std::string::npos) out.erase(colon, 1);
  return out;
}

std::string LastParam(std::string_view text) {
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace kelpvane
