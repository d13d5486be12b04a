#pragma once
// IPv4 and IPv6 addresses as values and as text: the peer's address of a connection,
// the addresses to listen on, and the unit the per-address limits and bans count by.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpvane {

// An IPv4 address (its four bytes first, the rest zero) or an IPv6 one. An IPv4-mapped
// IPv6 address is always held as the IPv4 address it maps, so both forms of one peer
// compare equal and read as a dotted quad. All zero, as default made, means unknown.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};  // network order, first byte first
  std::uint8_t family = 4;               // 4 or 6

  constexpr IpAddress() = default;
  // The IPv4 address of four bytes, first byte first.
  constexpr IpAddress(const std::array<std::uint8_t, 4>& v4) {  // NOLINT: widens
    for (int i = 0; i < 4; ++i)
      bytes[static_cast<std::size_t>(i)] = v4[static_cast<std::size_t>(i)];
  }
  bool operator==(const IpAddress&) const = default;

  bool IsIPv6() const { return family == 6; }
  bool IsUnknown() const { return *this == IpAddress{}; }
};

// The IPv4 address whose first byte is in the top bits of `address`.
IpAddress IPv4Address(std::uint32_t address);
// The IPv6 address of 16 bytes; an IPv4-mapped one (::ffff:a.b.c.d) becomes IPv4.
IpAddress IPv6Address(const std::array<std::uint8_t, 16>& bytes);

// IPv6 text as RFC 4291 allows it: up to eight groups of one to four hex digits, one
// "::" for a run of zero groups, a dotted quad in place of the last two; no zone, no
// brackets. IPv4-mapped text gives the IPv4 address.
std::optional<IpAddress> ParseIPv6(std::string_view text);
// A dotted quad (as ParseIPv4 reads it) or IPv6 text.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The text of the address: a dotted quad for IPv4, RFC 5952 text for IPv6 (lower case,
// no leading zeros, the longest run of two or more zero groups as "::", the first one
// when two runs tie).
std::string IpAddressText(const IpAddress& address);

// `address` as a host in a prefix or a reply: a text that begins with ':' gets a '0'
// in front ("::1" is "0::1"), so that it can never be read as a trailing parameter.
std::string HostForm(std::string_view address);

// The unit per-address limits and bans count by: an IPv4 address alone, an IPv6
// address by its /64 (one site's network hands its hosts many addresses of one /64).
IpAddress LimitUnit(const IpAddress& address);
// Whether the address texts `a` and `b` fall in one limit unit; texts that are not
// addresses are the same unit only when they are the same text.
bool SameLimitUnit(std::string_view a, std::string_view b);

// The `bind` setting: a comma-separated list of addresses, spaces around each allowed.
// An empty text is an empty list (every IPv4 address). Nothing when an entry is not an
// address; `bad` then holds that entry (empty for an empty entry).
std::optional<std::vector<IpAddress>> ParseAddressList(std::string_view text, std::string& bad);

}  // namespace kelpvane
