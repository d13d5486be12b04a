// The cloaked host: a keyed hash of the whole address stands behind each character,
// so nobody can work back from their own cloak to anybody else's address.

#include "clients/cloak.h"

#include <optional>
#include <string>

#include "base/cloak_key.h"
#include "base/ip_address.h"

namespace kelpvane {
namespace {

std::uint64_t Rotate(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

std::uint64_t ReadLittleEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotate(v1, 13) ^ v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotate(v1, 17) ^ v2;
    v2 = Rotate(v2, 32);
  }

  void Absorb(std::uint64_t word) {
    v3 ^= word;
    Round();
    Round();
    v0 ^= word;
  }
};

// The message a cloak byte is hashed from: the whole address, then the position.
std::string CloakMessage(std::string_view address, std::size_t position) {
  std::string message(address);
  for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((position >> (8 * i)) & 0xFF));
  return message;
}

}  // namespace

std::uint64_t SipHash24(const CloakKey& key, std::string_view message) {
  const std::uint64_t k0 = ReadLittleEndian(key.data(), 8);
  const std::uint64_t k1 = ReadLittleEndian(key.data() + 8, 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.Absorb(ReadLittleEndian(bytes + at, 8));
  std::uint64_t last = ReadLittleEndian(bytes + whole, message.size() - whole);
  s.Absorb(last | (std::uint64_t{message.size() & 0xFF} << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

// Appends the pair of position `position`, hashed from `source` and that position.
void AppendPair(const CloakKey& key, std::string_view source, std::size_t position,
                std::string& cloak) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // The top bit set keeps every pair at exactly two digits.
  unsigned byte =
      0x80u | static_cast<unsigned>(SipHash24(key, CloakMessage(source, position)) & 0x7Fu);
  cloak.push_back(kHexDigits[byte >> 4]);
  cloak.push_back(kHexDigits[byte & 0xFu]);
}

}  // namespace

std::string MakeCloakedHost(const CloakKey& key, std::string_view peerAddress) {
  std::string cloak;
  if (peerAddress.find(':') == std::string_view::npos) {
    for (std::size_t position = 0; position < peerAddress.size(); ++position)
      AppendPair(key, peerAddress, position, cloak);
    return cloak;
  }
  // IPv6 text runs to 39 characters, too long for a pair each: a fixed shape instead,
  // whose first half follows the /64 alone, so a channel ban can name one site's network.
  std::optional<IpAddress> address = ParseIPv6(peerAddress);
  const std::string network =
      address ? IpAddressText(LimitUnit(*address)) : std::string(peerAddress);
  for (std::size_t position = 0; position < kIPv6CloakPairs; ++position) {
    const bool ofNetwork = position < kIPv6CloakPairs / 2;
    AppendPair(key, ofNetwork ? std::string_view(network) : peerAddress, position, cloak);
  }
  return cloak;
}

}  // namespace kelpvane
