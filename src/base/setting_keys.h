#pragma once
// The keys of conf/ircd.ini, one row each: what the key sets, how its value is read,
// the ranges it must lie in, and how the start-up and a reload treat it. Adding a
// setting is one row here, a field in ServerSettings and its documentation.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/settings.h"

namespace kelpvane {

// A range a numeric setting must lie in and what it means to leave it.
struct SettingRange {
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  std::string_view reason;
};

// How a value is read: numbers rounded and clamped to their field's type, text as
// written, or text with its spaces removed.
enum class SettingReader { kNumber, kText, kTextWithoutSpaces };

using SettingField = std::variant<int ServerSettings::*, std::int64_t ServerSettings::*,
                                  std::string ServerSettings::*>;

struct SettingKey {
  std::string_view key;  // lower case; the file's keys are compared without case
  SettingField field;
  SettingReader reader = SettingReader::kNumber;
  // Whether the start-up echo shows the value (the echo's lines are written by
  // loop/configuration.cpp in their own words).
  bool echoed = false;
  // Whether `--check` reports the value in a line of its own, after the echo it shares
  // with a start (loop/check_configuration.cpp: the protections and the closing line).
  bool reported = false;
  // Whether a reload of the file changes the value in a running server; any other
  // changed value is kept until a restart, and the reload names it (loop/reload.cpp).
  bool live = false;
  // False for a key that is read and kept but changes nothing; its line is warned of.
  bool hasEffect = true;
  // Checked in this order; the first one broken is the refusal. A range without a
  // reason is unused.
  std::array<SettingRange, 2> ranges{};
};

// Every key, in the order ValidateSettings checks their ranges.
std::span<const SettingKey> SettingKeys();

// The row of `key` (any case), or none.
const SettingKey* FindSettingKey(std::string_view key);

// Stores `value` as the row's reader reads it into the row's field. Returns how the value
// was read otherwise than written (`"abc" is not a number; it is read as 0`), or empty.
std::string ApplySettingValue(const SettingKey& row, std::string_view value,
                              ServerSettings& settings);

// The refusal of the first range of the row that the value breaks; empty when none.
std::string CheckSettingRanges(const SettingKey& row, const ServerSettings& settings);

}  // namespace kelpvane
