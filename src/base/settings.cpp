// The settings file: its lines read through the key table, and the checks of the values.

#include "base/settings.h"

#include <optional>
#include <string>
#include <vector>

#include "base/conf_files.h"
#include "base/ip_address.h"
#include "base/setting_keys.h"
#include "base/text.h"

namespace kelpvane {

namespace {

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

// Where a line is numbered from 1, counting the empty lines too, as an editor shows it.
std::string LineWarning(std::size_t index, std::string_view what) {
  return std::string("Warning: ") + kSettingsPath + " line " + std::to_string(index + 1) + ": " +
         std::string(what) + ".";
}

bool IsComment(std::string_view line) {
  return line.front() == ';' || line.front() == '#';
}

// 0.0.0.0 or "::": every address of its family.
bool IsWildcard(const IpAddress& address) {
  IpAddress wildcard;
  wildcard.family = address.family;
  return address == wildcard;
}

// An entry whose socket could never be opened beside the others, as the `bind` problem:
// an address listed twice, or one beside the wildcard of its family. "::" beside IPv4
// addresses is no clash, since it then serves IPv6 alone. Empty when there is none.
std::string BindClash(const std::vector<IpAddress>& addresses) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const IpAddress& address = addresses[i];
    const std::string text = IpAddressText(address);
    for (std::size_t j = 0; j < i; ++j) {
      if (addresses[j] == address) return "lists " + text + " twice";
    }
    if (IsWildcard(address)) continue;
    for (const IpAddress& other : addresses) {
      if (other.family == address.family && IsWildcard(other)) {
        return "lists " + text + ", which " + IpAddressText(other) + " already covers";
      }
    }
  }
  return {};
}

}  // namespace

std::string BadSetting(std::string_view key, std::string_view problem) {
  return std::string("Bad setting in ") + kSettingsPath + ": " + std::string(key) + " " +
         std::string(problem) + ".";
}

std::vector<std::string> ParseSettings(std::string_view text, ServerSettings& settings) {
  std::vector<std::string> warnings;
  const std::vector<std::string_view> lines = SplitLines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    std::string_view line = lines[index];
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
    const SettingKey* row = FindSettingKey(key);
    if (row == nullptr) {
      if (!IsComment(line)) {
        warnings.push_back(LineWarning(index, "unknown key \"" + ConsoleSafe(key) + "\""));
      }
      continue;
    }
    std::string misread = ApplySettingValue(*row, value, settings);
    if (!row->hasEffect) {
      warnings.push_back(LineWarning(index, std::string(row->key) + " has no effect"));
    } else if (!misread.empty()) {
      warnings.push_back(LineWarning(index, std::string(row->key) + " " + misread));
    }
  }
  // The last exempt line counts; one that cannot be read is refused by ValidateSettings.
  std::string bad;
  settings.exemptBlocks =
      ParseBlockList(settings.exempt, bad).value_or(std::vector<AddressBlock>{});
  settings.bindAddresses = ParseAddressList(settings.bind, bad).value_or(std::vector<IpAddress>{});
  settings.dialect =
      ToLower(settings.protocol) == "standard" ? Dialect::kStandard : Dialect::kClassic;
  return warnings;
}

std::string ValidateSettings(const ServerSettings& settings) {
  // The table's ranges first, in its order, then what no single range can say.
  for (const SettingKey& row : SettingKeys()) {
    if (std::string problem = CheckSettingRanges(row, settings); !problem.empty()) return problem;
  }
  if (settings.hostname.empty()) return BadSetting("hostname", "is empty; the server needs a name");
  if (std::string bad; !ParseBlockList(settings.exempt, bad)) {
    return BadSetting("exempt", bad.empty()
                                    ? std::string("has an empty entry")
                                    : bad + " is not an IPv4 or IPv6 address or CIDR block");
  }
  {
    std::string bad;
    std::optional<std::vector<IpAddress>> addresses = ParseAddressList(settings.bind, bad);
    if (!addresses) {
      return BadSetting("bind", bad.empty() ? std::string("has an empty entry")
                                            : ConsoleSafe(bad) + " is not an IPv4 or IPv6 address");
    }
    if (addresses->size() > static_cast<std::size_t>(kMostBindAddresses)) {
      return BadSetting("bind",
                        "names more than " + std::to_string(kMostBindAddresses) + " addresses");
    }
    if (std::string clash = BindClash(*addresses); !clash.empty()) return BadSetting("bind", clash);
  }
  if (const std::string name = ToLower(settings.protocol);
      name != "classic" && name != "standard") {
    return BadSetting("protocol",
                      "\"" + ConsoleSafe(settings.protocol) + "\" is not classic or standard");
  }
  if (!settings.password.empty() && ToLower(settings.protocol) != "standard") {
    return BadSetting("password",
                      "needs protocol standard; protocol is " + ConsoleSafe(settings.protocol));
  }
  if (settings.tlsport != 0 && settings.tlsport == settings.port) {
    return BadSetting("tlsport", std::to_string(settings.tlsport) + " is the plain port as well");
  }
  return {};
}

}  // namespace kelpvane
