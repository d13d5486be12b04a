/*
 * Converts addresses between text and IpAddress values, and reduces them to the unit that limits
 * count by. IPv6 text is split at "::", each side is read into 16-bit groups, and the gap is
 * filled with zeros to make eight. The resulting bytes go through IPv6Address, which turns a
 * mapped address into IPv4, so even a successful ParseIPv6 can return family 4. The functions
 * share no mutable state, and a parse failure comes back as an empty optional.
 */
#include "base/ip_address.h"

#include "base/address_block.h"
#include "base/lists.h"
#include "base/text.h"

namespace kelpvane {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedHead = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group of one to four hex digits that fills `text`.
std::optional<std::uint16_t> ParseGroup(std::string_view text) {
  // The limit of four digits keeps the value within 16 bits, so the final cast loses nothing.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

// The groups of one side of "::" (possibly none), the last of which may be a dotted
// quad when `quadAllowed`; nothing when a part is not a group.
std::optional<std::vector<std::uint16_t>> ParseGroups(std::string_view text, bool quadAllowed) {
  std::vector<std::uint16_t> groups;
  // An empty side is normal next to "::", as in "::1"; for a whole text without "::", the caller's
  // count of eight refuses it.
  if (text.empty()) return groups;
  while (true) {
    std::size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && quadAllowed &&
        part.find('.') != std::string_view::npos) {
      std::optional<std::uint32_t> quad = ParseIPv4(part);
      if (!quad) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>(*quad >> 16));
      groups.push_back(static_cast<std::uint16_t>(*quad & 0xFFFFu));
      return groups;
    }
    std::optional<std::uint16_t> group = ParseGroup(part);
    if (!group) return std::nullopt;
    groups.push_back(*group);
    if (colon == std::string_view::npos) return groups;
    // After a trailing colon the text is now empty, and the next pass refuses it as an empty
    // group.
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

IpAddress IPv4Address(std::uint32_t address) {
  return IpAddress(std::array<std::uint8_t, 4>{
      static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

// The mapped check sits here so that bytes from any caller and parsed text are normalised alike;
// without it, one peer could compare unequal to itself in its two forms.
IpAddress IPv6Address(const std::array<std::uint8_t, 16>& bytes) {
  bool mapped = true;
  for (std::size_t i = 0; i < kMappedHead.size(); ++i)
    mapped = mapped && bytes[i] == kMappedHead[i];
  if (mapped)
    return IpAddress(std::array<std::uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]});
  IpAddress address;
  address.bytes = bytes;
  address.family = 6;
  return address;
}

std::optional<IpAddress> ParseIPv6(std::string_view text) {
  // Three colons in a row, or a lone colon at either end, are never an address.
  if (text.find(":::") != std::string_view::npos) return std::nullopt;
  std::size_t gap = text.find("::");
  std::vector<std::uint16_t> groups;
  if (gap == std::string_view::npos) {
    auto all = ParseGroups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    groups = *all;
  } else {
    std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return std::nullopt;
    // No quad is allowed before "::", because a quad may only stand for the last two groups.
    auto head = ParseGroups(text.substr(0, gap), false);
    auto rest = ParseGroups(tail, true);
    // "::" stands for at least one zero group.
    if (!head || !rest || head->size() + rest->size() > 7) return std::nullopt;
    groups = *head;
    // For "2001:db8::7" the head has two groups and the rest one: resizing to 7 adds five zeros,
    // then the 7 makes eight. The check above guarantees that resizing never cuts the head.
    groups.resize(8 - rest->size(), 0);
    groups.insert(groups.end(), rest->begin(), rest->end());
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFFu);
  }
  return IPv6Address(bytes);
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIPv6(text);
  std::optional<std::uint32_t> v4 = ParseIPv4(text);
  if (!v4) return std::nullopt;
  return IPv4Address(*v4);
}

std::string IpAddressText(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.IsIPv6()) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = unsigned{b[2 * i]} << 8 | b[2 * i + 1];
  // The longest run of zero groups, the first of equals; a single zero group stays "0".
  int bestStart = -1;
  // Starting at 1 with a strict comparison below means a run needs two groups to count, and a
  // later run of equal length doesn't replace the first.
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[static_cast<std::size_t>(i)] == 0) ++i;
    if (i - start > bestLength) {
      bestStart = start;
      bestLength = i - start;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own increment skips the last group of the run: with a run of five from group 2,
      // i becomes 6 here and 7 on the next pass.
      i += bestLength - 1;
      continue;
    }
    // No separator is added after "::", which already ends in a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    unsigned group = groups[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (group >> shift) & 0xFu;
      // Leading zeros are dropped, but the last digit is always written, so a zero group reads "0"
      // and 0x0db8 reads "db8".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      text += kHex[digit];
    }
  }
  return text;
}

std::string HostForm(std::string_view address) {
  if (!address.empty() && address.front() == ':') return "0" + std::string(address);
  return std::string(address);
}

IpAddress LimitUnit(const IpAddress& address) {
  IpAddress unit = address;
  if (unit.IsIPv6()) {
    // Clearing the last eight bytes leaves the /64, so 2001:db8::7 and 2001:db8::9 give equal
    // units.
    for (std::size_t i = 8; i < 16; ++i) unit.bytes[i] = 0;
  }
  return unit;
}

bool SameLimitUnit(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Only IPv6 texts can differ within one unit.
  if (a.find(':') == std::string_view::npos || b.find(':') == std::string_view::npos) return false;
  std::optional<IpAddress> first = ParseIPv6(a);
  std::optional<IpAddress> second = ParseIPv6(b);
  return first && second && LimitUnit(*first) == LimitUnit(*second);
}

// One bad entry discards the whole list; duplicates are kept, and both families may be mixed.
std::optional<std::vector<IpAddress>> ParseAddressList(std::string_view text, std::string& bad) {
  return ParseCommaList(text, bad, [](std::string_view entry) { return ParseIpAddress(entry); });
}

}  // namespace kelpvane
