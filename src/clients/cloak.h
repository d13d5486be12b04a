#pragma once
// The cloaked host and the keyed hash behind it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/cloak_key.h"

namespace kelpvane {

// SipHash-2-4 of `message` under the 16-byte `key` (key bytes taken little-endian).
std::uint64_t SipHash24(const CloakKey& key, std::string_view message);
// The cloaked form of `peerAddress`: two upper-case hex digits (80..FF) per character.
std::string MakeCloakedHost(const CloakKey& key, std::string_view peerAddress);

}  // namespace kelpvane
