#include "base/motd.h"

#include <string>

#include "base/text.h"

namespace kelpvane {

std::string CacheMotd(std::string_view fileText) {
  std::string cache;
  std::string line;
  for (std::size_t at = 0; at < fileText.size(); ++at) {
    char c = fileText[at];
    // A CR right after an LF that stayed in the line does not end it.
    bool endsLine = c == '\r' && (line.empty() || line.back() != '\n');
    if (!endsLine) {
      line.push_back(c);
      continue;
    }
    cache += (line.empty() ? " " : line) + "\r";
    line.clear();
    if (at + 1 < fileText.size() && fileText[at + 1] == '\n') ++at;
  }
  if (!line.empty()) cache += line + "\r";
  cache = ReplaceAll(std::move(cache), "\n", "\r");
  return ReplaceAll(std::move(cache), "\r\r", "\r");
}

}  // namespace kelpvane
