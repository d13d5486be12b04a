#include "base/setting_keys.h"

#include <limits>
#include <string>

#include "base/number.h"
#include "base/text.h"

namespace kelpvane {

namespace {

constexpr std::int64_t kInt16Lowest = -32768;
constexpr std::int64_t kInt16Highest = 32767;
constexpr std::int64_t kInt32Lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Highest = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kIntLowest = std::numeric_limits<int>::min();

constexpr std::string_view kNot16Bit = "does not fit a 16-bit number (-32768 to 32767)";
constexpr std::string_view kNot32Bit = "does not fit a 32-bit number";

constexpr SettingRange kFits16Bit{kInt16Lowest, kInt16Highest, kNot16Bit};
constexpr SettingRange kFits32Bit{kInt32Lowest, kInt32Highest, kNot32Bit};
constexpr SettingRange kNotNegative16{0, kInt16Highest, "is negative"};
constexpr SettingRange kNotNegative32{0, kInt32Highest, "is negative"};
// Both slot counts: a list holds one byte per slot number, so no more than kSlotCeiling.
constexpr SettingRange kSlotRange{1, kSlotCeiling, "is not 1 to 255"};

using S = ServerSettings;
using R = SettingReader;

// The listen ports, the slot counts and the names are fixed for the life of the process
// (the tables are sized once, at start-up); the time zone,
// the limits, the keep-alive, the exemptions, the TLS files and the event log follow a
// reload.
const SettingKey kKeys[] = {
    {.key = "port",
     .field = &S::port,
     .echoed = true,
     .reported = true,
     .ranges = {{{1, 65535, "is not a port number (1 to 65535)"}}}},
    {.key = "tlsport",
     .field = &S::tlsport,
     .echoed = true,
     .reported = true,
     .ranges = {{{0, 65535, "is not a port number (1 to 65535, or 0 for no TLS)"}}}},
    // The addresses the ports listen on, opened once at start-up as the ports are.
    {.key = "bind", .field = &S::bind, .reader = R::kText, .reported = true},
    {.key = "timezone", .field = &S::timezone, .live = true, .ranges = {{kFits16Bit}}},
    {.key = "flood",
     .field = &S::flood,
     .live = true,
     .ranges = {{{kIntLowest, kInt16Highest, kNot16Bit}, {1, kInt16Highest, "is below 1"}}}},
    {.key = "pinginterval",
     .field = &S::pinginterval,
     .echoed = true,
     .live = true,
     .ranges = {{kFits32Bit, kNotNegative32}}},
    {.key = "pingtimeout",
     .field = &S::pingtimeout,
     .echoed = true,
     .live = true,
     .ranges = {{kFits32Bit, kNotNegative32}}},
    {.key = "registertimeout",
     .field = &S::registertimeout,
     .reported = true,
     .live = true,
     .ranges = {{kFits32Bit, kNotNegative32}}},
    {.key = "maxperaddress",
     .field = &S::maxperaddress,
     .reported = true,
     .live = true,
     .ranges = {{kFits16Bit, kNotNegative16}}},
    {.key = "maxunregperaddress",
     .field = &S::maxunregperaddress,
     .reported = true,
     .live = true,
     .ranges = {{kFits16Bit, kNotNegative16}}},
    {.key = "maxclients", .field = &S::maxConnections, .echoed = true, .ranges = {{kSlotRange}}},
    {.key = "maxchannels", .field = &S::maxChannels, .ranges = {{kSlotRange}}},
    {.key = "maxusers", .field = &S::maxusers, .hasEffect = false},
    {.key = "hostname", .field = &S::hostname, .reader = R::kTextWithoutSpaces, .echoed = true},
    {.key = "network", .field = &S::network, .reader = R::kTextWithoutSpaces, .echoed = true},
    {.key = "exempt", .field = &S::exempt, .reader = R::kText, .reported = true, .live = true},
    {.key = "tlscert", .field = &S::tlscert, .reader = R::kText, .live = true},
    {.key = "tlskey", .field = &S::tlskey, .reader = R::kText, .live = true},
    {.key = "logfile", .field = &S::logfile, .reader = R::kText, .live = true},
    {.key = "showevents",
     .field = &S::showevents,
     .live = true,
     .ranges = {{{0, 1, "is not 0 or 1"}}}},
    // The dialect decides the shape of almost every reply, so it needs a restart.
    {.key = "protocol", .field = &S::protocol, .reader = R::kTextWithoutSpaces},
    // Never echoed nor reported: it holds a password or its hash.
    {.key = "password", .field = &S::password, .reader = R::kTextWithoutSpaces},
};

template <typename Field>
Field ClampTo(double value) {
  constexpr Field kLowest = std::numeric_limits<Field>::min();
  constexpr Field kHighest = std::numeric_limits<Field>::max();
  if (value <= static_cast<double>(kLowest)) return kLowest;
  if (value >= static_cast<double>(kHighest)) return kHighest;
  return static_cast<Field>(value);
}

std::string WithoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// Stores the value and says how a number was read when that is not what was written:
// text that is no number, a number followed by more text (spaces after it aside), and a
// fraction that rounding dropped.
struct Store {
  std::string_view value;
  SettingReader reader;
  ServerSettings& settings;

  template <typename Number>
  std::string operator()(Number ServerSettings::*field) const {
    const NumberReading reading = ReadNumberFully(value);
    settings.*field = ClampTo<Number>(reading.value);
    if (reading.complete && !reading.rounded) return {};
    return "\"" + ConsoleSafe(value) + "\" is not " +
           (reading.complete ? "a whole number" : "a number") + "; it is read as " +
           std::to_string(settings.*field);
  }
  std::string operator()(std::string ServerSettings::*field) const {
    settings.*field =
        reader == SettingReader::kTextWithoutSpaces ? WithoutSpaces(value) : std::string(value);
    return {};
  }
};

struct NumberOf {
  const ServerSettings& settings;

  template <typename Number>
  std::int64_t operator()(Number ServerSettings::*field) const {
    return settings.*field;
  }
  std::int64_t operator()(std::string ServerSettings::*) const { return 0; }
};

}  // namespace

std::span<const SettingKey> SettingKeys() {
  return kKeys;
}

const SettingKey* FindSettingKey(std::string_view key) {
  const std::string name = ToLower(key);
  for (const SettingKey& row : kKeys) {
    if (row.key == name) return &row;
  }
  return nullptr;
}

std::string ApplySettingValue(const SettingKey& row, std::string_view value,
                              ServerSettings& settings) {
  return std::visit(Store{value, row.reader, settings}, row.field);
}

std::string CheckSettingRanges(const SettingKey& row, const ServerSettings& settings) {
  const std::int64_t value = std::visit(NumberOf{settings}, row.field);
  for (const SettingRange& range : row.ranges) {
    if (range.reason.empty()) continue;
    if (value < range.lowest || value > range.highest) {
      return BadSetting(row.key, std::to_string(value) + " " + std::string(range.reason));
    }
  }
  return {};
}

}  // namespace kelpvane
