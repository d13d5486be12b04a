/*
 * Reads address blocks from text, writes them back and tells whether an address or another block
 * lies inside one. Parsing clears the bits past the prefix, and the containment test masks the
 * address the same way and compares it with the stored network. A block built elsewhere must
 * therefore have those bits clear, or it matches nothing.
 */
#include "base/address_block.h"

#include <algorithm>

#include "base/lists.h"
#include "base/text.h"

namespace kelpvane {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number of one to `maxDigits` digits that fills `text`.
std::optional<int> ParseSmallNumber(std::string_view text, std::size_t maxDigits) {
  // The digit limit also keeps the value far from overflow: callers allow at most three, so 999.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// `address` with every bit past the first `prefixLength` cleared.
IpAddress Masked(IpAddress address, int prefixLength) {
  for (int i = 0; i < 16; ++i) {
    // For a /20, bytes 0 and 1 keep 8 bits, byte 2 keeps 4 (mask 0xF0) and the rest become 0.
    int kept = std::clamp(prefixLength - 8 * i, 0, 8);
    auto mask = static_cast<std::uint8_t>(kept == 0 ? 0 : 0xFFu << (8 - kept));
    address.bytes[static_cast<std::size_t>(i)] &= mask;
  }
  return address;
}

}  // namespace

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    // The last part takes all that is left, so "1.2.3.4.5" fails on the dot in "4.5".
    std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(0, dot);
    // "010" is refused rather than read as ten: some readers take a leading zero as octal.
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    std::optional<int> value = ParseSmallNumber(digits, 3);
    if (!value || *value > 255) return std::nullopt;
    address = address << 8 | static_cast<std::uint32_t>(*value);
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return address;
}

std::optional<AddressBlock> ParseAddressBlock(std::string_view text) {
  std::size_t slash = text.find('/');
  std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const int widest = address->IsIPv6() ? 128 : 32;
  // With no slash, an IPv4 address stands for itself alone and an IPv6 one for its whole /64.
  int prefixLength = address->IsIPv6() ? 64 : 32;
  if (slash != std::string_view::npos) {
    std::optional<int> length = ParseSmallNumber(text.substr(slash + 1), address->IsIPv6() ? 3 : 2);
    if (!length || *length > widest) return std::nullopt;
    prefixLength = *length;
  }
  return AddressBlock{Masked(*address, prefixLength), prefixLength};
}

std::string BlockText(const AddressBlock& block) {
  std::string text = IpAddressText(block.network);
  // A lone IPv4 address goes without its length, which ParseAddressBlock reads back as 32; IPv6
  // always shows it, even /64.
  if (block.network.IsIPv6() || block.prefixLength != 32)
    text += "/" + std::to_string(block.prefixLength);
  return text;
}

bool BlockContains(const AddressBlock& block, const IpAddress& address) {
  return address.family == block.network.family &&
         Masked(address, block.prefixLength) == block.network;
}

bool BlockContains(const AddressBlock& block, std::uint32_t address) {
  return BlockContains(block, IPv4Address(address));
}

bool AnyBlockContains(const std::vector<AddressBlock>& blocks, const IpAddress& address) {
  for (const AddressBlock& block : blocks) {
    if (BlockContains(block, address)) return true;
  }
  return false;
}

bool AnyBlockContains(const std::vector<AddressBlock>& blocks, std::uint32_t address) {
  return AnyBlockContains(blocks, IPv4Address(address));
}

bool BlockHolds(const AddressBlock& outer, const AddressBlock& inner) {
  return outer.prefixLength <= inner.prefixLength && BlockContains(outer, inner.network);
}

std::optional<std::vector<AddressBlock>> ParseBlockList(std::string_view text, std::string& bad) {
  return ParseCommaList(text, bad, [](std::string_view entry) { return ParseAddressBlock(entry); });
}

}  // namespace kelpvane
