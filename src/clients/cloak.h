#pragma once
// The cloaked host and the keyed hash behind it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cloak_key.h"

namespace kelpvane {

// SipHash-2-4 of `message` under the 16-byte `key` (key bytes taken little-endian).
std::uint64_t SipHash24(const CloakKey& key, std::string_view message);
// The pairs of an IPv6 address's cloak: 8 from its /64, 8 from the whole address.
inline constexpr std::size_t kIPv6CloakPairs = 16;
// The cloaked form of `peerAddress`: pairs of upper-case hex digits (80..FF), one per
// character of an IPv4 address, kIPv6CloakPairs for an IPv6 one.
std::string MakeCloakedHost(const CloakKey& key, std::string_view peerAddress);

}  // namespace kelpvane
