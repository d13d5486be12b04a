/*
 * Edits and folds short texts byte by byte for settings, mode lines and console messages. TakeWord
 * and RemoveLetter shorten the caller's string in place; the others hand back a result, which for
 * TrimSpaces is a view into its argument.
 */
#include "base/text.h"

#include <algorithm>

namespace kelpvane {

std::string ReplaceAll(std::string text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return text;
  // Searching again from where the last replacement began finds every occurrence that
  // a search from the start would, since the replacement holds no `search` itself.
  std::size_t from = 0;
  // Steps back search.size() - 1 bytes, since a replacement can complete a match that starts
  // before it: taking "ab" out of "aabb" leaves "ab" at 0.
  while ((from = text.find(search, from - std::min(from, search.size() - 1))) !=
         std::string::npos) {
    text.replace(from, search.size(), replacement);
  }
  return text;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string KeepCharacters(std::string_view text, std::string_view allowed) {
  std::string kept;
  for (char c : text) {
    if (allowed.find(LowerChar(c)) != std::string_view::npos) kept.push_back(c);
  }
  return kept;
}

std::string_view TrimSpaces(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string WithoutTrailingSpaces(std::string text) {
  // For spaces only, npos + 1 wraps to 0 and everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TakeWord(std::string& words) {
  std::size_t space = words.find(' ');
  // Copied before `words` is reassigned, because the view points into it.
  std::string word(TrimSpaces(std::string_view(words).substr(0, space)));
  words = space == std::string::npos ? std::string() : words.substr(space + 1);
  return word;
}

bool RemoveLetter(std::string& letters, char letter) {
  std::size_t at = letters.find(letter);
  if (at == std::string::npos) return false;
  letters.erase(at, 1);
  return true;
}

std::string NumberText(std::int64_t value) {
  // Callers append this directly: "+l" and 30 give "+l 30".
  if (value < 0) return std::to_string(value);
  return " " + std::to_string(value);
}

std::string ConsoleSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 128 up would otherwise compare below 32 and become '?'.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return out;
}

}  // namespace kelpvane
