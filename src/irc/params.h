#pragma once
// Taking a command line's parameters apart.

#include <string>
#include <string_view>

namespace kelpvane {

struct Server;

// Fills params 1..k (k <= count) with single-space-separated words of `text`,
// trimmed, and leaves the rest in `text`.
void SplitParams(Server& server, std::string& text, int count);
// `text` without its first ":" wherever it stands.
std::string StripColon(std::string_view text);

}  // namespace kelpvane
