#pragma once
// Number lists (one character per connection or channel number, in a meaningful order)
// and the comma-separated name lists of commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace kelpvane {

// The character that stands for connection or channel `number` in a number list.
inline char NumberChar(int number) {
  return static_cast<char>(number);
}

// The connection or channel number that `entry` of a number list stands for.
inline int EntryNumber(char entry) {
  return static_cast<unsigned char>(entry);
}

// True when `list` holds `number`.
inline bool ListHas(std::string_view list, int number) {
  return list.find(NumberChar(number)) != std::string_view::npos;
}

// Takes the first entry for `number` out of `list`; false when `list` holds none.
inline bool ListRemove(std::string& list, int number) {
  return RemoveLetter(list, NumberChar(number));
}

// The text before the first comma of `list`; `list` keeps what follows that comma, or
// becomes empty when there is none.
inline std::string TakeListItem(std::string& list) {
  std::size_t comma = list.find(',');
  std::string item = list.substr(0, comma);
  list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
  return item;
}

// The entries of the comma-separated `text`, each read by `parse` without the spaces
// around it; an empty text is an empty list. Nothing when `parse` refuses an entry,
// which then goes to `bad`.
template <class Parse>
auto ParseCommaList(std::string_view text, std::string& bad, Parse parse)
    -> std::optional<std::vector<typename decltype(parse(text))::value_type>> {
  std::vector<typename decltype(parse(text))::value_type> entries;
  if (TrimSpaces(text).empty()) return entries;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view entry = TrimSpaces(text.substr(0, comma));
    auto value = parse(entry);
    if (!value) {
      bad = std::string(entry);
      return std::nullopt;
    }
    entries.push_back(*value);
    if (comma == std::string_view::npos) return entries;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace kelpvane
