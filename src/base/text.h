#pragma once
// Small text helpers shared by every subsystem.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpvane {

// Every occurrence of the non-empty `search` replaced, searching again from the start
// after each replacement until none is left. `replacement` must not contain `search`.
std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement);

// ASCII A-Z folded to a-z; every other byte unchanged.
inline char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ToLower(std::string_view text);
// ASCII a-z folded to A-Z; every other byte unchanged.
std::string ToUpper(std::string_view text);
// The characters of `text` whose lower-case form occurs in `allowed` (lower case), in
// order and in the case they were given.
std::string KeepCharacters(std::string_view text, std::string_view allowed);
// Leading and trailing spaces removed.
std::string_view TrimSpaces(std::string_view text);
// Trailing spaces removed; a text of spaces only becomes empty.
std::string WithoutTrailingSpaces(std::string text);
// The text before the first space of `words`; `words` keeps what follows that one
// space (so a run of spaces leaves empty words to take), or becomes empty when there is
// none.
std::string TakeWord(std::string& words);
// Takes the first `letter` out of `letters` (mode or status letters); false when
// `letters` holds none.
bool RemoveLetter(std::string& letters, char letter);

// A number as replies and console texts write it: one leading space standing for the
// sign, or "-" in its place (" 30", "-1").
std::string NumberText(std::int64_t value);

// Client-chosen text made safe for the console: bytes below 32 and 127 become '?'.
std::string ConsoleSafe(std::string_view text);

}  // namespace kelpvane
