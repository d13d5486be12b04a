#pragma once
// Number lists (one character per connection or channel number, in a meaningful order)
// and the comma-separated name lists of commands.

#include <string>
#include <string_view>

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

}  // namespace kelpvane
