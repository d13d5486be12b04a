#pragma once
// Address blocks as the per-address limits, their exemptions and the console's bans name
// them: "10.0.0.7", "10.0.0.0/8", "2001:db8::/48"; a lone IPv6 address is its /64.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"

namespace kelpvane {

// An address block: the addresses of `network`'s family whose first `prefixLength` bits
// equal `network`'s. `network` holds no bits past the prefix, so two texts of one block
// compare equal.
struct AddressBlock {
  IpAddress network;      // IPv4 unless network.family is 6
  int prefixLength = 32;  // 0..32 for IPv4 (32: a single address), 0..128 for IPv6
  bool operator==(const AddressBlock&) const = default;
};

// "a.b.c.d" with four decimal parts 0..255 written without leading zeros; nothing else.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);
// An address ("10.0.0.7", a block of one; "2001:db8::7", its /64, the unit the limits
// count by) or "address/length" with length 0..32 for IPv4, 0..128 for IPv6. Bits past
// the prefix are cleared: "10.1.2.3/8" is 10.0.0.0/8.
std::optional<AddressBlock> ParseAddressBlock(std::string_view text);
// The block as it reads back: "10.0.0.7" for a single IPv4 address, else "10.0.0.0/8",
// "2001:db8::/64", "2001:db8::7/128".
std::string BlockText(const AddressBlock& block);
// A block holds addresses of its own family only.
bool BlockContains(const AddressBlock& block, const IpAddress& address);
bool BlockContains(const AddressBlock& block, std::uint32_t address);
bool AnyBlockContains(const std::vector<AddressBlock>& blocks, const IpAddress& address);
bool AnyBlockContains(const std::vector<AddressBlock>& blocks, std::uint32_t address);
// Whether every address of `inner` lies in `outer`.
bool BlockHolds(const AddressBlock& outer, const AddressBlock& inner);

// A comma-separated list of blocks, spaces around each allowed; an empty text is an
// empty list. Nothing when an entry is not a block; `bad` then holds that entry.
std::optional<std::vector<AddressBlock>> ParseBlockList(std::string_view text, std::string& bad);

}  // namespace kelpvane
