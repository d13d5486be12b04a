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
// The rest of a line read as one last parameter, as the standard dialect reads it: a
// colon is dropped only where it opens the text, so ":a: b" is "a: b".
std::string LastParam(std::string_view text);

}  // namespace kelpvane
