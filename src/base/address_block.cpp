#include "base/address_block.h"

#include "base/text.h"

namespace kelpvane {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number of one to `maxDigits` digits that fills `text`.
std::optional<int> ParseSmallNumber(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::uint32_t PrefixMask(int prefixLength) {
  return prefixLength == 0 ? 0u : ~0u << (32 - prefixLength);
}

}  // namespace

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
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
  std::optional<std::uint32_t> address = ParseIPv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  int prefixLength = 32;
  if (slash != std::string_view::npos) {
    std::optional<int> length = ParseSmallNumber(text.substr(slash + 1), 2);
    if (!length || *length > 32) return std::nullopt;
    prefixLength = *length;
  }
  return AddressBlock{*address & PrefixMask(prefixLength), prefixLength};
}

std::string BlockText(const AddressBlock& block) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((block.network >> shift) & 0xFFu);
    if (shift > 0) text += '.';
  }
  if (block.prefixLength != 32) text += "/" + std::to_string(block.prefixLength);
  return text;
}

bool BlockContains(const AddressBlock& block, std::uint32_t address) {
  return (address & PrefixMask(block.prefixLength)) == block.network;
}

bool AnyBlockContains(const std::vector<AddressBlock>& blocks, std::uint32_t address) {
  for (const AddressBlock& block : blocks) {
    if (BlockContains(block, address)) return true;
  }
  return false;
}

std::optional<std::vector<AddressBlock>> ParseBlockList(std::string_view text, std::string& bad) {
  std::vector<AddressBlock> blocks;
  if (TrimSpaces(text).empty()) return blocks;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view entry = TrimSpaces(text.substr(0, comma));
    std::optional<AddressBlock> block = ParseAddressBlock(entry);
    if (!block) {
      bad = std::string(entry);
      return std::nullopt;
    }
    blocks.push_back(*block);
    if (comma == std::string_view::npos) return blocks;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace kelpvane
