#include "base/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"

namespace kelpvane {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the number text at the start of `text`: sign, digits, fraction.
// Zero when no digit is found, so that a lone sign or point is no number.
std::size_t NumberLength(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    std::size_t point = at++;
    std::size_t fraction = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++fraction;
    if (fraction == 0) at = point;
    digits += fraction;
  }
  return digits == 0 ? 0 : at;
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
double RoundHalfToEven(double value) {
  double below = std::floor(value);
  double rest = value - below;
  if (rest < 0.5) return below;
  if (rest > 0.5) return below + 1;
  // `below` is whole, so halving it is exact.
  return std::floor(below / 2.0) * 2.0 == below ? below : below + 1;
}

// Text to the nearest double. The text is a sign, digits and a fraction (NumberLength)
// and nothing else, and its decimal point is ".": that of the "C" numeric locale, which
// this program never leaves. strtod rather than from_chars, whose double reading would
// link the whole maths library into the server for its other overloads.
double ParseNumberText(std::string_view number) {
  bool negative = number.front() == '-';
  if (number.front() == '+' || number.front() == '-') number.remove_prefix(1);
  std::string text(number);
  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE) {
    // Too small to tell from zero, or too large for any field.
    std::string_view whole = number.substr(0, number.find('.'));
    bool wholeIsZero = whole.find_first_not_of('0') == std::string_view::npos;
    value = wholeIsZero ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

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

// The lines of the file without their ends; CR LF, LF and a lone CR each end a line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

void ApplySetting(std::string_view key, std::string_view value, ServerSettings& settings) {
  const std::string name = ToLower(key);
  if (name == "timezone") {
    settings.timezone = ClampTo<int>(ReadNumber(value));
  } else if (name == "port") {
    settings.port = ClampTo<int>(ReadNumber(value));
  } else if (name == "maxusers") {
    settings.maxusers = ClampTo<int>(ReadNumber(value));
  } else if (name == "hostname") {
    settings.hostname = WithoutSpaces(value);
  } else if (name == "network") {
    settings.network = WithoutSpaces(value);
  } else if (name == "pinginterval") {
    settings.pinginterval = ClampTo<std::int64_t>(ReadNumber(value));
  } else if (name == "pingtimeout") {
    settings.pingtimeout = ClampTo<std::int64_t>(ReadNumber(value));
  } else if (name == "tlsport") {
    settings.tlsport = ClampTo<int>(ReadNumber(value));
  } else if (name == "tlscert") {
    settings.tlscert = std::string(value);
  } else if (name == "tlskey") {
    settings.tlskey = std::string(value);
  } else if (name == "registertimeout") {
    settings.registertimeout = ClampTo<std::int64_t>(ReadNumber(value));
  } else if (name == "maxperaddress") {
    settings.maxperaddress = ClampTo<int>(ReadNumber(value));
  } else if (name == "maxunregperaddress") {
    settings.maxunregperaddress = ClampTo<int>(ReadNumber(value));
  } else if (name == "exempt") {
    settings.exempt = std::string(value);
  } else if (name == "flood") {
    settings.flood = ClampTo<int>(ReadNumber(value));
  }
}

constexpr std::int64_t kInt16Lowest = -32768;
constexpr std::int64_t kInt16Highest = 32767;
constexpr std::int64_t kInt32Lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Highest = std::numeric_limits<std::int32_t>::max();

// A numeric setting with the range it must lie in and what it means to leave it.
struct RangeRule {
  std::string_view key;
  std::int64_t value;
  std::int64_t lowest;
  std::int64_t highest;
  std::string_view reason;
};

}  // namespace

std::string BadSetting(std::string_view key, std::string_view problem) {
  return "Bad setting in conf/ircd.ini: " + std::string(key) + " " + std::string(problem) + ".";
}

double ReadNumber(std::string_view value) {
  std::size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  value.remove_prefix(first);
  std::size_t length = NumberLength(value);
  if (length == 0) return 0;
  return RoundHalfToEven(ParseNumberText(value.substr(0, length)));
}

void ParseSettings(std::string_view text, ServerSettings& settings) {
  for (std::string_view line : SplitLines(text)) {
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
    ApplySetting(key, value, settings);
  }
  // The last exempt line counts; one that cannot be read is refused by ValidateSettings.
  std::string bad;
  settings.exemptBlocks =
      ParseBlockList(settings.exempt, bad).value_or(std::vector<AddressBlock>{});
}

std::string ValidateSettings(const ServerSettings& settings) {
  constexpr std::string_view kNot16Bit = "does not fit a 16-bit number (-32768 to 32767)";
  constexpr std::string_view kNot32Bit = "does not fit a 32-bit number";
  // In this order: the first rule broken is the one reported.
  const RangeRule rules[] = {
      {"port", settings.port, 1, 65535, "is not a port number (1 to 65535)"},
      {"tlsport", settings.tlsport, 0, 65535, "is not a port number (1 to 65535, or 0 for no TLS)"},
      {"timezone", settings.timezone, kInt16Lowest, kInt16Highest, kNot16Bit},
      {"flood", settings.flood, std::numeric_limits<int>::min(), kInt16Highest, kNot16Bit},
      {"flood", settings.flood, 1, kInt16Highest, "is below 1"},
      {"pinginterval", settings.pinginterval, kInt32Lowest, kInt32Highest, kNot32Bit},
      {"pinginterval", settings.pinginterval, 0, kInt32Highest, "is negative"},
      {"pingtimeout", settings.pingtimeout, kInt32Lowest, kInt32Highest, kNot32Bit},
      {"pingtimeout", settings.pingtimeout, 0, kInt32Highest, "is negative"},
      {"registertimeout", settings.registertimeout, kInt32Lowest, kInt32Highest, kNot32Bit},
      {"registertimeout", settings.registertimeout, 0, kInt32Highest, "is negative"},
      {"maxperaddress", settings.maxperaddress, kInt16Lowest, kInt16Highest, kNot16Bit},
      {"maxperaddress", settings.maxperaddress, 0, kInt16Highest, "is negative"},
      {"maxunregperaddress", settings.maxunregperaddress, kInt16Lowest, kInt16Highest, kNot16Bit},
      {"maxunregperaddress", settings.maxunregperaddress, 0, kInt16Highest, "is negative"},
  };
  for (const RangeRule& rule : rules) {
    if (rule.value < rule.lowest || rule.value > rule.highest) {
      return BadSetting(rule.key, std::to_string(rule.value) + " " + std::string(rule.reason));
    }
  }
  if (settings.hostname.empty()) return BadSetting("hostname", "is empty; the server needs a name");
  if (std::string bad; !ParseBlockList(settings.exempt, bad)) {
    return BadSetting("exempt", bad.empty() ? std::string("has an empty entry")
                                            : bad + " is not an IPv4 address or CIDR block");
  }
  if (settings.tlsport != 0 && settings.tlsport == settings.port) {
    return BadSetting("tlsport", std::to_string(settings.tlsport) + " is the plain port as well");
  }
  return {};
}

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
