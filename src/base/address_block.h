#pragma once
// IPv4 addresses and CIDR blocks as the per-address limits, their exemptions and the
// console's bans name them: "10.0.0.7" or "10.0.0.0/8".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpvane {

// An address block: the addresses whose first `prefixLength` bits equal `network`'s.
// `network` holds no bits past the prefix, so two texts of one block compare equal.
struct AddressBlock {
  std::uint32_t network = 0;  // first byte in the top bits
  int prefixLength = 32;      // 0..32; 32 is a single address
  bool operator==(const AddressBlock&) const = default;
};

// "a.b.c.d" with four decimal parts 0..255 written without leading zeros; nothing else.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);
// An address ("10.0.0.7", a block of one) or "address/length" with length 0..32. Bits
// past the prefix are cleared: "10.1.2.3/8" is 10.0.0.0/8.
std::optional<AddressBlock> ParseAddressBlock(std::string_view text);
// The block as it reads back: "10.0.0.7" for a single address, else "10.0.0.0/8".
std::string BlockText(const AddressBlock& block);
bool BlockContains(const AddressBlock& block, std::uint32_t address);
bool AnyBlockContains(const std::vector<AddressBlock>& blocks, std::uint32_t address);

// A comma-separated list of blocks, spaces around each allowed; an empty text is an
// empty list. Nothing when an entry is not a block; `bad` then holds that entry.
std::optional<std::vector<AddressBlock>> ParseBlockList(std::string_view text, std::string& bad);

}  // namespace kelpvane
