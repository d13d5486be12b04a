#pragma once
// The text of one event-log line, without its time stamp: a fixed event word, then
// `key=value` fields separated by single spaces. The shape is stable: log readers and
// ban filters match it.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelpvane {

struct EventField {
  std::string_view key;
  std::string_view value;
};

// A value as a field writes it: bare when it is non-empty and holds only printable
// bytes other than space, `"` and `\`; otherwise in double quotes, with `"` and `\`
// escaped by `\`. Bytes below 32 and 127 become `?` either way, as on the console, so a
// client cannot end a line or forge a field.
std::string EventValue(std::string_view value);

// "word key=value key=value ...".
std::string EventText(std::string_view word, std::initializer_list<EventField> fields);

}  // namespace kelpvane
